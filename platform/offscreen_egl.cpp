// The offscreen target over EGL on Mesa's surfaceless platform: a pixel buffer and a
// compatibility context, with no window system involved.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <vector>

#include "platform/device_context.h"
#include "platform/offscreen_backend.h"

#ifndef GL_CONTEXT_PROFILE_MASK
#define GL_CONTEXT_PROFILE_MASK 0x9126
#endif
#ifndef GL_CONTEXT_CORE_PROFILE_BIT
#define GL_CONTEXT_CORE_PROFILE_BIT 0x00000001
#endif

struct Offscreen {
  PlatformDC dc;  // first, so that the handle and the target share an address
  EGLDisplay display;
  EGLSurface surface;
  EGLContext context;
  int width;
  int height;
};

static void FinishFrame(PlatformDC*) { glFinish(); }

static EGLint ConfigValue(EGLDisplay display, EGLConfig config, EGLint attribute) {
  EGLint value = 0;
  eglGetConfigAttrib(display, config, attribute, &value);
  return value;
}

// eglChooseConfig ranks 10-bit colour first; anything but exactly 8-bit channels shifts the
// pixel values away from what a window shows, so the list is walked by hand.
static bool PickConfig(EGLDisplay display, EGLConfig& chosen) {
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER, EGL_DEPTH_SIZE, 16, EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(display, wanted, nullptr, 0, &count) || count < 1) return false;
  std::vector<EGLConfig> configs(static_cast<size_t>(count));
  if (!eglChooseConfig(display, wanted, configs.data(), count, &count)) return false;
  bool found = false;
  for (EGLint i = 0; i < count; ++i) {
    EGLConfig config = configs[static_cast<size_t>(i)];
    if (ConfigValue(display, config, EGL_RED_SIZE) != 8 ||
        ConfigValue(display, config, EGL_GREEN_SIZE) != 8 ||
        ConfigValue(display, config, EGL_BLUE_SIZE) != 8 ||
        ConfigValue(display, config, EGL_DEPTH_SIZE) != 16 ||
        ConfigValue(display, config, EGL_SAMPLES) != 0)
      continue;
    EGLint alpha = ConfigValue(display, config, EGL_ALPHA_SIZE);
    if (alpha != 0 && alpha != 8) continue;
    // An 8-bit alpha channel matches a window's RGBA format; take it when there is one.
    if (!found || alpha == 8) chosen = config;
    found = true;
    if (alpha == 8) break;
  }
  return found;
}

Offscreen* MakeOffscreen(int width, int height, std::string& error) {
  Offscreen* target = new Offscreen{{FinishFrame, nullptr}, EGL_NO_DISPLAY, EGL_NO_SURFACE,
                                    EGL_NO_CONTEXT, width, height};
  target->dc.owner = target;

  target->display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA,
                                          reinterpret_cast<void*>(EGL_DEFAULT_DISPLAY), nullptr);
  if (target->display == EGL_NO_DISPLAY) return FailOffscreen(target, error, "no EGL display");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(target->display, &major, &minor)) {
    target->display = EGL_NO_DISPLAY;
    return FailOffscreen(target, error, "no EGL display (it does not initialise)");
  }
  if (!eglBindAPI(EGL_OPENGL_API)) return FailOffscreen(target, error, "EGL offers no desktop OpenGL");

  EGLConfig config = nullptr;
  if (!PickConfig(target->display, config))
    return FailOffscreen(target, error, "no 8-bit RGB config with a 16-bit depth buffer");

  const EGLint surface_attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  target->surface = eglCreatePbufferSurface(target->display, config, surface_attribs);
  if (target->surface == EGL_NO_SURFACE)
    return FailOffscreen(target, error, "cannot create an offscreen surface of that size");

  const EGLint context_attribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                    EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  target->context = eglCreateContext(target->display, config, EGL_NO_CONTEXT, context_attribs);
  if (target->context == EGL_NO_CONTEXT)
    return FailOffscreen(target, error, "cannot create an OpenGL compatibility context");
  if (!eglMakeCurrent(target->display, target->surface, target->surface, target->context))
    return FailOffscreen(target, error, "cannot make the OpenGL context current");

  // A core profile would reject immediate mode; a 3.0 or older context has no profile at all.
  GLint profile = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  if (glGetString(GL_VERSION) == nullptr || (profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0)
    return FailOffscreen(target, error, "cannot create an OpenGL compatibility context");
  return target;
}

HDC OffscreenDC(Offscreen* target) { return &target->dc; }

void ReadOffscreenPixels(Offscreen* target, std::vector<uint8_t>& rgba) {
  rgba.assign(static_cast<size_t>(target->width) * static_cast<size_t>(target->height) * 4, 0);
  // Another target may have been made current since this one was drawn.
  if (eglGetCurrentContext() != target->context)
    eglMakeCurrent(target->display, target->surface, target->surface, target->context);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, target->width, target->height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

void ReadOffscreenCoverage(Offscreen* target, std::vector<uint8_t>& drawn) {
  if (eglGetCurrentContext() != target->context)
    eglMakeCurrent(target->display, target->surface, target->surface, target->context);
  ReadCoverage(target->width, target->height, drawn);
}

// The display is left initialised: every target of the process shares it, and terminating it
// unloads the driver, whose remaining allocations then show up as leaks nobody can trace.
void DestroyOffscreen(Offscreen* target) {
  if (target == nullptr) return;
  if (target->display != EGL_NO_DISPLAY) {
    eglMakeCurrent(target->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (target->context != EGL_NO_CONTEXT) eglDestroyContext(target->display, target->context);
    if (target->surface != EGL_NO_SURFACE) eglDestroySurface(target->display, target->surface);
  }
  delete target;
}
