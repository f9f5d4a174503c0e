// The pixel format every window of ours draws OpenGL with.
#pragma once

#include "platform/win32.h"

// Gives `dc` a double-buffered RGBA format for OpenGL with 32-bit colour and a 16-bit depth
// buffer, the one the viewer's window and the offscreen set-up window both use. False when the
// system offers none or refuses it.
bool SetViewerPixelFormat(HDC dc);
