// The viewer's main window: its class, window procedure and pixel format.
#pragma once

#include "platform/win32.h"

// Registers "MainWindowClass", creates the window "Map Viewer by Zandor" at the screen's top-left
// corner with an outer size of width × height and shows it. The handle goes to *hWnd as soon as
// the window is created, null included. False when the class or the window cannot be had.
bool CreateMainWindow(HWND* hWnd, HINSTANCE hInstance, int width, int height);

// Chooses and sets a double-buffered RGBA pixel format with 32 colour and 16 depth bits on the
// window's device context. False when no format can be chosen or set.
bool SetupPixelFormat(HDC hDC);

// The window procedure: WM_CREATE does nothing, WM_SIZE sets viewport and projection for the new
// client size, WM_CLOSE posts the quit message with 0; everything else gets the default handling.
LRESULT CALLBACK WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
