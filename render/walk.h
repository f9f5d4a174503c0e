// Inside render/ only: what the immediate and the retained paths share of the tree walk.
#pragma once

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>

#include "geom/mesh.h"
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

// The view of one frame for culling: the projection matrix, read at the first lattice that has
// bounds, so that a frame of lattices without any makes no more calls than before.
struct ViewCull {
  bool read = false;
  double proj[16];
};

// True when culling is on and every corner of the bounds of the lattice meshed as `m` lies outside
// one and the same of the six planes of the view, for the modelview rows `mvmat` as ReadNormalRows
// left them: none of its triangles can reach a pixel. False for a lattice without bounds, or
// without a mesh (null).
bool OutsideView(const LatticeMesh* m, const float* mvmat, ViewCull& view);

// Walks the tree from `lat` in the lattices' nested transforms, calling draw(lattice, mvmat) in each
// with the rows ReadNormalRows gave there. `room` is how many more matrices the modelview stack
// can take; the depth of the walk is bounded by it, so the recursion is too, and a tree deeper
// than that is reported once (ReportTooDeep of `stack`) and not drawn below it.
template <typename Draw>
void WalkTree(const Lattice* lat, GLint room, GLint stack, Draw& draw) {
  if (lat == nullptr) return;
  if (room < 1) {
    ReportTooDeep(stack);
    return;
  }
  glPushMatrix();
  PlaceLattice(lat);
  float mvmat[16];
  ReadNormalRows(mvmat);
  draw(lat, static_cast<const float*>(mvmat));
  for (int32_t k = 0; k < lat->nlat; ++k) WalkTree(lat->child[k], room - 1, stack, draw);
  glPopMatrix();
}
