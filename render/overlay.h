// Text panels drawn over the frame in the back buffer, before it is presented.
#pragma once

#include <string>

// Draws `text` (lines ended by '\n') in white on a dark translucent box whose top-left corner is
// (x, y) pixels from the top-left of the width × height drawing area, over what the back buffer
// holds. Every OpenGL state it changes (matrices, depth test, blending, colour) is as it was after.
void DrawPanel(const std::string& text, int x, int y, int width, int height);

// The height in pixels of the panel DrawPanel draws for `text`.
int PanelHeight(const std::string& text);
