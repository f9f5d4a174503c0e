// The offscreen target on Windows: the OpenGL context of a hidden window, drawing into a
// framebuffer object of its own size, since a hidden window's pixels need not exist.
#include "platform/offscreen.h"

#include <GL/gl.h>

#include <vector>

#ifndef GL_FRAMEBUFFER
#define GL_FRAMEBUFFER 0x8D40
#define GL_RENDERBUFFER 0x8D41
#define GL_COLOR_ATTACHMENT0 0x8CE0
#define GL_DEPTH_ATTACHMENT 0x8D00
#define GL_FRAMEBUFFER_COMPLETE 0x8CD5
#define GL_DEPTH_COMPONENT16 0x81A5
#endif
#ifndef GL_RGBA8
#define GL_RGBA8 0x8058
#endif

namespace {

// The framebuffer-object calls, from OpenGL 3.0 or EXT_framebuffer_object, which opengl32 does
// not export: each context hands out its own through wglGetProcAddress.
struct FramebufferCalls {
  void(APIENTRY* genFramebuffers)(GLsizei, GLuint*);
  void(APIENTRY* bindFramebuffer)(GLenum, GLuint);
  void(APIENTRY* genRenderbuffers)(GLsizei, GLuint*);
  void(APIENTRY* bindRenderbuffer)(GLenum, GLuint);
  void(APIENTRY* renderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
  void(APIENTRY* framebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint);
  GLenum(APIENTRY* checkFramebufferStatus)(GLenum);
};

// wglGetProcAddress answers 1, 2, 3 or -1 instead of null on some drivers.
PROC Lookup(const char* core, const char* ext) {
  for (const char* name : {core, ext}) {
    PROC p = wglGetProcAddress(name);
    const intptr_t v = reinterpret_cast<intptr_t>(p);
    if (v != 0 && v != 1 && v != 2 && v != 3 && v != -1) return p;
  }
  return nullptr;
}

template <typename F>
bool Load(F& f, const char* core, const char* ext) {
  f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(Lookup(core, ext)));
  return f != nullptr;
}

bool LoadFramebufferCalls(FramebufferCalls& c) {
  return Load(c.genFramebuffers, "glGenFramebuffers", "glGenFramebuffersEXT") &&
         Load(c.bindFramebuffer, "glBindFramebuffer", "glBindFramebufferEXT") &&
         Load(c.genRenderbuffers, "glGenRenderbuffers", "glGenRenderbuffersEXT") &&
         Load(c.bindRenderbuffer, "glBindRenderbuffer", "glBindRenderbufferEXT") &&
         Load(c.renderbufferStorage, "glRenderbufferStorage", "glRenderbufferStorageEXT") &&
         Load(c.framebufferRenderbuffer, "glFramebufferRenderbuffer", "glFramebufferRenderbufferEXT") &&
         Load(c.checkFramebufferStatus, "glCheckFramebufferStatus", "glCheckFramebufferStatusEXT");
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
  HWND window;
  HDC dc;
  HGLRC context;
  GLuint framebuffer;
  int width;
  int height;
};

static Offscreen* Fail(Offscreen* target, std::string& error, const char* what) {
  error = what;
  DestroyOffscreen(target);
  return nullptr;
}

Offscreen* CreateOffscreen(int width, int height, std::string& error) {
  if (width < 1 || height < 1) {
    error = "the picture must be at least 1 x 1 pixels";
    return nullptr;
  }
  Offscreen* target = new Offscreen{nullptr, nullptr, nullptr, 0, width, height};
  if (!RegisterOnce()) return Fail(target, error, "no window for an OpenGL context");
  target->window = CreateWindowExA(0, kClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   GetModuleHandleA(nullptr), nullptr);
  if (target->window == nullptr) return Fail(target, error, "no window for an OpenGL context");
  target->dc = GetDC(target->window);

  // The picture goes to the framebuffer object; the window's own format only has to carry a
  // context, and single buffering makes DrawScene's SwapBuffers on it a no-op.
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cDepthBits = 16;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(target->dc, &pfd);
  if (format == 0 || !SetPixelFormat(target->dc, format, &pfd))
    return Fail(target, error, "no pixel format for an OpenGL context");
  target->context = wglCreateContext(target->dc);
  if (target->context == nullptr || !wglMakeCurrent(target->dc, target->context))
    return Fail(target, error, "cannot create an OpenGL context");
  if (glGetString(GL_VERSION) == nullptr) return Fail(target, error, "cannot create an OpenGL context");

  FramebufferCalls gl{};
  if (!LoadFramebufferCalls(gl))
    return Fail(target, error, "the OpenGL driver has no framebuffer objects");
  GLuint buffers[2] = {0, 0};
  gl.genFramebuffers(1, &target->framebuffer);
  gl.bindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
  gl.genRenderbuffers(2, buffers);
  gl.bindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
  gl.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
  gl.bindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
  gl.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
  gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
  if (gl.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    return Fail(target, error, "cannot create an offscreen surface of that size");
  return target;
}

HDC OffscreenDC(Offscreen* target) { return target->dc; }

int OffscreenWidth(const Offscreen* target) { return target->width; }

int OffscreenHeight(const Offscreen* target) { return target->height; }

void ReadOffscreenPixels(Offscreen* target, std::vector<uint8_t>& rgba) {
  rgba.assign(static_cast<size_t>(target->width) * static_cast<size_t>(target->height) * 4, 0);
  // Another target may have been made current since this one was drawn; the framebuffer object
  // stays bound in its own context.
  if (wglGetCurrentContext() != target->context) wglMakeCurrent(target->dc, target->context);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, target->width, target->height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

// Deleting the context releases its framebuffer object and renderbuffers with it.
void DestroyOffscreen(Offscreen* target) {
  if (target == nullptr) return;
  if (wglGetCurrentContext() == target->context) wglMakeCurrent(nullptr, nullptr);
  if (target->context != nullptr) wglDeleteContext(target->context);
  if (target->dc != nullptr) ReleaseDC(target->window, target->dc);
  if (target->window != nullptr) DestroyWindow(target->window);
  delete target;
}
