// The occlusion test of instance boxes against the depth of the nearest instances.
#define GL_GLEXT_PROTOTYPES 1
#include "render/occlusion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/gl_entry.h"
#include "render/gl_buffers.h"
#include "sys/machine.h"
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

// llvmpipe finds the pixels a triangle covers from its corners snapped to a sub-pixel grid (1/256
// of a pixel), but interpolates depth on the plane of the unsnapped corners: for a triangle seen
// edge-on or nearly, whose width on screen is at most a few snaps, that plane is steep and
// ill-conditioned, and a covered pixel may get a depth far outside its corners' depths (on the
// generated maps: a triangle 47 units away, its plane 5e-4 off the ray, some 1/200 of a pixel wide
// on screen, drew a fragment at 21 units). Such a fragment may lie nearer than the box, so such
// triangles of a block left out are still drawn (and a whole lattice holding one is not left out).
// A triangle counts as seen edge-on when it may be narrower on screen than kSliver pixels: with
// the least altitude h of its lattice's triangles, the farthest distance r of the item's box from
// the camera and f pixels a radian, when its plane passes within kSliver r^2 / (h f) of the camera
// (more for a matrix that is not a similarity), and in any case within kEdgeOnFloor r (the sine of
// the angle between its plane and the ray). In an orthographic view, whose rays are parallel,
// likewise when the sine of the angle between its plane and the view's direction is within
// kSliver / (h p), p pixels a unit, and in any case within kEdgeOnFloor. Where neither the
// projection's scale nor an altitude is known, no item is left out. In a perspective view the
// lattice's least altitude and the box's farthest point are only the first, wider sieve: each
// triangle is then held to the bound of its own altitude and farthest corner (EdgeOnTest::OwnBound).
// How thin is thin enough is measured (bench/render/edge_on_probe, 31 M single triangles on this
// context): what the box test tolerates of a fragment in front of its triangle is the box's
// widening plus the polygon offset's 4 depth steps, at least 3 steps and 2 % of the triangle's
// own depth span. Strays beyond that came from triangles up to 1/25 pixel thin on screen, and
// every one of them has its plane within (1/46) r^2 / (h f) of the camera, taking r and h as the
// triangle's own farthest corner and altitude. kSliver keeps 4.6 times that; from 1/16 pixel in
// that measure the worst stray seen is about a third of what is tolerated.
constexpr double kSliver = 1.0 / 10;
constexpr double kEdgeOnFloor = 1.0 / 1024;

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

}  // namespace

void HaveQueries(Occlusion& occ, size_t count) {
  if (occ.queries.size() >= count) return;
  const size_t had = occ.queries.size();
  occ.queries.resize(count);
  occ.calls.GenQueries(static_cast<GLsizei>(count - had), occ.queries.data() + had);
}

bool ProjectBox(const double* lo, const double* hi, const float* matrix, const double* proj,
                ProjectedBox& box) {
  double clip[16];  // projection times modelview, column-major
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += proj[k * 4 + r] * double{matrix[c * 4 + k]};
      clip[c * 4 + r] = sum;
    }
  box = ProjectedBox{};
  for (int corner = 0; corner < 8; ++corner) {
    const double p[3] = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                         (corner & 4) ? hi[2] : lo[2]};
    double q[4];
    for (int r = 0; r < 4; ++r)
      q[r] = clip[r] * p[0] + clip[4 + r] * p[1] + clip[8 + r] * p[2] + clip[12 + r];
    // In front of the near plane with a margin.
    if (!(q[3] > 0) || !(q[2] > -q[3] * (1 - 1e-4))) return false;
    const double x = q[0] / q[3], y = q[1] / q[3], z = q[2] / q[3];
    box.xmin = std::min(box.xmin, x), box.xmax = std::max(box.xmax, x);
    box.ymin = std::min(box.ymin, y), box.ymax = std::max(box.ymax, y);
    box.zmin = std::min(box.zmin, z);
  }
  return true;
}

namespace {

// Whether the item's box may be tested, and its nearest depth (NDC z) for the order.
void Classify(OcclusionItem& item, const double* proj, const GLint* viewport) {
  item.testable = false;
  item.nearz = -2;
  const LatticeMesh* m = item.mesh;
  if (m == nullptr || !m->bounded) return;
  double lo[3], hi[3];
  WidenedBox(item, lo, hi);
  ProjectedBox box;
  // A box that reaches the near plane is drawn.
  if (!ProjectBox(lo, hi, item.matrix, proj, box)) return;
  item.nearz = box.zmin;
  const double wide = (box.xmax - box.xmin) * 0.5 * viewport[2];
  const double high = (box.ymax - box.ymin) * 0.5 * viewport[3];
  item.testable = wide >= kMinPixels && high >= kMinPixels && std::isfinite(box.zmin);
}

// The camera (the eye, at the origin of the modelview's space) and the view's direction in the
// lattice's space of the item, a bound on how much the matrix's linear part may change the sine of
// an angle between a plane and a ray (its condition number, at least 1) and on how much it may
// shrink a length (`shrink`, at most its least singular value). False when the matrix is not
// affine and invertible.
bool CameraInLattice(const float* m, double* eye, double& cond, double* dir, double& shrink) {
  if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1) return false;
  double a[3][3];  // a[r][c]
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = m[c * 4 + r];
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (!std::isfinite(det) || det == 0) return false;
  double inv[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inv[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
    }
  for (int r = 0; r < 3; ++r)
    eye[r] = -(inv[r][0] * m[12] + inv[r][1] * m[13] + inv[r][2] * m[14]);
  // The view's direction (the eye's -z) in the lattice's space, as a unit vector.
  const double len = std::sqrt(inv[0][2] * inv[0][2] + inv[1][2] * inv[1][2] + inv[2][2] * inv[2][2]);
  for (int r = 0; r < 3; ++r) dir[r] = -inv[r][2] / len;
  // The Gram matrix's eigenvalues bound the squared singular values (Gershgorin discs); where the
  // discs reach zero, the product of the Frobenius norms of the matrix and its inverse.
  double lmax = 0, lmin = INFINITY, fa = 0, fi = 0;
  for (int i = 0; i < 3; ++i) {
    double diag = 0, off = 0;
    for (int j = 0; j < 3; ++j) {
      double g = 0;
      for (int k = 0; k < 3; ++k) g += a[k][i] * a[k][j];
      if (i == j) diag = g; else off += std::fabs(g);
      fa += a[i][j] * a[i][j];
      fi += inv[i][j] * inv[i][j];
    }
    lmax = std::max(lmax, diag + off);
    lmin = std::min(lmin, diag - off);
  }
  cond = lmin > 0 ? std::sqrt(lmax / lmin) : std::sqrt(fa * fi);
  cond = std::max(cond, 1.0);
  // The least the linear part shrinks a length by: at least 1 / |inverse| (Frobenius).
  shrink = 1 / std::sqrt(fi);
  return std::isfinite(cond) && std::isfinite(eye[0]) && std::isfinite(eye[1]) &&
         std::isfinite(eye[2]) && std::isfinite(dir[0]) && std::isfinite(dir[1]) &&
         std::isfinite(dir[2]) && shrink > 0 && std::isfinite(shrink);
}

// For one item, what tells whether a triangle may be seen edge-on: in a perspective view the
// camera in the lattice's space and the least distance from it a plane must keep; in an
// orthographic one the view's direction there and the least sine a plane must keep to it.
struct EdgeOnTest {
  bool known = false;  // false: the camera could not be had; the item is not left out
  bool ortho = false;
  double eye[3] = {0, 0, 0};  // the camera, or in an orthographic view the direction
  double limit = 0;
  // Of a perspective view: pixels a radian (`scale`), the matrix's condition, and the reach of the
  // coordinates (for the rounding floor), for bounds of each triangle's own (OwnBound).
  double scale = 0, cond = 1, reach = 0, farthest = 0;

  // `pixels`: pixels a radian at the centre of a perspective view, or with `ortho` pixels a unit
  // of eye space; 0 when not known.
  EdgeOnTest(const OcclusionItem& item, double pixels, bool in_ortho) : ortho(in_ortho) {
    const LatticeMesh& m = *item.mesh;
    double shrink = 1, dir[3];
    if (!CameraInLattice(item.matrix, eye, cond, dir, shrink)) return;
    const double least = m.least_height;
    if (!(pixels > 0) || !(least > 0)) return;
    if (ortho) {
      std::memcpy(eye, dir, sizeof eye);
      limit = std::max(kEdgeOnFloor, kSliver / (least * shrink * pixels)) * cond * cond + 1e-5;
      known = std::isfinite(limit);
      return;
    }
    const bool block = item.block >= 0 && static_cast<size_t>(item.block) < m.blocks.size();
    const float* l = block ? m.blocks[static_cast<size_t>(item.block)].lo : m.lo;
    const float* h = block ? m.blocks[static_cast<size_t>(item.block)].hi : m.hi;
    // The farthest any of its points can be from the camera, in the lattice's space; a floor for
    // the rounding of float offsets and normals far from the origin.
    double far2 = 0;
    for (int a = 0; a < 3; ++a) {
      const double d = std::max(std::fabs(eye[a] - l[a]), std::fabs(eye[a] - h[a]));
      far2 += d * d;
      reach = std::max({reach, std::fabs(eye[a]), std::fabs(double{l[a]}), std::fabs(double{h[a]})});
    }
    farthest = std::sqrt(far2);
    limit = std::max(kEdgeOnFloor * cond * farthest, kSliver * far2 * cond * cond / (least * pixels));
    limit += 1e-5 * reach;
    known = std::isfinite(limit);
    scale = pixels;
  }

  // The bound of one triangle taken on its own, of least altitude h, and whose farthest point
  // lies `r` from this camera, in place of the item's: for every camera within `slack` of this
  // one, the plane of a triangle it may see edge-on passes within the bound of this camera.
  double OwnBound(double h, double r, double slack) const {
    r += slack;
    if (!(h > 0) || !std::isfinite(r)) return INFINITY;
    return std::max(kEdgeOnFloor * cond * r, kSliver * r * r * cond * cond / (h * scale)) +
           1e-5 * (reach + slack) + slack;
  }

  // OwnBound of the triangle of corners v.
  double OwnBound(const float* v, double slack) const {
    double r2 = 0;
    for (int k = 0; k < 3; ++k) {
      double d2 = 0;
      for (int a = 0; a < 3; ++a) d2 += (double{v[3 * k + a]} - eye[a]) * (double{v[3 * k + a]} - eye[a]);
      r2 = std::max(r2, d2);
    }
    return OwnBound(LeastAltitude(v), std::sqrt(r2), slack);
  }

  // Whether the plane of unit normal n through a point p (offset = n . p) passes within `bound`
  // of the camera, or in an orthographic view within a sine of `bound` of the view's direction;
  // true for a degenerate triangle, whose normal is not a unit vector.
  bool Near(const float* n, double offset, double bound) const {
    const double n2 = double{n[0]} * n[0] + double{n[1]} * n[1] + double{n[2]} * n[2];
    if (!(n2 > 0.5)) return true;
    const double dot = double{n[0]} * eye[0] + double{n[1]} * eye[1] + double{n[2]} * eye[2];
    const double dist = ortho ? dot / std::sqrt(n2) : dot - offset;
    return !(std::fabs(dist) >= bound);
  }

  // Whether `list`, made for this item, holds every triangle this camera may see edge-on: a plane
  // within `limit` of this camera lies within `limit` plus their distance of the list's (and a
  // sine to this direction, within it plus the directions' distance of the list's).
  bool Within(const EdgeOnList& list) const {
    if (!(list.limit >= 0) || list.ortho != ortho) return false;
    double d2 = 0;
    for (int a = 0; a < 3; ++a) d2 += (eye[a] - list.eye[a]) * (eye[a] - list.eye[a]);
    if (list.own)
      return !ortho && scale >= list.pixels && cond <= list.cond && std::sqrt(d2) <= list.slack;
    return std::sqrt(d2) + limit <= list.limit;
  }
};

// A list is made for a bound this many times the camera's own, so that it serves the next frames
// while the camera moves by less than the difference (and every frame that only turns it).
constexpr double kEdgeOnReach = 1.25;
// Triangles to scan for each work thread a test uses.
constexpr int64_t kScanShare = 262144;
// An item whose edge-on triangles are more than this share of it is drawn whole.
constexpr size_t kEdgeOnShare = 4;  // a quarter

double OffsetOf(const float* n, const float* v) {
  return double{n[0]} * v[0] + double{n[1]} * v[1] + double{n[2]} * v[2];
}

uint64_t EdgeOnKey(const OcclusionItem& item) {
  return (uint64_t{item.index} << 32) | static_cast<uint32_t>(item.block + 1);
}

// Starts `list` anew for `item` under `edge`.
void StartList(EdgeOnList& list, const OcclusionItem& item, const EdgeOnTest& edge) {
  list.mesh = item.mesh;
  list.block = item.block;
  std::memcpy(list.eye, edge.eye, sizeof list.eye);
  list.ortho = edge.ortho;
  list.limit = edge.limit * kEdgeOnReach;
  list.own = false;
  list.tris.clear();
}

// Fills `list` with the triangles of a compact copy's item whose plane passes within its bound of
// the camera: from its corners, or its plane offsets once the corners are dropped, and its
// normals. False when that cannot be told.
bool ListCompact(const OcclusionItem& item, const EdgeOnTest& edge, EdgeOnList& list) {
  const LatticeMesh& m = *item.mesh;
  const bool corners = m.corners != nullptr;
  const double bound = list.limit;
  // With the corners at hand (in a perspective view), each triangle is held to its own bound: it
  // serves cameras within the list's slack of this one.
  const bool thickness = static_cast<int64_t>(m.thickness.size()) >= m.ntris;
  list.own = (corners || thickness) && !edge.ortho && edge.scale > 0;
  if (list.own) {
    list.slack = list.limit - edge.limit;
    list.pixels = edge.scale;
    list.cond = edge.cond;
  }
  auto scan = [&](int64_t first, int64_t count) {
    if (!corners && static_cast<int64_t>(m.offsets.size()) < first + count) return false;
    for (int64_t t = first; t < first + count; ++t) {
      const float* n = m.normals + 3 * t;
      const double offset = corners ? OffsetOf(n, m.corners + 9 * t) : m.offsets[static_cast<size_t>(t)];
      if (!edge.Near(n, offset, bound)) continue;  // the item's bound holds its every triangle's
      if (list.own) {
        // Without its corners, its altitude from its class and its farthest point the item's.
        const double own = corners ? edge.OwnBound(m.corners + 9 * t, list.slack)
                                   : edge.OwnBound(m.least_height * std::exp2(m.thickness[static_cast<size_t>(t)] / 4.0),
                                                   edge.farthest, list.slack);
        if (!edge.Near(n, offset, own)) continue;
      }
      list.tris.push_back(static_cast<uint32_t>(t));
    }
    return true;
  };
  if (item.block < 0 || static_cast<size_t>(item.block) >= m.blocks.size()) return scan(0, m.ntris);
  const MeshBlock& b = m.blocks[static_cast<size_t>(item.block)];
  for (uint32_t k = 0; k < b.nruns; ++k) {
    const MeshRun& run = m.runs[m.by_block[b.first_run + k]];
    if (!scan(run.first, run.count)) return false;
  }
  return true;
}

// The item's answer from its list: hidden but for the triangles listed; drawn whole when there are
// many, or when it is a whole lattice with any (its draw is not cut into ranges).
void Apply(OcclusionItem& item, const EdgeOnList& list) {
  item.edge = nullptr;
  if (list.tris.empty()) return;
  const LatticeMesh& m = *item.mesh;
  if (item.block < 0 || static_cast<size_t>(item.block) >= m.blocks.size() ||
      kEdgeOnShare * list.tris.size() > m.blocks[static_cast<size_t>(item.block)].ntris) {
    item.visible = true;
    return;
  }
  item.edge = &list.tris;
}

// The lists of items `todo` of the records form (positions in `items`, increasing): their
// lattices' lists are walked once for every instance, whatever the number of its blocks hidden.
void ListRecords(Occlusion& occ, std::vector<OcclusionItem>& items, const std::vector<uint32_t>& todo,
                 double pixels, bool ortho) {
  size_t k = 0;
  while (k < todo.size()) {
    // One instance: consecutive items of one mesh under one matrix (the walk gives its blocks so).
    const OcclusionItem& head = items[todo[k]];
    size_t end = k + 1;
    while (end < todo.size() && items[todo[end]].mesh == head.mesh &&
           std::memcmp(items[todo[end]].matrix, head.matrix, sizeof head.matrix) == 0)
      ++end;
    const LatticeMesh& m = *head.mesh;
    std::vector<EdgeOnTest> tests;
    std::vector<EdgeOnList*> lists;
    tests.reserve(end - k);
    lists.reserve(end - k);
    std::vector<int32_t> slot(m.blocks.size(), -1);  // the block's item among them
    int32_t whole = -1;
    for (size_t j = k; j < end; ++j) {
      const OcclusionItem& item = items[todo[j]];
      const bool block = item.block >= 0 && static_cast<size_t>(item.block) < m.blocks.size();
      int32_t& at = block ? slot[static_cast<size_t>(item.block)] : whole;
      if (at >= 0 || (!block && j > k) || (block && whole >= 0)) {
        end = j;  // the same lattice drawn twice in place: its second visit in a walk of its own
        break;
      }
      at = static_cast<int32_t>(j - k);
      tests.emplace_back(item, pixels, ortho);
      EdgeOnList& list = occ.edge_on[EdgeOnKey(item)];
      StartList(list, item, tests.back());
      lists.push_back(&list);
    }
    if (m.lat == nullptr) {
      for (size_t j = k; j < end; ++j) items[todo[j]].visible = true;
      k = end;
      continue;
    }
    size_t run = 0;
    int64_t index = 0;
    for (const Triangle* t = m.lat->tris; t != nullptr; t = t->next, ++index) {
      int32_t s = whole;
      if (s < 0) {
        while (run < m.runs.size() && index >= int64_t{m.runs[run].first} + m.runs[run].count) ++run;
        if (run == m.runs.size()) break;
        if (index < int64_t{m.runs[run].first}) continue;
        s = slot[m.runs[run].block];
      }
      if (s < 0) continue;
      EdgeOnList& list = *lists[static_cast<size_t>(s)];
      if (tests[static_cast<size_t>(s)].Near(t->n[0], OffsetOf(t->n[0], t->v[0]), list.limit))
        list.tris.push_back(static_cast<uint32_t>(index));
    }
    for (size_t j = k; j < end; ++j) Apply(items[todo[j]], *lists[j - k]);
    k = end;
  }
}

}  // namespace

void FindEdgeOn(Occlusion& occ, std::vector<OcclusionItem>& items, std::vector<uint32_t>& which,
                const double* proj) {
  // Pixels a radian at the centre of a perspective view (where they are fewest).
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // In an orthographic view, pixels a unit of eye space.
  double pixels = 0;
  const bool ortho = proj[3] == 0 && proj[7] == 0 && proj[11] == 0 && proj[15] == 1;
  if ((proj[3] == 0 && proj[7] == 0 && proj[11] == -1 && proj[15] == 0) || ortho)
    pixels = std::min(std::fabs(proj[0]) * viewport[2], std::fabs(proj[5]) * viewport[3]) / 2;
  if (!std::isfinite(pixels)) pixels = 0;
  std::sort(which.begin(), which.end());  // an instance's blocks together, for the records form
  std::vector<uint32_t> todo;
  // The compact items whose lists are made anew: scanned on the work threads, each list by one.
  struct Scan {
    uint32_t at;
    EdgeOnList* list;
    EdgeOnTest edge;
    bool ok;
  };
  std::vector<Scan> scans;
  int64_t scanned = 0;
  for (uint32_t at : which) {
    OcclusionItem& item = items[at];
    item.visible = false;
    item.edge = nullptr;
    const EdgeOnTest edge(item, pixels, ortho);
    if (!edge.known) {
      item.visible = true;
      continue;
    }
    EdgeOnList& list = occ.edge_on[EdgeOnKey(item)];
    if (list.mesh == item.mesh && list.block == item.block && edge.Within(list)) {
      Apply(item, list);
      continue;
    }
    if (item.mesh->normals == nullptr) {
      todo.push_back(at);
      continue;
    }
    StartList(list, item, edge);
    scans.push_back(Scan{at, &list, edge, false});
    const bool block = item.block >= 0 && static_cast<size_t>(item.block) < item.mesh->blocks.size();
    scanned += block ? item.mesh->blocks[static_cast<size_t>(item.block)].ntris : item.mesh->ntris;
  }
  const int32_t threads = static_cast<int32_t>(std::min<int64_t>(WorkThreads(), 1 + scanned / kScanShare));
  ShareOut(scans.size(), threads, [&](std::size_t i, int32_t) {
    Scan& scan = scans[i];
    scan.ok = ListCompact(items[scan.at], scan.edge, *scan.list);
  });
  for (const Scan& scan : scans) {
    OcclusionItem& item = items[scan.at];
    if (!scan.ok) {
      scan.list->limit = -1;
      item.visible = true;
      continue;
    }
    Apply(item, *scan.list);
  }
  if (!todo.empty()) ListRecords(occ, items, todo, pixels, ortho);
}

namespace {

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
void QueryBoxes(Occlusion& occ, std::vector<OcclusionItem>& items, size_t from, size_t to, GLint func,
                const double* proj) {
  HaveQueries(occ, to - from);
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
    item.edge = nullptr;
    if (!item.visible) occ.hidden.push_back(occ.order[k]);
  }
  // Behind at every pixel, and left out but for the triangles whose fragments may stray nearer
  // than its box.
  FindEdgeOn(occ, items, occ.hidden, proj);
  occ.hidden.clear();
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
  for (OcclusionItem& item : items) item.visible = true, item.edge = nullptr;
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
    if (drawn > 0) QueryBoxes(occ, items, pos, end, func, proj);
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
  for (OcclusionItem& item : items) item.visible = true, item.edge = nullptr;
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
  QueryBoxes(occ, items, 0, items.size(), func, proj);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPopMatrix();
  return true;
}

void ReleaseOcclusion(Occlusion& occ) {
  if (!occ.queries.empty() && occ.calls.DeleteQueries != nullptr)
    occ.calls.DeleteQueries(static_cast<GLsizei>(occ.queries.size()), occ.queries.data());
  occ = Occlusion{};
}
