// The OpenGL entry points past version 1.1 that the renderer calls, fetched at run time: Windows'
// opengl32 exports only OpenGL 1.1, so they cannot be linked to directly there. Buffer objects
// (OpenGL 1.5) for the retained path, occlusion queries (1.5) for leaving hidden lattices out,
// framebuffer objects (3.0) for the multisampled target, and sync objects (3.2) for keeping the
// driver's queue short.
#pragma once

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>
#include <GL/glext.h>

// Whether the current context's GL_VERSION ("major.minor ...", as every desktop context gives it)
// is at least major.minor.
bool GlVersionAtLeast(int major, int minor);

// Every entry point of the four kinds; each kind is all there or all null.
struct GlCalls {
  // Buffer objects.
  PFNGLGENBUFFERSPROC GenBuffers = nullptr;
  PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
  PFNGLBINDBUFFERPROC BindBuffer = nullptr;
  PFNGLBUFFERDATAPROC BufferData = nullptr;
  PFNGLBUFFERSUBDATAPROC BufferSubData = nullptr;
  PFNGLMAPBUFFERPROC MapBuffer = nullptr;
  PFNGLUNMAPBUFFERPROC UnmapBuffer = nullptr;
  // OpenGL 1.4, with the buffers or else null: many ranges of the bound arrays in one call.
  PFNGLMULTIDRAWARRAYSPROC MultiDrawArrays = nullptr;
  // From OpenGL 3.0 on, else null: a mapping that may drop the old contents, so that the driver
  // need not wait until the frames before have read them.
  PFNGLMAPBUFFERRANGEPROC MapBufferRange = nullptr;
  // Occlusion queries.
  PFNGLGENQUERIESPROC GenQueries = nullptr;
  PFNGLDELETEQUERIESPROC DeleteQueries = nullptr;
  PFNGLBEGINQUERYPROC BeginQuery = nullptr;
  PFNGLENDQUERYPROC EndQuery = nullptr;
  PFNGLGETQUERYOBJECTUIVPROC GetQueryObjectuiv = nullptr;
  // Framebuffer objects.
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
  // Sync objects (3.2): waiting until the triangles given before a point are drawn, while those
  // given since go on being drawn.
  PFNGLFENCESYNCPROC FenceSync = nullptr;
  PFNGLCLIENTWAITSYNCPROC ClientWaitSync = nullptr;
  PFNGLDELETESYNCPROC DeleteSync = nullptr;
};

// Fills `calls` with what the current context has of each kind. True when it has the buffer
// objects (OpenGL 1.5 and every one of their entry points); otherwise only immediate mode may be
// used.
bool LoadGlBufferCalls(GlCalls& calls);

// LoadGlBufferCalls; true when the context has the occlusion queries.
bool LoadOcclusionCalls(GlCalls& calls);

// LoadGlBufferCalls; true when the context has the framebuffer objects.
bool LoadFramebufferCalls(GlCalls& calls);
