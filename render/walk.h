// Inside render/ only: what the immediate and the retained paths share of drawing the tree.
#pragma once

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "geom/mesh.h"
#include "geom/walk.h"
#include "render/render.h"

// Says once through `options` (until its `reported` is cleared) that the tree is deeper than the
// modelview stack of `stack` matrices has room for; nothing for null options.
void ReportTooDeep(RenderOptions* options, GLint stack);

// How many more matrices the modelview stack can take, and (in `stack`) how many it holds at most.
GLint StackRoom(GLint& stack);

// Draws `tris` lit for the rows ReadNormalRows gave, one glBegin/glEnd triangle at a time.
void DrawLitTriangles(const Triangle* tris, const float* rows, const Shading* shading = nullptr);

// DrawLattice lit by `shading` (null: the viewer's light).
void DrawLitTree(const Lattice* lat, const Shading* shading, const SceneMesh* mesh,
                 RenderOptions* options);

// Multiplies the lattice's own translation and rotations onto the modelview matrix.
void PlaceLattice(const Lattice* lat);

// Loads the camera of `trot` as the whole modelview matrix.
void PlaceCamera(const TransRot& trot);

// The view of one frame for culling: the projection matrix, read at the first lattice that has
// bounds, so that a frame of lattices without any makes no more calls than before.
struct ViewCull {
  RenderOptions* options = nullptr;  // the frame's; null: culling on
  bool read = false;
  double proj[16];
};

// Reads the projection matrix into `view` unless it holds it already.
void ReadProjection(ViewCull& view);

// True when the frame's options leave culling on and every corner of the bounds of the lattice
// meshed as `m` lies outside one and the same of the six planes of the view, for the modelview rows
// `rows` as ReadNormalRows left them: none of its triangles can reach a pixel. False for a lattice
// without bounds, or without a mesh (null).
bool OutsideView(const LatticeMesh* m, const float* rows, ViewCull& view);

// OutsideView for the box lo/hi in the lattice's space.
bool OutsideBox(const float* lo, const float* hi, const float* rows, ViewCull& view);

// For a lattice cut into blocks (LatticeMesh::blocks): sets mask[b] to kBlockInView for each block
// with triangles that OutsideBox leaves in the frame, else to 0, and gives how many are in view.
constexpr uint8_t kBlockInView = 1;
size_t BlocksInView(const LatticeMesh& m, const float* rows, ViewCull& view, uint8_t* mask);

// Calls draw(first, count) for the triangles of `m` whose block has `bit` set in `mask`, in
// order, consecutive runs joined; the first triangle with `first_too`, joined with what follows.
template <typename Draw>
void ForBlockRanges(const LatticeMesh& m, const uint8_t* mask, uint8_t bit, bool first_too, Draw&& draw) {
  uint32_t from = 0, count = 0;  // the range being joined
  for (const MeshRun& run : m.runs) {
    uint32_t first = run.first, n = run.count;
    if ((mask[run.block] & bit) == 0) {
      if (!(first_too && first == 0)) continue;
      n = 1;  // the first triangle alone
    }
    if (count > 0 && from + count == first) {
      count += n;
      continue;
    }
    if (count > 0) draw(from, count);
    from = first, count = n;
  }
  if (count > 0) draw(from, count);
}

// ForBlockRanges with the triangles `extras` (numbers in increasing order) as well, each at its
// place in the order; with `minus`, the same ranges without them.
template <typename Draw>
void ForRangesWith(const LatticeMesh& m, const uint8_t* mask, uint8_t bit, bool first_too,
                   const std::vector<uint32_t>& extras, bool minus, Draw&& draw) {
  if (extras.empty()) {
    ForBlockRanges(m, mask, bit, first_too, draw);
    return;
  }
  uint32_t from = 0, count = 0;  // the range being joined
  auto add = [&](uint32_t first, uint32_t n) {
    if (count > 0 && first <= from + count) {
      count = std::max(count, first + n - from);
      return;
    }
    if (count > 0) draw(from, count);
    from = first, count = n;
  };
  size_t e = 0;
  ForBlockRanges(m, mask, bit, first_too, [&](uint32_t first, uint32_t n) {
    const uint32_t end = first + n;
    if (!minus) {
      for (; e < extras.size() && extras[e] < first; ++e) add(extras[e], 1);
      while (e < extras.size() && extras[e] < end) ++e;  // drawn with the range
      add(first, n);
      return;
    }
    while (e < extras.size() && extras[e] < first) ++e;
    uint32_t at = first;
    for (; e < extras.size() && extras[e] < end; ++e) {
      if (extras[e] > at) add(at, extras[e] - at);
      at = std::max(at, extras[e] + 1);
    }
    if (at < end) add(at, end - at);
  });
  if (!minus)
    for (; e < extras.size(); ++e) add(extras[e], 1);
  if (count > 0) draw(from, count);
}

// Walks the tree from `root` with DrawLattice's matrix calls: each instance WalkDrawn visits, cut
// `room` levels deep (how many more matrices the modelview stack can take), gets glPushMatrix, its
// placement and draw(lattice, rows) with the rows ReadNormalRows gives there, and glPopMatrix once
// all below it is drawn. A tree deeper than `room` is reported once (ReportTooDeep of `stack`,
// through `options`) and not drawn below it. `walk` keeps the walk's stack from one frame to the
// next.
template <typename Draw>
void WalkMatrices(DrawnWalk& walk, const Lattice* root, GLint room, GLint stack,
                  RenderOptions* options, Draw& draw) {
  struct Visit {
    Draw& draw;
    GLint stack;
    RenderOptions* options;
    void operator()(const DrawnInstance& in) {
      glPushMatrix();
      PlaceLattice(in.lat);
      float rows[16];
      ReadNormalRows(rows);
      draw(in.lat, static_cast<const float*>(rows));
    }
    void Leave(const DrawnInstance&) { glPopMatrix(); }
    void Cut(const DrawnInstance*) { ReportTooDeep(options, stack); }
  };
  WalkOptions walking;
  walking.levels = room;
  walking.place = false;
  WalkDrawn(walk, root, walking, Visit{draw, stack, options});
}
