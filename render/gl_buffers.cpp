// Fetching the buffer-object entry points: through wglGetProcAddress on Windows, linked directly
// elsewhere, where the OpenGL library exports every version's calls.
#ifndef _WIN32
#define GL_GLEXT_PROTOTYPES 1
#endif
#include "render/gl_buffers.h"

#include <cstdint>
#include <cstdio>

namespace {

// "major.minor" at the start of GL_VERSION, as every desktop context gives it.
bool VersionAtLeast(int major, int minor) {
  const GLubyte* text = glGetString(GL_VERSION);
  int have_major = 0, have_minor = 0;
  if (text == nullptr ||
      std::sscanf(reinterpret_cast<const char*>(text), "%d.%d", &have_major, &have_minor) != 2)
    return false;
  return have_major > major || (have_major == major && have_minor >= minor);
}

#ifdef _WIN32
template <typename Fn>
bool Fetch(Fn& fn, const char* name) {
  // Besides null, some drivers hand back small integers or -1 for a missing entry point.
  PROC proc = wglGetProcAddress(name);
  const intptr_t bits = reinterpret_cast<intptr_t>(proc);
  if (bits == 0 || bits == 1 || bits == 2 || bits == 3 || bits == -1) return false;
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
  return true;
}
#endif

}  // namespace

bool LoadGlBufferCalls(GlBufferCalls& calls) {
  calls = GlBufferCalls{};
  if (!VersionAtLeast(1, 5)) return false;
  GlBufferCalls found;
#ifdef _WIN32
  if (!Fetch(found.GenBuffers, "glGenBuffers") || !Fetch(found.DeleteBuffers, "glDeleteBuffers") ||
      !Fetch(found.BindBuffer, "glBindBuffer") || !Fetch(found.BufferData, "glBufferData") ||
      !Fetch(found.BufferSubData, "glBufferSubData"))
    return false;
#else
  found.GenBuffers = glGenBuffers;
  found.DeleteBuffers = glDeleteBuffers;
  found.BindBuffer = glBindBuffer;
  found.BufferData = glBufferData;
  found.BufferSubData = glBufferSubData;
#endif
  calls = found;
  return true;
}
