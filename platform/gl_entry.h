// OpenGL entry points past version 1.1. Windows' opengl32 exports only 1.1 and the driver hands
// out the rest for the current context; elsewhere the OpenGL library exports every version's.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
// The driver's entry point `name` for the current context, or null where it has none (some
// drivers answer 1, 2, 3 or -1 instead of null: those are null here too). Needs a current context.
void (*GetGlEntry(const char* name))();

// The entry point `fn` as a pointer of type `type`: fetched from the driver here.
#define GL_ENTRY(type, fn) reinterpret_cast<type>(GetGlEntry(#fn))
#else
// The entry point `fn` as a pointer of type `type`: the library's own function here (declared by
// GL/glext.h with GL_GLEXT_PROTOTYPES).
#define GL_ENTRY(type, fn) static_cast<type>(&fn)
#endif
