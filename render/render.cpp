// The scene renderer's immediate-mode path: the camera, the lattice tree with nested transforms, and
// per-triangle light fixed to the viewer, with the walk and lighting the retained path shares.
#include "render/render.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "geom/place.h"
#include "geom/vec.h"
#include "render/look.h"
#include "render/occlusion.h"
#include "render/walk.h"
#include "sys/machine.h"
#include "sys/memlimit.h"

void ReportTooDeep(RenderOptions* options, GLint stack) {
  if (options == nullptr || options->reported) return;
  options->reported = true;
  if (options->report == nullptr) return;
  const std::string message =
      "the lattice tree is nested deeper than OpenGL's modelview stack of " +
      std::to_string(stack) +
      " matrices has room for beside the camera's; the lattices below that depth are not drawn";
  options->report(options->context, message.c_str());
}

// How many more matrices the modelview stack can take, and (in `stack`) how many it holds at most,
// both as if it held no more than the guaranteed kDrawLevels + 1.
GLint StackRoom(GLint& stack) {
  GLint depth = 0;
  stack = 0;
  glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &stack);
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  stack = std::min<GLint>(stack, kDrawLevels + 1);
  return stack - depth;
}

void ReadNormalRows(float* rows) {
  glGetFloatv(GL_MODELVIEW_MATRIX, rows);
  TransposeUpperLeft(rows);
}

void LitShade(const float* n, const float* rgb, float ambient, float diffuse, const float* rows,
              float* color, const Shading* shading) {
  const float ldir[3] = {0.0f, 1.0f, 0.0f};
  float normal[3] = {n[0], n[1], n[2]};
  MulRows(normal, &rows[0], &rows[4], &rows[8]);
  if (shading != nullptr && shading->studio) {
    const float lit = StudioIntensity(*shading, normal);
    for (int k = 0; k < 3; ++k) color[k] = static_cast<float>(double{lit} * rgb[k]);
    return;
  }
  // The rounding points are part of the picture: the diffuse term is stored as a float before
  // it is clamped, and again after the ambient term is added.
  float intensity = static_cast<float>(Dot(ldir, normal) * diffuse);
  if (intensity < 0.0f) intensity = 0.0f;
  intensity = static_cast<float>(double{intensity} + ambient);
  if (intensity > 1.0f) intensity = 1.0f;
  for (int k = 0; k < 3; ++k) color[k] = static_cast<float>(double{intensity} * rgb[k]);
}

void LitColor(const Triangle& t, const float* rows, float* color, const Shading* shading) {
  LitShade(t.n[0], t.color, t.ambient, t.diffuse, rows, color, shading);
}

namespace {

// Draws `t` as one glBegin/glEnd triangle. Every 65536 triangles counted in `queued` the frame
// tells the watchdog it goes on; under an address-space limit (`bounded`) it also keeps the
// driver's queue short, as the retained path keeps it, waiting for those given to be drawn.
void QueueTriangle(const Triangle* t, bool bounded, int64_t& queued) {
  glBegin(GL_TRIANGLES);
  glVertex3fv(t->v[0]);
  glVertex3fv(t->v[1]);
  glVertex3fv(t->v[2]);
  glEnd();
  if (++queued == 65536) {
    if (bounded) glFinish();
    FrameProgress();
    queued = 0;
  }
}

}  // namespace

void DrawLitTriangles(const Triangle* tris, const float* rows, const Shading* shading) {
  static const bool bounded = AddressSpaceLimited();
  static int64_t queued = 0;
  for (const Triangle* t = tris; t != nullptr; t = t->next) {
    float color[3];
    LitColor(*t, rows, color, shading);
    glColor3fv(color);
    QueueTriangle(t, bounded, queued);
  }
}

void PlaceLattice(const Lattice* lat) {
  const Placement p = PlacementOf(*lat);
  glTranslatef(p.pos[0], p.pos[1], p.pos[2]);
  for (const AxisTurn& t : p.turns) {
    glRotatef(t.degrees, t.axis == 0 ? 1.0f : 0.0f, t.axis == 1 ? 1.0f : 0.0f,
              t.axis == 2 ? 1.0f : 0.0f);
  }
}

void PlaceCamera(const TransRot& trot) {
  glLoadIdentity();
  glRotatef(Degrees(trot.rx), 1.0f, 0.0f, 0.0f);
  glRotatef(Degrees(trot.ry), 0.0f, 1.0f, 0.0f);
  glRotatef(Degrees(trot.rz), 0.0f, 0.0f, 1.0f);
  glTranslatef(-trot.x, -trot.y, -trot.z);
}

void ReadProjection(ViewCull& view) {
  if (view.read) return;
  float proj[16];
  glGetFloatv(GL_PROJECTION_MATRIX, proj);
  for (int i = 0; i < 16; ++i) view.proj[i] = proj[i];
  view.read = true;
}

bool OutsideView(const LatticeMesh* m, const float* rows, ViewCull& view) {
  if (m == nullptr || !m->bounded) return false;
  return OutsideBox(m->lo, m->hi, rows, view);
}

bool OutsideBox(const float* lo, const float* hi, const float* rows, ViewCull& view) {
  if (view.options != nullptr && !view.options->culling) return false;
  ReadProjection(view);
  // The modelview matrix as OpenGL holds it: ReadNormalRows transposed its upper-left block.
  double mv[16];
  for (int i = 0; i < 16; ++i) mv[i] = rows[i];
  TransposeUpperLeft(mv);
  double clip[16];  // projection times modelview, column-major
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += view.proj[k * 4 + r] * mv[c * 4 + k];
      clip[c * 4 + r] = sum;
    }
  // Bit k of `outside` stays set while every corner so far lies beyond plane k: x < -w, x > w,
  // then the same for y and z. A margin far above the rounding of OpenGL's float transform keeps
  // a triangle that touches a plane in the frame.
  unsigned outside = 0x3f;
  for (int corner = 0; corner < 8 && outside != 0; ++corner) {
    const double p[3] = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                         (corner & 4) ? hi[2] : lo[2]};
    double q[4];
    for (int r = 0; r < 4; ++r)
      q[r] = clip[r] * p[0] + clip[4 + r] * p[1] + clip[8 + r] * p[2] + clip[12 + r];
    unsigned beyond = 0;
    for (int a = 0; a < 3; ++a) {
      const double margin = 1e-5 * (std::fabs(q[a]) + std::fabs(q[3])) + 1e-30;
      if (q[a] < -q[3] - margin) beyond |= 1u << (2 * a);
      if (q[a] > q[3] + margin) beyond |= 2u << (2 * a);
    }
    outside &= beyond;
  }
  return outside != 0;
}

size_t BlocksInView(const LatticeMesh& m, const float* rows, ViewCull& view, uint8_t* mask) {
  size_t in = 0;
  for (size_t b = 0; b < m.blocks.size(); ++b) {
    const MeshBlock& block = m.blocks[b];
    const bool shown = block.ntris > 0 && !OutsideBox(block.lo, block.hi, rows, view);
    mask[b] = shown ? kBlockInView : 0;
    in += shown;
  }
  return in;
}

namespace {

// What a frame of the immediate path leaves out beyond the view: for each visit of the walk
// (counted as DrawTree counts them), whether it is drawn; empty draws every one in view.
struct Visits {
  std::vector<uint8_t> drawn;
  // For a visit of a lattice cut into blocks that occlusion tested, where its blocks' marks start
  // in `masks` (kBlockDrawn for those drawn); kNoMask for the rest.
  std::vector<uint32_t> mask_at;
  std::vector<uint8_t> masks;
  std::vector<uint8_t> scratch;  // a frame's marks of one lattice's blocks in view
  // For a visit of a lattice cut into blocks, the triangles of its blocks left out that are drawn
  // all the same (seen edge-on), in order.
  std::unordered_map<size_t, std::vector<uint32_t>> extras;
  const std::vector<uint32_t> none;
  size_t next = 0;
  int64_t triangles = 0;
};

constexpr uint32_t kNoMask = UINT32_MAX;
constexpr uint8_t kBlockDrawn = 2;

// Draws the triangles of `tris` (meshed as `m`, cut into blocks) whose block has `bit` in `mask`,
// the first one whatever its block, and `extras`, in order: DrawLitTriangles of those alone.
// Counts them into `triangles`.
void DrawLitBlocks(const Triangle* tris, const LatticeMesh& m, const uint8_t* mask, uint8_t bit,
                   const std::vector<uint32_t>& extras, const float* rows, const Shading* shading,
                   int64_t& triangles) {
  static const bool bounded = AddressSpaceLimited();
  static int64_t queued = 0;
  const Triangle* t = tris;
  uint32_t at = 0;  // the number of `t`
  ForRangesWith(m, mask, bit, true, extras, false, [&](uint32_t first, uint32_t count) {
    for (; t != nullptr && at < first; t = t->next) ++at;
    for (uint32_t k = 0; t != nullptr && k < count; ++k, ++at, t = t->next) {
      float color[3];
      LitColor(*t, rows, color, shading);
      glColor3fv(color);
      QueueTriangle(t, bounded, queued);
      ++triangles;
    }
  });
}

// DrawLattice's recursion, `room` being how many more matrices the modelview stack can take: the
// walk's order and depth cut (geom/walk.h), with the matrix calls that place each lattice.
void DrawTree(const Lattice* lat, GLint room, GLint stack, ViewCull& view, const Shading* shading,
              const SceneMesh* mesh, Visits& visits) {
  if (lat == nullptr) return;
  if (room < 1) {
    ReportTooDeep(view.options, stack);
    return;
  }
  glPushMatrix();
  PlaceLattice(lat);
  float rows[16];
  ReadNormalRows(rows);
  const LatticeMesh* m = mesh != nullptr ? MeshOf(*mesh, lat) : nullptr;
  const size_t visit = visits.next++;
  const bool shown = visits.drawn.empty() || (visit < visits.drawn.size() && visits.drawn[visit] != 0);
  if (shown && !OutsideView(m, rows, view)) {
    const bool tested = visit < visits.mask_at.size() && visits.mask_at[visit] != kNoMask;
    if (tested) {
      const auto extras = visits.extras.find(visit);
      DrawLitBlocks(lat->tris, *m, visits.masks.data() + visits.mask_at[visit], kBlockDrawn,
                    extras != visits.extras.end() ? extras->second : visits.none, rows, shading,
                    visits.triangles);
    } else if (m != nullptr && !m->blocks.empty() && (view.options == nullptr || view.options->culling)) {
      visits.scratch.resize(m->blocks.size());
      if (BlocksInView(*m, rows, view, visits.scratch.data()) > 0)
        DrawLitBlocks(lat->tris, *m, visits.scratch.data(), kBlockInView, visits.none, rows,
                      shading, visits.triangles);
    } else {
      DrawLitTriangles(lat->tris, rows, shading);
      for (const Triangle* t = lat->tris; t != nullptr; t = t->next) ++visits.triangles;
    }
  }
  for (int32_t k = 0; k < lat->nlat; ++k)
    DrawTree(lat->child[k], room - 1, stack, view, shading, mesh, visits);
  glPopMatrix();
}

// Where each run of the lattices cut into blocks starts in their lists, for the depth pass.
struct RunStarts {
  std::unordered_map<const Lattice*, std::vector<const Triangle*>> starts;
};

// Draws an instance's triangles (or a block's), one glBegin/glEnd each as the colour pass does, for
// the depth.
void DepthOfLattice(void* context, const OcclusionItem& item) {
  static const bool bounded = AddressSpaceLimited();  // as DrawLitTriangles keeps the queue short
  int64_t queued = 0;
  const Lattice* lat = static_cast<const Lattice*>(item.what);
  if (item.block < 0) {
    for (const Triangle* t = lat->tris; t != nullptr; t = t->next) QueueTriangle(t, bounded, queued);
    return;
  }
  RunStarts& runs = *static_cast<RunStarts*>(context);
  auto [at, first] = runs.starts.try_emplace(lat);
  std::vector<const Triangle*>& starts = at->second;
  const LatticeMesh& m = *item.mesh;
  if (first) {
    starts.reserve(m.runs.size());
    const Triangle* t = lat->tris;
    uint32_t n = 0;
    for (const MeshRun& run : m.runs) {
      for (; t != nullptr && n < run.first; t = t->next) ++n;
      starts.push_back(t);
    }
  }
  const MeshBlock& block = m.blocks[static_cast<size_t>(item.block)];
  for (uint32_t k = 0; k < block.nruns; ++k) {
    const uint32_t r = m.by_block[block.first_run + k];
    const Triangle* t = starts[r];
    for (uint32_t i = 0; t != nullptr && i < m.runs[r].count; ++i, t = t->next)
      QueueTriangle(t, bounded, queued);
  }
}

// Which visits of the walk lie strictly behind others (render/occlusion.h): `visits.drawn` is set
// for the rest; left empty when occlusion is off, or the frame has too little in view to test.
void FindDrawn(const Lattice* root, GLint room, GLint stack, const SceneMesh* mesh,
               RenderOptions* options, Visits& visits) {
  const RenderOptions plain;  // what null options draw as
  const RenderOptions& o = options != nullptr ? *options : plain;
  if (!o.culling || !o.occlusion || mesh == nullptr) return;
  std::vector<OcclusionItem> items;
  size_t visit = 0;
  int64_t triangles = 0;
  ViewCull view;
  view.options = options;
  auto record = [&](const Lattice* lat, const float* rows) {
    const size_t index = visit++;
    const LatticeMesh* m = MeshOf(*mesh, lat);
    if (lat->tris == nullptr || OutsideView(m, rows, view)) return;
    OcclusionItem item;
    std::memcpy(item.matrix, rows, sizeof item.matrix);
    TransposeUpperLeft(item.matrix);
    item.mesh = m;
    item.what = lat;
    item.index = static_cast<uint32_t>(index);
    if (m != nullptr && !m->blocks.empty()) {
      // One item a block in view; the marks say which are drawn once they are tested.
      visits.mask_at.resize(index + 1, kNoMask);
      visits.mask_at[index] = static_cast<uint32_t>(visits.masks.size());
      visits.masks.resize(visits.masks.size() + m->blocks.size());
      uint8_t* mask = visits.masks.data() + visits.mask_at[index];
      BlocksInView(*m, rows, view, mask);
      for (size_t b = 0; b < m->blocks.size(); ++b) {
        if (mask[b] == 0) continue;
        item.block = static_cast<int32_t>(b);
        item.triangles = m->blocks[b].ntris;
        triangles += item.triangles;
        items.push_back(item);
      }
      return;
    }
    for (const Triangle* t = lat->tris; t != nullptr; t = t->next) ++item.triangles;
    triangles += item.triangles;
    items.push_back(item);
  };
  DrawnWalk walk;
  RenderOptions quiet = o;  // the colour pass reports a tree too deep
  quiet.report = nullptr;
  WalkMatrices(walk, root, room, stack, &quiet, record);
  if (triangles < o.occlusion_from) {
    visits.mask_at.clear();
    visits.masks.clear();
    return;
  }
  double proj[16];
  if (view.read) {
    std::memcpy(proj, view.proj, sizeof proj);
  } else {
    float p[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    for (int i = 0; i < 16; ++i) proj[i] = p[i];
  }
  Occlusion occ;
  RunStarts starts;
  FindVisible(occ, items, proj, DepthOfLattice, &starts);
  visits.drawn.assign(visit, 0);
  visits.mask_at.resize(visit, kNoMask);
  for (const OcclusionItem& item : items) {
    if (!item.visible && item.edge == nullptr) continue;
    visits.drawn[item.index] = 1;
    if (item.block < 0) continue;
    if (item.visible) {
      visits.masks[visits.mask_at[item.index] + static_cast<size_t>(item.block)] |= kBlockDrawn;
    } else {
      // Hidden but for its triangles seen edge-on: those alone.
      std::vector<uint32_t>& extras = visits.extras[item.index];
      extras.insert(extras.end(), item.edge->begin(), item.edge->end());
    }
  }
  ReleaseOcclusion(occ);
  for (auto& [at, extras] : visits.extras) std::sort(extras.begin(), extras.end());
}

}  // namespace

void DrawLitTree(const Lattice* lat, const Shading* shading, const SceneMesh* mesh,
                 RenderOptions* options) {
  if (lat == nullptr) return;
  GLint stack = 0;
  const GLint room = StackRoom(stack);
  Visits visits;
  FindDrawn(lat, room, stack, mesh, options, visits);
  if (options != nullptr && options->phases != nullptr) PhaseDone(options->phases, "visible");
  ViewCull view;
  view.options = options;
  DrawTree(lat, room, stack, view, shading, mesh, visits);
  if (options != nullptr) options->drawn = visits.triangles;
}

void DrawLattice(const Lattice* lat, const SceneMesh* mesh, RenderOptions* options) {
  DrawLitTree(lat, nullptr, mesh, options);
}

void RenderScene(const MapData& map, const TransRot& trot, const SceneMesh* mesh,
                 RenderOptions* options) {
  Look* look = options != nullptr ? options->look : nullptr;
  BeginLook(look, map, mesh);
  PlaceCamera(trot);
  const Shading shading = FrameShading(look);
  DrawLitTree(map.root, &shading, mesh, options);
  FinishLook(look, map, trot, mesh, options);
}

void DrawScene(HDC hdc, const MapData& map, const TransRot& trot, const SceneMesh* mesh,
               RenderOptions* options) {
  RenderScene(map, trot, mesh, options);
  SwapBuffers(hdc);
}
