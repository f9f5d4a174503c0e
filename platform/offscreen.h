// A headless OpenGL target: a compatibility context on an RGBA pixel buffer with a depth buffer,
// handed out as the same HDC a window gives, so that DrawScene can draw into it without a display
// (EGL on Linux; on Windows a WGL pixel buffer, set up through a hidden window's context).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

// The target and its context; its fields belong to platform/.
struct Offscreen;

// Creates a width × height target (both at least 1) with 8-bit red, green and blue, a 16-bit depth
// buffer and a legacy-capable OpenGL context, and makes that context current on the calling
// thread. Null on failure, with `error` set to a plain sentence ("no EGL display", ...).
// The caller owns the result and releases it with DestroyOffscreen.
Offscreen* CreateOffscreen(int width, int height, std::string& error);

// The device context of the target: SwapBuffers on it finishes the frame (glFinish) so that its
// pixels are complete. Valid until DestroyOffscreen.
HDC OffscreenDC(Offscreen* target);

// Reads the target's colour buffer into `rgba`: width × height pixels of red, green, blue and
// alpha bytes, rows from the bottom of the picture up, as OpenGL reads them. Makes the target's
// context current first if another one is, and leaves it current.
void ReadOffscreenPixels(Offscreen* target, std::vector<uint8_t>& rgba);

// Reads how much of each pixel a frame drew into `drawn`, width × height bytes, rows from the
// bottom up as ReadOffscreenPixels: the colour buffer's alpha where the target has an alpha channel
// (0 where only the clear is, 255 where a triangle or line covers the pixel, between for the
// partly covered pixels of a multisampled frame); without one, 255 where a triangle left its depth
// and 0 where the depth is still the cleared one. Makes the target's context current as
// ReadOffscreenPixels does.
void ReadOffscreenCoverage(Offscreen* target, std::vector<uint8_t>& drawn);

// Makes no context current and releases the context and surface; on Linux the EGL display stays
// for the process, shared by every target. Null does nothing.
void DestroyOffscreen(Offscreen* target);
