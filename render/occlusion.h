// Inside render/ only: leaving out of a frame the instances whose box lies strictly behind what the
// frame draws anyway, with the picture of drawing them all.
//
// The frame's instances in view are taken nearest first. A share of them (the occluders) is drawn
// into the depth buffer only; the box of every other one is drawn with an occlusion query, with no
// writes, its faces pulled nearer by a polygon offset and passing where they are nearer than or as
// near as the depth there. An instance whose query passes no sample lies, at every pixel its box
// covers, strictly behind an occluder, so none of its fragments can win a pixel in the colour pass,
// which draws every occluder too: leaving it out changes no pixel. The depth buffer is then cleared,
// so that the colour pass, in the walk's order, resolves depth ties as drawing everything does.
// Boxes that cross the near plane, or too small on screen for the widened box to cover every pixel
// of what lies in it, are never left out.
#pragma once

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "geom/mesh.h"
#include "render/gl_buffers.h"

// One instance in view: its modelview matrix as OpenGL holds it, its lattice's mesh (bounds), how
// many triangles it draws, and what it is to the caller. `visible` is FindVisible's answer.
struct OcclusionItem {
  float matrix[16];
  const LatticeMesh* mesh = nullptr;  // null or unbounded: never left out
  // One block of the mesh (its number, and its box), or the whole mesh (-1, and its bounds).
  int32_t block = -1;
  const void* what = nullptr;
  int64_t triangles = 0;
  uint32_t index = 0;
  bool occluder = true;  // false: the caller cannot draw it into the depth buffer
  bool visible = true;
  // With `visible` false: the triangles of the item (numbers in its lattice's order, increasing)
  // that its camera may see edge-on, which are drawn although its box is hidden; null for none.
  const std::vector<uint32_t>* edge = nullptr;
  // FindVisible's own: the nearest depth of its box, and whether the box may be tested.
  double nearz = 0;
  bool testable = false;
};

// An item's triangles that may be seen edge-on from a camera: those whose plane passes within
// `limit` of `eye` (in the item's lattice space). They serve any camera nearer to `eye` than the
// difference between `limit` and its own bound.
struct EdgeOnList {
  const LatticeMesh* mesh = nullptr;
  int32_t block = -1;
  bool ortho = false;          // made for an orthographic view: `eye` is the view's direction
  double eye[3] = {0, 0, 0};
  double limit = -1;
  // Made with each triangle's own bound: it serves cameras within `slack` of `eye`, of at least
  // `pixels` a radian and a matrix of condition at most `cond`.
  bool own = false;
  double slack = 0, pixels = 0, cond = 0;
  std::vector<uint32_t> tris;
};

// What the occlusion test keeps between frames in one context: the query names and the order, and
// the edge-on triangles of the items found hidden, by item (`index`, `block`).
struct Occlusion {
  GlCalls calls;  // the queries, loaded once (LoadOcclusionCalls)
  bool tried = false;
  bool loaded = false;
  std::vector<GLuint> queries;
  std::vector<uint32_t> order;
  std::vector<uint32_t> hidden;  // a batch's items found hidden, for the edge-on test
  std::unordered_map<uint64_t, EdgeOnList> edge_on;
};

// Makes query names until `occ` holds at least `count` (the context has the queries).
void HaveQueries(Occlusion& occ, size_t count);

// Where a box lands in normalised device coordinates: the bounds of its corners' x and y, and the
// nearest of their depths.
struct ProjectedBox {
  double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY, zmin = INFINITY;
};

// Projects the corners of the box lo/hi under the modelview `matrix` (as OpenGL holds it) and the
// projection `proj` (column-major) into `box`; false when a corner is not clearly in front of the
// near plane (or not finite), with `box` then not to be used.
bool ProjectBox(const double* lo, const double* hi, const float* matrix, const double* proj,
                ProjectedBox& box);

// Sets `visible` of every item: false only for one strictly hidden behind the occluders drawn.
// `depth(context, item)` draws an item's triangles under the matrix FindVisible has loaded, with
// whatever client state the caller set; only depth is written meanwhile. `proj` is the projection
// matrix (column-major). Leaves the depth buffer cleared, the modelview matrix and every other state
// as it found them (the colour mask all on, as frames keep it). Nothing is left out, and the depth
// buffer is not touched, when the context has no queries or no box can be tested.
void FindVisible(Occlusion& occ, std::vector<OcclusionItem>& items, const double* proj,
                 void (*depth)(void* context, const OcclusionItem& item), void* context);

// Sets `visible` of every item: false only for one whose box lies strictly behind the depth buffer
// as it stands (render/occlusion.h's test), which is left as it is. False, with every item visible,
// when the context has no queries. Leaves the modelview matrix and the other state as FindVisible.
bool TestBoxes(Occlusion& occ, std::vector<OcclusionItem>& items, const double* proj);

// For the items `which` (positions in `items`, taken in any order, sorted here) whose box was found
// hidden: sets `edge` to the triangles their camera may see edge-on, whose fragments may stray in
// front of the box, or `visible` back to true when such triangles make up much of the item or
// cannot be told (a whole lattice with any is kept whole too). Lists are kept in `occ` and used
// again while the camera stays within their reach.
// `proj` is the projection matrix (column-major), in the viewport the frame draws in.
void FindEdgeOn(Occlusion& occ, std::vector<OcclusionItem>& items, std::vector<uint32_t>& which,
                const double* proj);

// Deletes the query names, in the context they were made in.
void ReleaseOcclusion(Occlusion& occ);
