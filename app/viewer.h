// The viewer's entry point.
#pragma once

#include "platform/win32.h"

// Runs the viewer on the map whose path is `lpCmdLine` (double quotes removed in place; the whole
// tail is the path; an empty one asks for a map in the system's file dialog where there is one).
// Returns the exit code: 2 for an empty tail and no map chosen, 1 when the map does not open,
// nothing of it can be shown or the window or its OpenGL context cannot be had (each said on
// standard error), else the wParam of the last message: 0 after the window is closed, 27 after
// Escape. `hPrevInstance` and `nCmdShow` are ignored.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, char* lpCmdLine, int nCmdShow);
