// Buffer objects (OpenGL 1.5) for the retained path, fetched at run time: Windows' opengl32 exports
// only OpenGL 1.1, so these entry points cannot be linked to directly there.
#pragma once

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>
#include <GL/glext.h>

// The five buffer-object calls the retained path makes.
struct GlBufferCalls {
  PFNGLGENBUFFERSPROC GenBuffers = nullptr;
  PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
  PFNGLBINDBUFFERPROC BindBuffer = nullptr;
  PFNGLBUFFERDATAPROC BufferData = nullptr;
  PFNGLBUFFERSUBDATAPROC BufferSubData = nullptr;
};

// Fills `calls` for the current context. False, with `calls` left empty, when the context is older
// than OpenGL 1.5 or an entry point cannot be had; then only immediate mode may be used.
bool LoadGlBufferCalls(GlBufferCalls& calls);
