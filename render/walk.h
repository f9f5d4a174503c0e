// Inside render/ only: what the immediate and the retained paths share of the tree walk.
#pragma once

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>

// Says once (until SetRenderReport re-arms it) that the tree is deeper than the modelview stack of
// `stack` matrices has room for.
void ReportTooDeep(GLint stack);

// How many more matrices the modelview stack can take, and (in `stack`) how many it holds at most.
GLint StackRoom(GLint& stack);
