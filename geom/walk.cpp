// The mesh boxes the walk hands out, and its instances counted without visiting them.
#include "geom/walk.h"

#include <algorithm>

#include "geom/vec.h"

bool IsEmpty(const WorldBox& box) { return !(box.lo[0] <= box.hi[0]); }

WorldBox MeshBounds(const Lattice* lat, const SceneMesh* mesh) {
  // The scene mesh keeps the same box, worked out as the mesher made the triangles.
  if (const LatticeMesh* m = mesh != nullptr ? MeshOf(*mesh, lat) : nullptr) {
    WorldBox kept;
    for (int i = 0; i < 3; ++i) kept.lo[i] = m->box_lo[i], kept.hi[i] = m->box_hi[i];
    return kept;
  }
  WorldBox box = kEmptyBox;
  for (const Triangle* t = lat->tris; t != nullptr; t = t->next) {
    if (!Finite3(t->v[0]) || !Finite3(t->v[1]) || !Finite3(t->v[2])) continue;
    for (const float* v : t->v) {
      const bool first = IsEmpty(box);
      for (int i = 0; i < 3; ++i) {
        box.lo[i] = first ? v[i] : std::min(box.lo[i], v[i]);
        box.hi[i] = first ? v[i] : std::max(box.hi[i], v[i]);
      }
    }
  }
  return box;
}

const WorldBox& CachedBounds(BoxCache& cache, const Lattice* lat) {
  auto at = cache.boxes.find(lat);
  if (at == cache.boxes.end()) at = cache.boxes.emplace(lat, MeshBounds(lat, cache.mesh)).first;
  return at->second;
}

int64_t AddCapped(int64_t a, int64_t b) { return std::min(a + b, kCountCap); }

int64_t MulCapped(int64_t a, int64_t b) {
  return a != 0 && b > kCountCap / a ? kCountCap : std::min(a * b, kCountCap);
}

namespace {

void AddTimes(DrawnCount& into, const DrawnCount& c, int64_t times) {
  into.instances = AddCapped(into.instances, MulCapped(c.instances, times));
  into.weight = AddCapped(into.weight, MulCapped(c.weight, times));
}

// The walk cut `levels` deep, one room at a time: what lattice i draws with r levels left is itself
// and, through each child, what that child draws with r - 1. Once a pass changes nothing the tree
// is shallower than the cut, and the rest would repeat it.
DrawnCount CountCut(const DrawnTree& t, const std::vector<int64_t>& weight, int32_t levels) {
  const std::size_t n = t.lats.size();
  std::vector<DrawnCount> below(n), next(n);
  for (int32_t room = 1; room <= levels; ++room) {
    for (std::size_t i = 0; i < n; ++i) {
      DrawnCount d{1, weight[i]};
      for (std::size_t e = t.at[i]; e < t.at[i + 1]; ++e)
        AddTimes(d, below[static_cast<std::size_t>(t.kid[e])], t.times[e]);
      next[i] = d;
    }
    if (next == below) break;
    below.swap(next);
  }
  return below[0];
}

// The uncut walk: depth first with an explicit stack, each lattice summed once. A lattice met again
// while its own sum is open closes a cycle.
DrawnCount CountAll(const DrawnTree& t, const std::vector<int64_t>& weight) {
  const std::size_t n = t.lats.size();
  enum : uint8_t { kNew, kOpen, kDone };
  std::vector<uint8_t> state(n, kNew);
  std::vector<DrawnCount> sum(n);
  struct Frame {
    std::size_t i;
    std::size_t e;  // the next of its child entries
  };
  std::vector<Frame> stack = {{0, t.at[0]}};
  state[0] = kOpen;
  sum[0] = DrawnCount{1, weight[0]};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.e == t.at[f.i + 1]) {
      state[f.i] = kDone;
      stack.pop_back();
      continue;
    }
    const std::size_t e = f.e++;
    const std::size_t c = static_cast<std::size_t>(t.kid[e]);
    if (state[c] == kNew) {
      --f.e;  // summed into this lattice once the child is done
      state[c] = kOpen;
      sum[c] = DrawnCount{1, weight[c]};
      stack.push_back({c, t.at[c]});
      continue;
    }
    AddTimes(sum[f.i], state[c] == kOpen ? DrawnCount{kCountCap, kCountCap} : sum[c], t.times[e]);
  }
  return sum[0];
}

}  // namespace

DrawnTree FoldDrawn(const Lattice* root) {
  DrawnTree t;
  if (root == nullptr) return t;
  std::unordered_map<const Lattice*, int32_t> number{{root, 0}};
  std::vector<std::size_t> slot;  // where lattice j last went into `kid`, while one lattice is read
  std::vector<int32_t> stamp;     // which lattice that was, plus 1
  t.lats.push_back(root);
  for (std::size_t i = 0; i < t.lats.size(); ++i) {
    const Lattice* lat = t.lats[i];
    t.at.push_back(t.kid.size());
    const Lattice* last = nullptr;
    int32_t j = -1;
    for (int32_t k = 0; lat->child != nullptr && k < lat->nlat; ++k) {
      const Lattice* c = lat->child[k];
      if (c == nullptr) continue;
      if (c != last) {
        last = c;
        const auto [it, fresh] = number.try_emplace(c, static_cast<int32_t>(t.lats.size()));
        if (fresh) t.lats.push_back(c);
        j = it->second;
        if (stamp.size() <= static_cast<std::size_t>(j)) {
          stamp.resize(t.lats.size(), 0);
          slot.resize(t.lats.size(), 0);
        }
      }
      if (stamp[j] == static_cast<int32_t>(i) + 1) {
        ++t.times[slot[j]];
        continue;
      }
      stamp[j] = static_cast<int32_t>(i) + 1;
      slot[j] = t.kid.size();
      t.kid.push_back(j);
      t.times.push_back(1);
    }
  }
  t.at.push_back(t.kid.size());
  return t;
}

DrawnCount CountDrawn(const DrawnTree& tree, const std::vector<int64_t>& weight, int32_t levels) {
  if (tree.lats.empty() || levels < 1) return {};
  return levels == kAllLevels ? CountAll(tree, weight) : CountCut(tree, weight, levels);
}
