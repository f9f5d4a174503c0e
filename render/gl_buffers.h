// Buffer objects (OpenGL 1.5) for the retained path and framebuffer objects (OpenGL 3.0) for the
// multisampled target, fetched at run time: Windows' opengl32 exports only OpenGL 1.1, so these
// entry points cannot be linked to directly there.
#pragma once

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>
#include <GL/glext.h>

// The buffer-object calls the retained path makes.
struct GlBufferCalls {
  PFNGLGENBUFFERSPROC GenBuffers = nullptr;
  PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
  PFNGLBINDBUFFERPROC BindBuffer = nullptr;
  PFNGLBUFFERDATAPROC BufferData = nullptr;
  PFNGLBUFFERSUBDATAPROC BufferSubData = nullptr;
  PFNGLMAPBUFFERPROC MapBuffer = nullptr;
  PFNGLUNMAPBUFFERPROC UnmapBuffer = nullptr;
  // From OpenGL 3.0 on, else null: a mapping that may drop the old contents, so that the driver
  // need not wait until the frames before have read them.
  PFNGLMAPBUFFERRANGEPROC MapBufferRange = nullptr;
};

// Fills `calls` for the current context. False, with `calls` left empty, when the context is older
// than OpenGL 1.5 or an entry point of 1.5 cannot be had; then only immediate mode may be used.
bool LoadGlBufferCalls(GlBufferCalls& calls);

// The framebuffer-object calls the multisampled target makes.
struct FramebufferCalls {
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
  PFNGLGENRENDERBUFFERSPROC GenRenderbuffers = nullptr;
  PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers = nullptr;
  PFNGLBINDRENDERBUFFERPROC BindRenderbuffer = nullptr;
  PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC RenderbufferStorageMultisample = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
  PFNGLBLITFRAMEBUFFERPROC BlitFramebuffer = nullptr;
};

// Fills `f` for the current context; false when the context is older than OpenGL 3.0 or lacks one
// of them.
bool LoadFramebufferCalls(FramebufferCalls& f);
