// Inside render/ only: what the immediate and the retained paths share of the tree walk.
#pragma once

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>

#include "render/render.h"

// Says once (until SetRenderReport re-arms it) that the tree is deeper than the modelview stack of
// `stack` matrices has room for.
void ReportTooDeep(GLint stack);

// How many more matrices the modelview stack can take, and (in `stack`) how many it holds at most.
GLint StackRoom(GLint& stack);

// Draws `tris` lit for the rows ReadNormalRows gave, one glBegin/glEnd triangle at a time.
void DrawLitTriangles(const Triangle* tris, const float* mvmat);

// Multiplies the lattice's own translation and rotations onto the modelview matrix.
void PlaceLattice(const Lattice* lat);

// Loads the camera of `trot` as the whole modelview matrix.
void PlaceCamera(const TransRot& trot);
