// Fetching the buffer-object and framebuffer-object entry points for the current context.
#define GL_GLEXT_PROTOTYPES 1
#include "render/gl_buffers.h"

#include <cstdio>

#include "platform/gl_entry.h"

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

}  // namespace

bool LoadGlBufferCalls(GlBufferCalls& calls) {
  calls = GlBufferCalls{};
  if (!VersionAtLeast(1, 5)) return false;
  GlBufferCalls found;
  found.GenBuffers = GL_ENTRY(PFNGLGENBUFFERSPROC, glGenBuffers);
  found.DeleteBuffers = GL_ENTRY(PFNGLDELETEBUFFERSPROC, glDeleteBuffers);
  found.BindBuffer = GL_ENTRY(PFNGLBINDBUFFERPROC, glBindBuffer);
  found.BufferData = GL_ENTRY(PFNGLBUFFERDATAPROC, glBufferData);
  found.BufferSubData = GL_ENTRY(PFNGLBUFFERSUBDATAPROC, glBufferSubData);
  found.MapBuffer = GL_ENTRY(PFNGLMAPBUFFERPROC, glMapBuffer);
  found.UnmapBuffer = GL_ENTRY(PFNGLUNMAPBUFFERPROC, glUnmapBuffer);
  if (found.GenBuffers == nullptr || found.DeleteBuffers == nullptr || found.BindBuffer == nullptr ||
      found.BufferData == nullptr || found.BufferSubData == nullptr || found.MapBuffer == nullptr ||
      found.UnmapBuffer == nullptr)
    return false;
  if (VersionAtLeast(3, 0)) found.MapBufferRange = GL_ENTRY(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange);
  calls = found;
  return true;
}

bool LoadFramebufferCalls(FramebufferCalls& f) {
  if (!VersionAtLeast(3, 0)) return false;
  f.GenFramebuffers = GL_ENTRY(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers);
  f.DeleteFramebuffers = GL_ENTRY(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers);
  f.BindFramebuffer = GL_ENTRY(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer);
  f.GenRenderbuffers = GL_ENTRY(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers);
  f.DeleteRenderbuffers = GL_ENTRY(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers);
  f.BindRenderbuffer = GL_ENTRY(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer);
  f.RenderbufferStorageMultisample =
      GL_ENTRY(PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC, glRenderbufferStorageMultisample);
  f.FramebufferRenderbuffer = GL_ENTRY(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer);
  f.CheckFramebufferStatus = GL_ENTRY(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus);
  f.BlitFramebuffer = GL_ENTRY(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer);
  return f.GenFramebuffers && f.DeleteFramebuffers && f.BindFramebuffer && f.GenRenderbuffers &&
         f.DeleteRenderbuffers && f.BindRenderbuffer && f.RenderbufferStorageMultisample &&
         f.FramebufferRenderbuffer && f.CheckFramebufferStatus && f.BlitFramebuffer;
}
