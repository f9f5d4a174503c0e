// The occlusion test of instance boxes against the depth of the nearest instances.
#define GL_GLEXT_PROTOTYPES 1
#include "render/occlusion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/gl_entry.h"
#include "render/gl_buffers.h"
#include "sys/memlimit.h"

namespace {

// A box is widened on every side by this share of its largest side, so that its faces lie clearly
// in front of what it holds and its outline clearly round it, far beyond the rounding of the
// vertex transform, of the snap to the rasterizer's sub-pixel grid and of depth interpolation.
constexpr double kWiden = 0.02;
// Boxes narrower than this many pixels on screen are never left out: there the widening may be
// less than the rasterizer's snap.
constexpr double kMinPixels = 4.0;
// The share of the triangles in view that may be drawn into the depth buffer as occluders.
constexpr int64_t kOccluderShare = 4;  // a quarter
// Instances tested in the first batch after the nearest ones; each batch is twice the last.
constexpr size_t kFirstBatch = 16;

// The widened box of an item's mesh or block, in its lattice's space.
void WidenedBox(const OcclusionItem& item, double* lo, double* hi) {
  const LatticeMesh& m = *item.mesh;
  const bool block = item.block >= 0 && static_cast<size_t>(item.block) < m.blocks.size();
  const float* l = block ? m.blocks[static_cast<size_t>(item.block)].lo : m.lo;
  const float* h = block ? m.blocks[static_cast<size_t>(item.block)].hi : m.hi;
  double side = 0, reach = 0;
  for (int a = 0; a < 3; ++a) {
    side = std::max(side, double{h[a]} - l[a]);
    reach = std::max({reach, std::fabs(double{l[a]}), std::fabs(double{h[a]})});
  }
  const double pad = kWiden * side + 1e-5 * reach + 1e-30;
  for (int a = 0; a < 3; ++a) {
    lo[a] = l[a] - pad;
    hi[a] = h[a] + pad;
  }
}

// Whether the item's box may be tested, and its nearest depth (NDC z) for the order.
void Classify(OcclusionItem& item, const double* proj, const GLint* viewport) {
  item.testable = false;
  item.nearz = -2;
  const LatticeMesh* m = item.mesh;
  if (m == nullptr || !m->bounded) return;
  double lo[3], hi[3];
  WidenedBox(item, lo, hi);
  double clip[16];  // projection times modelview, column-major
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += proj[k * 4 + r] * double{item.matrix[c * 4 + k]};
      clip[c * 4 + r] = sum;
    }
  double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY, zmin = INFINITY;
  bool front = true;
  for (int corner = 0; corner < 8; ++corner) {
    const double p[3] = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                         (corner & 4) ? hi[2] : lo[2]};
    double q[4];
    for (int r = 0; r < 4; ++r)
      q[r] = clip[r] * p[0] + clip[4 + r] * p[1] + clip[8 + r] * p[2] + clip[12 + r];
    // In front of the near plane with a margin; a box that reaches it is drawn.
    if (!(q[3] > 0) || !(q[2] > -q[3] * (1 - 1e-4))) front = false;
    if (!front) continue;
    const double x = q[0] / q[3], y = q[1] / q[3], z = q[2] / q[3];
    xmin = std::min(xmin, x), xmax = std::max(xmax, x);
    ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    zmin = std::min(zmin, z);
  }
  if (!front) return;
  item.nearz = zmin;
  const double wide = (xmax - xmin) * 0.5 * viewport[2], high = (ymax - ymin) * 0.5 * viewport[3];
  item.testable = wide >= kMinPixels && high >= kMinPixels && std::isfinite(zmin);
}

// The six faces of the item's widened box, as quads.
void DrawBox(const OcclusionItem& item) {
  double lo[3], hi[3];
  WidenedBox(item, lo, hi);
  float l[3], h[3];
  for (int a = 0; a < 3; ++a) {
    // Rounded outward, so that the float box holds the double one.
    l[a] = std::nextafter(static_cast<float>(lo[a]), -INFINITY);
    h[a] = std::nextafter(static_cast<float>(hi[a]), INFINITY);
  }
  static const int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                   {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  glBegin(GL_QUADS);
  for (const auto& face : kFaces)
    for (int corner : face)
      glVertex3f((corner & 1) ? h[0] : l[0], (corner & 2) ? h[1] : l[1], (corner & 4) ? h[2] : l[2]);
  glEnd();
}

// Tests the boxes of items order[from, to) that may be tested against the depth buffer, with no
// writes, and sets their `visible`; `func` is the depth function to go back to.
void QueryBoxes(Occlusion& occ, std::vector<OcclusionItem>& items, size_t from, size_t to, GLint func) {
  const size_t count = to - from;
  if (occ.queries.size() < count) {
    const size_t had = occ.queries.size();
    occ.queries.resize(count);
    occ.calls.GenQueries(static_cast<GLsizei>(count - had), occ.queries.data() + had);
  }
  glDepthMask(GL_FALSE);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(-1.0f, -4.0f);
  // Under an address-space limit the driver's queue is kept short, as the frame's triangles are
  // (render/retained.cpp): Mesa bins every query for each tile of the frame until it is drawn, and
  // the tens of thousands of block boxes of a large scene, given at once, took more than the
  // memory rule counts (the viewer under 5400 MB died in the driver on the 8x-shared
  // checkerboard's boxes).
  static const bool bounded = AddressSpaceLimited();
  constexpr int kQueriesQueued = 1024;
  int queued = 0;
  for (size_t k = from; k < to; ++k) {
    const OcclusionItem& item = items[occ.order[k]];
    if (!item.testable) continue;
    glLoadMatrixf(item.matrix);
    occ.calls.BeginQuery(GL_SAMPLES_PASSED, occ.queries[k - from]);
    DrawBox(item);
    occ.calls.EndQuery(GL_SAMPLES_PASSED);
    if (++queued == kQueriesQueued) {
      if (bounded) glFinish();
      FrameProgress();
      queued = 0;
    }
  }
  glPolygonOffset(0.0f, 0.0f);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDepthFunc(static_cast<GLenum>(func));
  glDepthMask(GL_TRUE);
  for (size_t k = from; k < to; ++k) {
    OcclusionItem& item = items[occ.order[k]];
    if (!item.testable) continue;
    GLuint samples = 1;
    occ.calls.GetQueryObjectuiv(occ.queries[k - from], GL_QUERY_RESULT, &samples);
    item.visible = samples != 0;
  }
}

// Loads the query calls once; false when the context has none.
bool Ready(Occlusion& occ) {
  if (!occ.tried) {
    occ.tried = true;
    occ.loaded = LoadOcclusionCalls(occ.calls);
  }
  return occ.loaded;
}

}  // namespace

void FindVisible(Occlusion& occ, std::vector<OcclusionItem>& items, const double* proj,
                 void (*depth)(void* context, const OcclusionItem& item), void* context) {
  for (OcclusionItem& item : items) item.visible = true;
  if (!Ready(occ) || items.size() < 2) return;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  int64_t total = 0;
  bool any = false;
  for (OcclusionItem& item : items) {
    Classify(item, proj, viewport);
    total += item.triangles;
    any = any || item.testable;
  }
  if (!any) return;  // nothing could be left out
  occ.order.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) occ.order[i] = static_cast<uint32_t>(i);
  std::stable_sort(occ.order.begin(), occ.order.end(),
                   [&items](uint32_t a, uint32_t b) { return items[a].nearz < items[b].nearz; });
  const int64_t budget = total / kOccluderShare;

  GLint func = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &func);
  glPushMatrix();
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  int64_t drawn = 0;  // triangles drawn into the depth buffer so far
  size_t pos = 0, batch = kFirstBatch;
  while (pos < items.size()) {
    const size_t end = drawn < budget ? std::min(items.size(), pos + batch) : items.size();
    if (drawn > 0) QueryBoxes(occ, items, pos, end, func);
    // What is seen of the batch is drawn into the depth buffer, while the budget lasts.
    for (size_t k = pos; k < end && drawn < budget; ++k) {
      const OcclusionItem& item = items[occ.order[k]];
      if (!item.visible || !item.occluder) continue;
      glLoadMatrixf(item.matrix);
      depth(context, item);
      drawn += item.triangles;
    }
    pos = end;
    batch *= 2;
  }
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPopMatrix();
  glClear(GL_DEPTH_BUFFER_BIT);
}

bool TestBoxes(Occlusion& occ, std::vector<OcclusionItem>& items, const double* proj) {
  for (OcclusionItem& item : items) item.visible = true;
  if (!Ready(occ)) return false;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  occ.order.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    Classify(items[i], proj, viewport);
    occ.order[i] = static_cast<uint32_t>(i);
  }
  GLint func = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &func);
  glPushMatrix();
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  QueryBoxes(occ, items, 0, items.size(), func);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPopMatrix();
  return true;
}

void ReleaseOcclusion(Occlusion& occ) {
  if (!occ.queries.empty() && occ.calls.DeleteQueries != nullptr)
    occ.calls.DeleteQueries(static_cast<GLsizei>(occ.queries.size()), occ.queries.data());
  occ = Occlusion{};
}
