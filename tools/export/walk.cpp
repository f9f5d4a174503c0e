// The scene walk the export's writers are fed by, and the choice of the faces it writes.
#include "tools/export/walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "geom/place.h"
#include "geom/vec.h"
#include "geom/walk.h"
#include "tools/export/batch.h"

namespace {

// What an instance needs of its lattice, worked out once however often it is drawn.
struct Source {
  const LatticeMesh* mesh = nullptr;  // the lattice's mesh, when the scene mesh made one
  bool mirrored = false;
  int64_t ngood = 0;  // triangles whose corners and normal are finite
  // The others, as Keep counts them wherever every corner lands finite.
  int64_t nonfinite = 0;
  int64_t skipped = 0;
  int64_t overflowed = 0;
  bool box = false;   // lo and hi hold the box of the finite corners
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
};

// One triangle as the export reads it: its corners and its first normal, the only parts of the
// mesher's that it writes.
struct Tri {
  const float* v[3];
  const float* n;
};

// Calls use(tri) for each triangle of `lat` in list order: from its compact copy in `mesh`, or
// from its list where the scene mesh keeps records (or has no mesh of it).
template <typename Use>
void EachTriangle(const Lattice* lat, const LatticeMesh* mesh, Use use) {
  if (mesh != nullptr && mesh->normals != nullptr) {
    if (mesh->corners == nullptr) return;  // dropped into a vertex buffer
    for (int64_t i = 0; i < mesh->ntris; ++i) {
      const float* c = mesh->corners + 9 * i;
      use(Tri{{c, c + 3, c + 6}, mesh->normals + 3 * i});
    }
    return;
  }
  for (const Triangle* t = lat->tris; t != nullptr; t = t->next)
    use(Tri{{t->v[0], t->v[1], t->v[2]}, t->n[0]});
}

bool Overflowed(const Tri& t);

Source MakeSource(const Lattice* lat, const LatticeMesh* mesh) {
  Source s;
  s.mesh = mesh;
  s.mirrored = Mirrored(*lat);
  EachTriangle(lat, mesh, [&s](const Tri& t) {
    if (!Finite3(t.v[0]) || !Finite3(t.v[1]) || !Finite3(t.v[2])) {
      ++s.nonfinite;
      return;
    }
    if (Finite3(t.n)) ++s.ngood;
    else ++(Overflowed(t) ? s.overflowed : s.skipped);
    for (const float* v : t.v) {
      for (int i = 0; i < 3; ++i) {
        s.lo[i] = s.box ? std::min(s.lo[i], v[i]) : v[i];
        s.hi[i] = s.box ? std::max(s.hi[i], v[i]) : v[i];
      }
      s.box = true;
    }
  });
  return s;
}

Face Outward(const Tri& t, bool mirrored) {
  // The mesher's corners run clockwise about its own normal. Unmirrored, that normal points out
  // of the solid, so the corners are turned round; a mirror turns the normal into the solid while
  // the corners then run counter-clockwise seen from outside, so the normal is turned instead.
  const int second = mirrored ? 1 : 2;
  Face f;
  std::memcpy(f.v[0], t.v[0], sizeof f.v[0]);
  std::memcpy(f.v[1], t.v[second], sizeof f.v[1]);
  std::memcpy(f.v[2], t.v[3 - second], sizeof f.v[2]);
  for (int i = 0; i < 3; ++i) f.n[i] = mirrored ? -t.n[i] : t.n[i];
  return f;
}

// Whether `m` takes every point of the lattice's box to a finite float, so that no corner needs
// testing on its own. An affine map takes its extremes at the box's corners; half the float range
// leaves room for the rounding of the points between them.
bool BoxLandsFinite(const Source& s, const Affine& m) {
  if (!s.box) return true;
  constexpr float kHalf = std::numeric_limits<float>::max() / 2;
  for (int c = 0; c < 8; ++c) {
    const float p[3] = {(c & 1) ? s.hi[0] : s.lo[0], (c & 2) ? s.hi[1] : s.lo[1],
                        (c & 4) ? s.hi[2] : s.lo[2]};
    for (float q : Apply(m, p, true)) {
      if (!(std::fabs(q) <= kHalf)) return false;
    }
  }
  return true;
}

// Whether the mesher's normal of `t` came out NaN because its cross product passed float range,
// rather than because it was zero (no area, or too small an area for a float): the mesher's edges
// are rounded to float and crossed in double.
bool Overflowed(const Tri& t) {
  float a[3];
  float b[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = static_cast<float>(double{t.v[1][k]} - t.v[0][k]);
    b[k] = static_cast<float>(double{t.v[2][k]} - t.v[0][k]);
  }
  if (!Finite3(a) || !Finite3(b)) return true;
  for (int i = 0; i < 3; ++i) {
    const int p = (i + 1) % 3;
    const int q = (i + 2) % 3;
    if (std::isinf(static_cast<float>(double{b[p]} * a[q] - double{b[q]} * a[p]))) return true;
  }
  return false;
}

// The faces of `lat` that can be written placed by `m`; the others are counted in `counts`.
// `safe`: BoxLandsFinite(s, m).
void Keep(const Lattice* lat, const Source& s, const Affine& m, bool safe, std::vector<Face>& kept,
          ExportCounts& counts) {
  kept.clear();
  EachTriangle(lat, s.mesh, [&](const Tri& t) {
    const Face f = Outward(t, s.mirrored);
    bool finite = true;
    for (const float* v : f.v) finite = finite && Finite3(safe ? v : Apply(m, v, true).data());
    if (!finite) {
      ++counts.nonfinite;
    } else if (!Finite3(f.n)) {
      // A NaN normal shows nothing and would upset importers.
      ++(Overflowed(t) ? counts.overflowed : counts.skipped);
    } else {
      kept.push_back(f);
    }
  });
}

}  // namespace

std::string ObjectName(const Lattice* lat, int64_t number) {
  char text[48];
  if (number > 1) {
    std::snprintf(text, sizeof text, "lattice_%d_%lld", static_cast<int>(lat->id),
                  static_cast<long long>(number));
  } else {
    std::snprintf(text, sizeof text, "lattice_%d", static_cast<int>(lat->id));
  }
  return text;
}

void KeptFaces(const Lattice* lat, const LatticeMesh* mesh, int64_t nkept,
               std::vector<Face>& kept) {
  kept.clear();
  kept.reserve(static_cast<std::size_t>(nkept));
  const bool mirrored = Mirrored(*lat);
  EachTriangle(lat, mesh, [&](const Tri& t) {
    if (Finite3(t.v[0]) && Finite3(t.v[1]) && Finite3(t.v[2]) && Finite3(t.n))
      kept.push_back(Outward(t, mirrored));
  });
}

void WalkScene(const Lattice* root, const SceneMesh& mesh, const Affine& top, ExportCounts& counts,
               const std::function<void(const Instance&)>& visit, const Progress* progress,
               int64_t instances, bool defer) {
  // What each distinct lattice needs, worked out first on every thread: it reads every triangle.
  const std::vector<const Lattice*> distinct = FoldDrawn(root).lats;
  std::vector<Source> made(distinct.size());
  RunParallel(distinct.size(), [&](std::size_t i, int32_t) {
    made[i] = MakeSource(distinct[i], MeshOf(mesh, distinct[i]));
  });
  std::unordered_map<const Lattice*, Source> sources;
  for (std::size_t i = 0; i < distinct.size(); ++i) sources.emplace(distinct[i], made[i]);
  std::unordered_map<const Lattice*, int64_t> drawn;
  std::vector<Face> kept;
  WalkOptions options;
  options.levels = kAllLevels;
  options.top = top;
  WalkDrawn(root, options, [&](const DrawnInstance& at) {
    Advance(progress, at.index, instances);
    const Lattice* lat = at.lat;
    const Source& src = sources.find(lat)->second;
    Instance in = {lat, src.mesh, at.index, at.parent, ++drawn[lat], at.depth, at.world, &kept, 0,
                   false, false};
    const bool safe = BoxLandsFinite(src, in.world);
    if (defer && safe) {
      // Every corner lands finite: the faces are the lattice's own, known without looking.
      kept.clear();
      in.nkept = src.ngood;
      in.deferred = true;
      counts.nonfinite += src.nonfinite;
      counts.skipped += src.skipped;
      counts.overflowed += src.overflowed;
    } else {
      Keep(lat, src, in.world, safe, kept, counts);
      in.nkept = static_cast<int64_t>(kept.size());
    }
    in.whole = in.nkept == src.ngood;
    if (in.nkept > 0) {
      ++counts.lattices;
      counts.triangles += in.nkept;
      if (in.depth > kDrawLevels) ++counts.toodeep;
    }
    visit(in);
  });
}
