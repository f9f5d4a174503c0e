// The scene walk the export's writers are fed by, and the choice of the faces it writes.
#include "tools/export/walk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "geom/place.h"

namespace {

// What an instance needs of its lattice, worked out once however often it is drawn.
struct Source {
  bool mirrored = false;
  int64_t ngood = 0;  // triangles whose corners and normal are finite
  bool box = false;   // lo and hi hold the box of the finite corners
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
};

Source MakeSource(const Lattice* lat) {
  Source s;
  s.mirrored = Mirrored(*lat);
  for (const Triangle* t = lat->tris; t != nullptr; t = t->next) {
    if (!Finite3(t->v[0]) || !Finite3(t->v[1]) || !Finite3(t->v[2])) continue;
    if (Finite3(t->n[0])) ++s.ngood;
    for (const float* v : t->v) {
      for (int i = 0; i < 3; ++i) {
        s.lo[i] = s.box ? std::min(s.lo[i], v[i]) : v[i];
        s.hi[i] = s.box ? std::max(s.hi[i], v[i]) : v[i];
      }
      s.box = true;
    }
  }
  return s;
}

Face Outward(const Triangle* t, bool mirrored) {
  // The mesher's corners run clockwise about its own normal. Unmirrored, that normal points out
  // of the solid, so the corners are turned round; a mirror turns the normal into the solid while
  // the corners then run counter-clockwise seen from outside, so the normal is turned instead.
  if (mirrored) return {{t->v[0], t->v[1], t->v[2]}, {-t->n[0][0], -t->n[0][1], -t->n[0][2]}};
  return {{t->v[0], t->v[2], t->v[1]}, {t->n[0][0], t->n[0][1], t->n[0][2]}};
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

// The faces of `lat` that can be written placed by `m`; the others are counted in `counts`.
void Keep(const Lattice* lat, const Source& s, const Affine& m, std::vector<Face>& kept,
          ExportCounts& counts) {
  kept.clear();
  const bool safe = BoxLandsFinite(s, m);
  for (const Triangle* t = lat->tris; t != nullptr; t = t->next) {
    const Face f = Outward(t, s.mirrored);
    bool finite = true;
    for (const float* v : f.v) finite = finite && Finite3(safe ? v : Apply(m, v, true).data());
    if (!finite) {
      ++counts.nonfinite;
    } else if (!Finite3(f.n)) {
      // A triangle with no area has a NaN normal; it shows nothing and would upset importers.
      ++counts.skipped;
    } else {
      kept.push_back(f);
    }
  }
}

struct Pending {
  const Lattice* lat;
  Affine parent;
  int64_t depth;
  int64_t parentindex;
};

}  // namespace

bool Finite3(const float* v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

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

void WalkScene(const Lattice* root, const Affine& top, ExportCounts& counts,
               const std::function<void(const Instance&)>& visit) {
  std::vector<Pending> stack;
  if (root != nullptr) stack.push_back({root, top, 1, -1});
  std::unordered_map<const Lattice*, int64_t> drawn;
  std::unordered_map<const Lattice*, Source> sources;
  std::vector<Face> kept;
  int64_t index = 0;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const Lattice* lat = p.lat;
    auto at = sources.find(lat);
    if (at == sources.end()) at = sources.emplace(lat, MakeSource(lat)).first;
    Instance in = {lat, index, p.parentindex, ++drawn[lat], p.depth, Mul(p.parent, Local(lat)),
                   &kept, false};
    Keep(lat, at->second, in.world, kept, counts);
    in.whole = static_cast<int64_t>(kept.size()) == at->second.ngood;
    if (!kept.empty()) {
      ++counts.lattices;
      counts.triangles += static_cast<int64_t>(kept.size());
      if (p.depth > kDrawLevels) ++counts.toodeep;
    }
    visit(in);
    if (lat->child != nullptr) {
      for (int32_t k = lat->nlat - 1; k >= 0; --k) {
        if (lat->child[k] != nullptr) stack.push_back({lat->child[k], in.world, p.depth + 1, index});
      }
    }
    ++index;
  }
}
