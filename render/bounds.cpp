// The drawn scene's boxes in world space, the view frustum test and the framing of the scene.
#include "render/bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "geom/affine.h"
#include "geom/budget.h"
#include "geom/mesh.h"
#include "geom/place.h"
#include "geom/vec.h"
#include "render/projection.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// OpenGL places corners with float matrices; a box widened by this share of its coordinates'
// size holds them too.
constexpr double kSlack = 1e-5;

// A framed scene fills this share of the view's width or height at most.
constexpr double kFill = 0.9;

// Calls visit(instance) for every instance drawn from `root`, in drawing order, placed in world
// space and with its mesh box from `cache`. A visit that returns false ends the walk.
template <typename Visit>
void WalkPlaced(const Lattice* root, BoxCache& cache, Visit visit) {
  WalkOptions options;
  options.boxes = &cache;
  WalkDrawn(root, options, visit);
}

// The eight corners of the non-empty `box` placed by `m`.
void Corners(const WorldBox& box, const Affine& m, double out[8][3]) {
  for (int c = 0; c < 8; ++c) {
    const double p[3] = {(c & 1) ? box.hi[0] : box.lo[0], (c & 2) ? box.hi[1] : box.lo[1],
                         (c & 4) ? box.hi[2] : box.lo[2]};
    ApplyPoint(m, p, out[c]);
  }
}

// The box around `local` placed by `m`, widened by kSlack and rounded outwards to float; empty
// when a placed corner is not a number.
WorldBox PlacedBox(const WorldBox& local, const Affine& m) {
  if (IsEmpty(local)) return kEmptyBox;
  double corners[8][3];
  Corners(local, m, corners);
  double lo[3] = {kInf, kInf, kInf}, hi[3] = {-kInf, -kInf, -kInf}, size = 0;
  for (const auto& p : corners) {
    for (int i = 0; i < 3; ++i) {
      if (std::isnan(p[i])) return kEmptyBox;
      lo[i] = std::min(lo[i], p[i]);
      hi[i] = std::max(hi[i], p[i]);
      size = std::max(size, std::fabs(p[i]));
    }
  }
  WorldBox box;
  for (int i = 0; i < 3; ++i) {
    const float flo = static_cast<float>(lo[i] - kSlack * size);
    const float fhi = static_cast<float>(hi[i] + kSlack * size);
    box.lo[i] = std::nextafter(flo, -std::numeric_limits<float>::infinity());
    box.hi[i] = std::nextafter(fhi, std::numeric_limits<float>::infinity());
  }
  return box;
}

void Grow(WorldBox& into, const WorldBox& box) {
  if (IsEmpty(box)) return;
  if (IsEmpty(into)) {
    into = box;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    into.lo[i] = std::min(into.lo[i], box.lo[i]);
    into.hi[i] = std::max(into.hi[i], box.hi[i]);
  }
}

// The camera's turn, Rx · Ry · Rz as the renderer multiplies them.
Affine CameraTurn(const TransRot& trot) {
  const Affine rx = Turn({0, Degrees(trot.rx)});
  const Affine ry = Turn({1, Degrees(trot.ry)});
  return Mul(Mul(rx, ry), Turn({2, Degrees(trot.rz)}));
}

// World to eye space: the camera's turn after the shift by its negated position.
Affine CameraView(const TransRot& trot) {
  Affine shift = kIdentity;
  shift.m[0][3] = -trot.x;
  shift.m[1][3] = -trot.y;
  shift.m[2][3] = -trot.z;
  return Mul(CameraTurn(trot), shift);
}

// The tangents of the half field of view, across (x) and up (y).
void HalfView(int width, int height, double& tx, double& ty) {
  ty = std::tan(kFieldOfView / 2 * (3.14159265358979323846 / 180.0));
  tx = ty * ProjectionAspect(width, height);
}

// The view frustum in eye space: a point e is inside when a·e + d >= 0 for every plane.
struct Frustum {
  double plane[6][4];
};

Frustum ViewFrustum(int width, int height) {
  double tx = 0, ty = 0;
  HalfView(width, height, tx, ty);
  return {{{0, 0, -1, -kNearPlane},
           {0, 0, 1, kFarPlane},
           {-1, 0, -tx, 0},
           {1, 0, -tx, 0},
           {0, -1, -ty, 0},
           {0, 1, -ty, 0}}};
}

double Side(const double* plane, const double* e) {
  return plane[0] * e[0] + plane[1] * e[1] + plane[2] * e[2] + plane[3];
}

enum Cut { kOutside, kCrossing, kInside };

// Where eight eye-space corners of a box lie: all beyond one plane, all inside, or neither (the
// box may then still miss the frustum).
Cut Classify(const double corners[8][3], const Frustum& f) {
  bool inside = true;
  for (const auto& plane : f.plane) {
    int in = 0;
    for (int c = 0; c < 8; ++c) in += Side(plane, corners[c]) >= 0;
    if (in == 0) return kOutside;
    inside = inside && in == 8;
  }
  return inside ? kInside : kCrossing;
}

// Whether some of the eye-space triangle is left once it is clipped by every plane.
bool TriangleInView(const double tri[3][3], const Frustum& f) {
  // Each plane adds at most one corner to the polygon.
  double poly[9][3], cut[9][3];
  int n = 3;
  std::copy(&tri[0][0], &tri[0][0] + 9, &poly[0][0]);
  for (const auto& plane : f.plane) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const double* a = poly[i];
      const double* b = poly[(i + 1) % n];
      const double da = Side(plane, a), db = Side(plane, b);
      if (da >= 0) std::copy(a, a + 3, cut[m++]);
      if ((da >= 0) != (db >= 0)) {
        const double t = da / (da - db);
        for (int k = 0; k < 3; ++k) cut[m][k] = a[k] + (b[k] - a[k]) * t;
        ++m;
      }
    }
    if (m == 0) return false;
    n = m;
    std::copy(&cut[0][0], &cut[0][0] + 3 * n, &poly[0][0]);
  }
  return true;
}

// Whether the finite triangle with corners v[0], v[1], v[2] (3 floats each), placed into eye
// space by `eye`, is in the frustum.
bool CornersInView(const float* const v[3], const Affine& eye, const Frustum& f) {
  if (!Finite3(v[0]) || !Finite3(v[1]) || !Finite3(v[2])) return false;
  double tri[3][3];
  for (int i = 0; i < 3; ++i) {
    const double p[3] = {v[i][0], v[i][1], v[i][2]};
    ApplyPoint(eye, p, tri[i]);
  }
  return TriangleInView(tri, f);
}

// Whether some finite triangle of `lat`, placed into eye space by `eye`, is in the frustum.
bool TrianglesInView(const Lattice* lat, const SceneMesh* mesh, const Affine& eye,
                     const Frustum& f) {
  const LatticeMesh* m = mesh != nullptr ? MeshOf(*mesh, lat) : nullptr;
  if (lat->tris == nullptr && m != nullptr && m->corners != nullptr) {
    for (int64_t i = 0; i < m->ntris; ++i) {
      const float* v = m->corners + 9 * i;
      const float* const corners[3] = {v, v + 3, v + 6};
      if (CornersInView(corners, eye, f)) return true;
    }
    return false;
  }
  std::vector<Triangle> copy;
  for (const Triangle* t = TrianglesOf(lat, copy); t != nullptr; t = t->next) {
    const float* const corners[3] = {t->v[0], t->v[1], t->v[2]};
    if (CornersInView(corners, eye, f)) return true;
  }
  return false;
}

// The widening of the view for ChooseInView, as a share of the magnitudes that place a point: far
// above float rounding through the matrices, however deep.
constexpr double kChoicePad = 1e-3;

// Turns of at most this many degrees are made by OpenGL and by Turn within a small share of the
// widening; past it the float angle's rounding alone may move a point further.
constexpr double kTurnBound = 1e4;

bool TurnKnown(float degrees) { return std::fabs(degrees) <= kTurnBound; }

// Whether every point of the box lo/hi, placed into eye space by `eye`, lies beyond one plane of
// `f` by more than `margin` (in units of the distance to it). NaN is never beyond.
bool BeyondOnePlane(const double* lo, const double* hi, const Affine& eye, const Frustum& f,
                    double margin) {
  double corners[8][3];
  for (int c = 0; c < 8; ++c) {
    const double p[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
    ApplyPoint(eye, p, corners[c]);
  }
  for (const auto& plane : f.plane) {
    const double away =
        -margin * std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    int beyond = 0;
    for (const auto& e : corners) beyond += Side(plane, e) < away;
    if (beyond == 8) return true;
  }
  return false;
}

}  // namespace

ViewChoice ChooseInView(const Lattice* root, const TransRot& trot, int width, int height) {
  ViewChoice choice;
  if (!TurnKnown(Degrees(trot.rx)) || !TurnKnown(Degrees(trot.ry)) ||
      !TurnKnown(Degrees(trot.rz))) {
    choice.all = true;
    return choice;
  }
  const Affine view = CameraView(trot);
  const Frustum f = ViewFrustum(width, height);
  const double camera = std::fabs(double{trot.x}) + std::fabs(double{trot.y}) + std::fabs(double{trot.z});
  struct Reach {
    bool known = false;
    double lo[3], hi[3], size = 0;
  };
  std::unordered_map<const Lattice*, Reach> reaches;
  WalkOptions options;
  WalkDrawn(root, options, [&](const DrawnInstance& in) {
    if (choice.shown.count(in.lat) != 0) return;
    auto [at, first] = reaches.try_emplace(in.lat);
    Reach& r = at->second;
    if (first) r.known = PointReach(in.lat, r.lo, r.hi, r.size);
    // OpenGL rounds through every matrix from the camera down: its error grows with all that went
    // into them.
    double scale = 1 + camera + std::sqrt(3.0) * r.size;
    bool known = r.known;
    for (int64_t d = 0; d < in.depth && known; ++d) {
      const Placement p = PlacementOf(*in.path[d]);
      for (int k = 0; k < 3; ++k) scale += std::fabs(double{p.pos[k]});
      for (const AxisTurn& t : p.turns) known = known && TurnKnown(t.degrees);
    }
    if (!known || !BeyondOnePlane(r.lo, r.hi, Mul(view, in.world), f, kChoicePad * scale))
      choice.shown.insert(in.lat);
  });
  for (const auto& [lat, r] : reaches) {
    if (choice.shown.count(lat) == 0 && CountMeshTriangles(lat) > 0) {
      choice.left_drawn = true;
      break;
    }
  }
  return choice;
}

std::vector<WorldBox> InstanceBounds(const Lattice* root, const SceneMesh* mesh) {
  std::vector<WorldBox> boxes;
  BoxCache cache{mesh, {}};
  WalkPlaced(root, cache, [&](const DrawnInstance& in) {
    boxes.push_back(PlacedBox(*in.box, in.world));
  });
  return boxes;
}

WorldBox SceneBounds(const Lattice* root, const SceneMesh* mesh) {
  WorldBox all = kEmptyBox;
  BoxCache cache{mesh, {}};
  WalkPlaced(root, cache, [&](const DrawnInstance& in) { Grow(all, PlacedBox(*in.box, in.world)); });
  return all;
}

bool BoxInView(const WorldBox& box, const TransRot& trot, int width, int height) {
  if (IsEmpty(box)) return false;
  double corners[8][3];
  Corners(box, CameraView(trot), corners);
  return Classify(corners, ViewFrustum(width, height)) != kOutside;
}

bool SceneInView(const Lattice* root, const TransRot& trot, int width, int height,
                 const SceneMesh* mesh) {
  const Affine view = CameraView(trot);
  const Frustum f = ViewFrustum(width, height);
  BoxCache cache{mesh, {}};
  bool seen = false;
  WalkPlaced(root, cache, [&](const DrawnInstance& in) {
    const WorldBox& local = *in.box;
    if (IsEmpty(local)) return true;
    const Affine eye = Mul(view, in.world);
    double corners[8][3];
    Corners(local, eye, corners);
    switch (Classify(corners, f)) {
      case kOutside: return true;
      case kInside: seen = true; return false;
      case kCrossing: seen = TrianglesInView(in.lat, mesh, eye, f); return !seen;
    }
    return true;
  });
  return seen;
}

bool FrameScene(const Lattice* root, int width, int height, TransRot& trot, const SceneMesh* mesh,
                const char** why) {
  const Affine turn = CameraTurn(trot);
  BoxCache cache{mesh, {}};
  // The boxes' corners turned into the camera's axes, once for their spread across the view and
  // once for the distance that fits them all around its middle.
  auto each_corner = [&](auto use) {
    WalkPlaced(root, cache, [&](const DrawnInstance& in) {
      const WorldBox& local = *in.box;
      if (IsEmpty(local)) return;
      double corners[8][3];
      Corners(local, Mul(turn, in.world), corners);
      for (const auto& q : corners) use(q);
    });
  };
  double lo[2] = {kInf, kInf}, hi[2] = {-kInf, -kInf};
  each_corner([&](const double* q) {
    for (int i = 0; i < 2; ++i) {
      lo[i] = std::min(lo[i], q[i]);
      hi[i] = std::max(hi[i], q[i]);
    }
  });
  if (!(lo[0] <= hi[0] && lo[1] <= hi[1])) {
    if (why != nullptr) *why = "no lattice it draws has a finite place";
    return false;
  }
  const double cx = lo[0] + (hi[0] - lo[0]) / 2, cy = lo[1] + (hi[1] - lo[1]) / 2;
  double tx = 0, ty = 0;
  HalfView(width, height, tx, ty);
  tx *= kFill;
  ty *= kFill;
  // In the camera's axes it looks down -z: a corner q is in view from (cx, cy, cz) when
  // cz - q.z reaches past the near plane and past its offsets across the view over the tangents.
  double cz = -kInf, nearest = -kInf;
  each_corner([&](const double* q) {
    const double reach =
        std::max({std::fabs(q[0] - cx) / tx, std::fabs(q[1] - cy) / ty, kNearPlane / kFill});
    cz = std::max(cz, q[2] + reach);
    nearest = std::max(nearest, q[2]);
  });
  // From so far back all of it would lie past the far plane, a blank view: the nearest of it is
  // brought within the far plane's reach instead, where the middle of the scene shows.
  const bool whole = cz - nearest < kFarPlane;
  if (!whole) cz = nearest + kFarPlane * kFill;
  // Back from the camera's axes to the world's: the transpose of the turn.
  const double c[3] = {cx, cy, cz};
  float place[3];
  for (int i = 0; i < 3; ++i) {
    const double p = turn.m[0][i] * c[0] + turn.m[1][i] * c[1] + turn.m[2][i] * c[2];
    place[i] = static_cast<float>(p);
    if (!std::isfinite(place[i])) {
      if (why != nullptr) *why = "the camera that frames it would stand beyond float range";
      return false;
    }
  }
  if (!whole && why != nullptr)
    *why = "it is wider than the view reaches at its far plane";
  trot.x = place[0];
  trot.y = place[1];
  trot.z = place[2];
  return true;
}
