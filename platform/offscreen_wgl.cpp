// The offscreen target on Windows: a pixel buffer (WGL_ARB_pbuffer) with a context of its own,
// set up through the context of a hidden window, since wglGetProcAddress needs a current context.
// A pixel buffer, not a framebuffer object: the driver draws it as it draws a window, so the
// picture matches the viewer's pixel for pixel.
#include "platform/offscreen_backend.h"

#include <GL/gl.h>

#include <vector>

#include "platform/gl_entry.h"
#include "platform/pixel_format.h"

namespace {

// The WGL_ARB_pixel_format and WGL_ARB_pbuffer names used here.
enum WglName : int {
  kDrawToPbuffer = 0x202D,
  kSupportOpenGL = 0x2010,
  kPixelType = 0x2013,
  kTypeRgba = 0x202B,
  kRedBits = 0x2015,
  kGreenBits = 0x2017,
  kBlueBits = 0x2019,
  kAlphaBits = 0x201B,
  kDepthBits = 0x2022,
  kSamples = 0x2042,
};

struct PbufferCalls {
  BOOL(WINAPI* choosePixelFormat)(HDC, const int*, const FLOAT*, UINT, int*, UINT*);
  BOOL(WINAPI* getPixelFormatAttribiv)(HDC, int, int, UINT, const int*, int*);
  HANDLE(WINAPI* createPbuffer)(HDC, int, int, int, const int*);
  HDC(WINAPI* getPbufferDC)(HANDLE);
  int(WINAPI* releasePbufferDC)(HANDLE, HDC);
  BOOL(WINAPI* destroyPbuffer)(HANDLE);
};

template <typename F>
bool Load(F& f, const char* name) {
  f = reinterpret_cast<F>(GetGlEntry(name));
  return f != nullptr;
}

bool LoadPbufferCalls(PbufferCalls& c) {
  return Load(c.choosePixelFormat, "wglChoosePixelFormatARB") &&
         Load(c.getPixelFormatAttribiv, "wglGetPixelFormatAttribivARB") &&
         Load(c.createPbuffer, "wglCreatePbufferARB") &&
         Load(c.getPbufferDC, "wglGetPbufferDCARB") &&
         Load(c.releasePbufferDC, "wglReleasePbufferDCARB") &&
         Load(c.destroyPbuffer, "wglDestroyPbufferARB");
}

// The driver ranks deeper colour first; anything but exactly 8-bit channels and a 16-bit depth
// buffer shifts the pixels away from what the viewer's window shows, so the list is walked by hand.
int PickFormat(HDC dc, const PbufferCalls& wgl) {
  const int wanted[] = {kDrawToPbuffer, 1, kSupportOpenGL, 1, kPixelType, kTypeRgba,
                        kDepthBits, 16, 0};
  int formats[256];
  UINT count = 0;
  if (!wgl.choosePixelFormat(dc, wanted, nullptr, 256, formats, &count)) return 0;
  int chosen = 0;
  for (UINT i = 0; i < count; ++i) {
    const int names[] = {kRedBits, kGreenBits, kBlueBits, kAlphaBits, kDepthBits, kSamples};
    int v[6] = {};
    if (!wgl.getPixelFormatAttribiv(dc, formats[i], 0, 6, names, v)) continue;
    if (v[0] != 8 || v[1] != 8 || v[2] != 8 || v[4] != 16 || v[5] != 0) continue;
    if (v[3] != 0 && v[3] != 8) continue;
    // Without an alpha channel where there is a choice: Wine copies a pixel buffer with one
    // through a 32-bit image that an X server of 24-bit depth refuses, and the program dies.
    if (chosen == 0 || v[3] == 0) chosen = formats[i];
    if (v[3] == 0) break;
  }
  return chosen;
}

const char* const kClassName = "MapviewOffscreen";

bool RegisterOnce() {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_OWNDC;
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kClassName;
  registered = RegisterClassExA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  return registered;
}

}  // namespace

struct Offscreen {
  HWND window;        // hidden, for the set-up context
  HDC windowdc;
  HGLRC setup;        // the window's context, current only while the pixel buffer is made
  PbufferCalls wgl;
  HANDLE pbuffer;
  HDC dc;             // the pixel buffer's
  HGLRC context;      // the pixel buffer's
  int width;
  int height;
};

Offscreen* MakeOffscreen(int width, int height, std::string& error) {
  Offscreen* target = new Offscreen{};
  target->width = width;
  target->height = height;
  if (!RegisterOnce()) return FailOffscreen(target, error, "no window for an OpenGL context");
  target->window = CreateWindowExA(0, kClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   GetModuleHandleA(nullptr), nullptr);
  if (target->window == nullptr) return FailOffscreen(target, error, "no window for an OpenGL context");
  target->windowdc = GetDC(target->window);

  if (!SetViewerPixelFormat(target->windowdc))
    return FailOffscreen(target, error, "no pixel format for an OpenGL context");
  target->setup = wglCreateContext(target->windowdc);
  if (target->setup == nullptr || !wglMakeCurrent(target->windowdc, target->setup))
    return FailOffscreen(target, error, "cannot create an OpenGL context");

  if (!LoadPbufferCalls(target->wgl))
    return FailOffscreen(target, error, "the OpenGL driver has no pixel buffers");
  const int pformat = PickFormat(target->windowdc, target->wgl);
  if (pformat == 0)
    return FailOffscreen(target, error, "no 8-bit RGB pixel buffer with a 16-bit depth buffer");
  const int none[] = {0};
  target->pbuffer = target->wgl.createPbuffer(target->windowdc, pformat, width, height, none);
  if (target->pbuffer == nullptr)
    return FailOffscreen(target, error, "cannot create an offscreen surface of that size");
  target->dc = target->wgl.getPbufferDC(target->pbuffer);
  target->context = target->dc != nullptr ? wglCreateContext(target->dc) : nullptr;
  if (target->context == nullptr || !wglMakeCurrent(target->dc, target->context) ||
      glGetString(GL_VERSION) == nullptr)
    return FailOffscreen(target, error, "cannot create an OpenGL context");
  wglDeleteContext(target->setup);
  target->setup = nullptr;
  return target;
}

HDC OffscreenDC(Offscreen* target) { return target->dc; }

void ReadOffscreenPixels(Offscreen* target, std::vector<uint8_t>& rgba) {
  rgba.assign(static_cast<size_t>(target->width) * static_cast<size_t>(target->height) * 4, 0);
  // Another target may have been made current since this one was drawn.
  if (wglGetCurrentContext() != target->context) wglMakeCurrent(target->dc, target->context);
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, target->width, target->height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

void ReadOffscreenCoverage(Offscreen* target, std::vector<uint8_t>& drawn) {
  if (wglGetCurrentContext() != target->context) wglMakeCurrent(target->dc, target->context);
  glFinish();
  ReadCoverage(target->width, target->height, drawn);
}

void DestroyOffscreen(Offscreen* target) {
  if (target == nullptr) return;
  const HGLRC current = wglGetCurrentContext();
  if (current != nullptr && (current == target->context || current == target->setup))
    wglMakeCurrent(nullptr, nullptr);
  if (target->context != nullptr) wglDeleteContext(target->context);
  if (target->dc != nullptr) target->wgl.releasePbufferDC(target->pbuffer, target->dc);
  if (target->pbuffer != nullptr) target->wgl.destroyPbuffer(target->pbuffer);
  if (target->setup != nullptr) wglDeleteContext(target->setup);
  if (target->windowdc != nullptr) ReleaseDC(target->window, target->windowdc);
  if (target->window != nullptr) DestroyWindow(target->window);
  delete target;
}
