// Fetching the entry points past OpenGL 1.1 for the current context.
#define GL_GLEXT_PROTOTYPES 1
#include "render/gl_buffers.h"

#include <cstdio>

#include "platform/gl_entry.h"

// Looks up OpenGL entry points and keeps them by kind, so a caller can test one pointer of a
// complete kind instead of each. The version comes from the current context's own string, so a
// context must be current before any loader runs; a missing string, or one that does not start
// with two numbers, counts as too old. The buffer loader does the whole lookup, and the other two
// run it and then report on their own kind.
bool GlVersionAtLeast(int major, int minor) {
  const GLubyte* text = glGetString(GL_VERSION);
  int have_major = 0, have_minor = 0;
  if (text == nullptr ||
      std::sscanf(reinterpret_cast<const char*>(text), "%d.%d", &have_major, &have_minor) != 2)
    return false;
  return have_major > major || (have_major == major && have_minor >= minor);
}

// Returns whether the buffer kind is complete, not whether everything was found. On a 2.1 context
// with its entry points present it returns true, yet the framebuffer, sync and MapBufferRange
// pointers are null.
bool LoadGlBufferCalls(GlCalls& calls) {
  GlCalls f;
  // Where the context is older than a kind, its entry points are dropped below.
  f.GenBuffers = GL_ENTRY(PFNGLGENBUFFERSPROC, glGenBuffers);
  f.DeleteBuffers = GL_ENTRY(PFNGLDELETEBUFFERSPROC, glDeleteBuffers);
  f.BindBuffer = GL_ENTRY(PFNGLBINDBUFFERPROC, glBindBuffer);
  f.BufferData = GL_ENTRY(PFNGLBUFFERDATAPROC, glBufferData);
  f.BufferSubData = GL_ENTRY(PFNGLBUFFERSUBDATAPROC, glBufferSubData);
  f.MapBuffer = GL_ENTRY(PFNGLMAPBUFFERPROC, glMapBuffer);
  f.UnmapBuffer = GL_ENTRY(PFNGLUNMAPBUFFERPROC, glUnmapBuffer);
  f.MultiDrawArrays = GL_ENTRY(PFNGLMULTIDRAWARRAYSPROC, glMultiDrawArrays);
  f.GenQueries = GL_ENTRY(PFNGLGENQUERIESPROC, glGenQueries);
  f.DeleteQueries = GL_ENTRY(PFNGLDELETEQUERIESPROC, glDeleteQueries);
  f.BeginQuery = GL_ENTRY(PFNGLBEGINQUERYPROC, glBeginQuery);
  f.EndQuery = GL_ENTRY(PFNGLENDQUERYPROC, glEndQuery);
  f.GetQueryObjectuiv = GL_ENTRY(PFNGLGETQUERYOBJECTUIVPROC, glGetQueryObjectuiv);
  f.MapBufferRange = GL_ENTRY(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange);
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
  f.FenceSync = GL_ENTRY(PFNGLFENCESYNCPROC, glFenceSync);
  f.ClientWaitSync = GL_ENTRY(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync);
  f.DeleteSync = GL_ENTRY(PFNGLDELETESYNCPROC, glDeleteSync);
  // A kind with an entry point missing is none at all.
  const bool v15 = GlVersionAtLeast(1, 5), v30 = GlVersionAtLeast(3, 0);
  // The version is tested beside the pointers because a lookup may give a non-null address for a
  // function the context does not support.
  const bool syncs = GlVersionAtLeast(3, 2) && f.FenceSync && f.ClientWaitSync && f.DeleteSync;
  const bool buffers = v15 && f.GenBuffers && f.DeleteBuffers && f.BindBuffer && f.BufferData &&
                       f.BufferSubData && f.MapBuffer && f.UnmapBuffer;
  const bool queries = v15 && f.GenQueries && f.DeleteQueries && f.BeginQuery && f.EndQuery &&
                       f.GetQueryObjectuiv;
  // Multisampled storage and blitting count as part of this kind, so lacking either drops plain
  // framebuffers too.
  const bool framebuffers = v30 && f.GenFramebuffers && f.DeleteFramebuffers && f.BindFramebuffer &&
                            f.GenRenderbuffers && f.DeleteRenderbuffers && f.BindRenderbuffer &&
                            f.RenderbufferStorageMultisample && f.FramebufferRenderbuffer &&
                            f.CheckFramebufferStatus && f.BlitFramebuffer;
  if (!buffers) {
    f.GenBuffers = nullptr, f.DeleteBuffers = nullptr, f.BindBuffer = nullptr;
    f.BufferData = nullptr, f.BufferSubData = nullptr, f.MapBuffer = nullptr;
    f.UnmapBuffer = nullptr;
  }
  // MultiDrawArrays is not among the pointers that decide `buffers`, so it can be null even when
  // this function returns true and needs its own test before use.
  if (!buffers) f.MultiDrawArrays = nullptr;
  // Mapping a range needs a bound buffer as well as version 3.0, so it goes when either is absent.
  // Like MultiDrawArrays, its absence does not make the load fail.
  if (!buffers || !v30) f.MapBufferRange = nullptr;
  if (!queries) {
    f.GenQueries = nullptr, f.DeleteQueries = nullptr, f.BeginQuery = nullptr;
    f.EndQuery = nullptr, f.GetQueryObjectuiv = nullptr;
  }
  if (!framebuffers) {
    f.GenFramebuffers = nullptr, f.DeleteFramebuffers = nullptr, f.BindFramebuffer = nullptr;
    f.GenRenderbuffers = nullptr, f.DeleteRenderbuffers = nullptr, f.BindRenderbuffer = nullptr;
    f.RenderbufferStorageMultisample = nullptr, f.FramebufferRenderbuffer = nullptr;
    f.CheckFramebufferStatus = nullptr, f.BlitFramebuffer = nullptr;
  }
  if (!syncs) f.FenceSync = nullptr, f.ClientWaitSync = nullptr, f.DeleteSync = nullptr;
  // The caller's table is replaced as a whole, even when the result is false, so queries or
  // framebuffers that are complete remain usable without buffers.
  calls = f;
  return buffers;
}

// Refills all of `calls`, not just the queries. GenQueries can stand for its kind because the five
// query pointers are cleared together; the buffer result is ignored, so true does not promise
// buffers.
bool LoadOcclusionCalls(GlCalls& calls) {
  LoadGlBufferCalls(calls);
  return calls.GenQueries != nullptr;
}

// Works like LoadOcclusionCalls, with GenFramebuffers standing for the framebuffer and
// renderbuffer calls.
bool LoadFramebufferCalls(GlCalls& calls) {
  LoadGlBufferCalls(calls);
  return calls.GenFramebuffers != nullptr;
}
