// Text panels drawn over the frame in the back buffer, before it is presented.
#pragma once

#include <string>

// The size text is drawn at in a drawing area `width` pixels wide: twice from 1000 pixels on.
int TextScale(int width);

// The size DrawPanel draws `text` at in a width × height drawing area: TextScale(width), or 1
// where the panel would not fit at that size.
int PanelScale(const std::string& text, int width, int height);

// Draws `text` (lines ended by '\n') in white on a dark translucent box whose top-left corner is
// (x, y) pixels from the top-left of the width × height drawing area, over what the back buffer
// holds, at PanelScale. A line's words after its first run of two or more blanks (past its indent)
// start a second column, aligned on every line of the panel; a line indented by six blanks or more
// with no such run goes on the second column of the line above. The box is at least
// `box_width` pixels wide. Every OpenGL state it changes (matrices, depth test, blending, colour)
// is as it was after.
void DrawPanel(const std::string& text, int x, int y, int width, int height, int box_width = 0);

// The height and width in pixels of the panel DrawPanel draws for `text` in a width × height
// drawing area.
int PanelHeight(const std::string& text, int width = 0, int height = 0);
int PanelWidth(const std::string& text, int width = 0, int height = 0);

// `text` with every line longer than `pixels` (as drawn at `scale`) broken after its last blank or
// comma that fits (or where it must); the rest goes on the next line, indented by two blanks, or,
// for a line of two columns, on the second column.
std::string WrapText(const std::string& text, int pixels, int scale);

// `text` cut or padded with empty lines to exactly `lines` lines.
std::string FixLines(const std::string& text, int lines);
