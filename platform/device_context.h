// Inside platform/ only: what an HDC is. A window's and an offscreen target's device contexts
// share this head, so that SwapBuffers and the renderer need not know which one they have.
#pragma once

#include "platform/win32.h"

struct PlatformDC {
  void (*swap)(PlatformDC* dc);  // presents (window) or finishes (offscreen) the frame
  void* owner;                   // the window or offscreen target the context belongs to
};
