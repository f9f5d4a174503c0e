// The drawn instances of a lattice tree: the one walk that drawing, bounds, picking, exporting and
// the scene's budget all follow. A lattice is drawn once for every non-null entry of its parent's
// child list, inside its parent's placement; parents come before their children and children in
// their list order; the root is level 1 and nothing deeper than the walk's levels is drawn.
#pragma once

#include <climits>
#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geom/affine.h"
#include "geom/mesh.h"
#include "geom/place.h"
#include "map/records.h"

// A walk limit that never cuts: the export's, which no matrix stack bounds.
constexpr int32_t kAllLevels = INT32_MAX;

// An axis-aligned box; empty when lo[0] > hi[0].
struct WorldBox {
  float lo[3];
  float hi[3];
};

// The empty box.
constexpr WorldBox kEmptyBox = {{1, 1, 1}, {0, 0, 0}};

// True when `box` holds no point.
bool IsEmpty(const WorldBox& box);

// The box of the finite corners of `lat`'s triangles in its own frame; empty when it has none. Kept
// by `mesh` when it meshed the lattice; otherwise worked out from the lattice's list.
WorldBox MeshBounds(const Lattice* lat, const SceneMesh* mesh = nullptr);

// Each lattice's MeshBounds in `mesh` (the scene mesh of the walk's root, or null for lists made
// without one), worked out once however often it is drawn; one cache may serve several walks of
// the same meshes.
struct BoxCache {
  const SceneMesh* mesh = nullptr;
  std::unordered_map<const Lattice*, WorldBox> boxes;
};

// MeshBounds(lat, cache.mesh) from the cache, worked out at the first asking.
const WorldBox& CachedBounds(BoxCache& cache, const Lattice* lat);

// One drawn instance, as the walk stands on it.
struct DrawnInstance {
  const Lattice* lat = nullptr;
  int64_t index = 0;   // in walk order, from 0
  int64_t parent = 0;  // the parent instance's index, -1 for the root
  int64_t depth = 0;   // the root's is 1
  // The lattice's own frame to the walk's: `top` times every Local from the root down to it.
  // Worked out only for a walk that places (WalkOptions::place).
  Affine world{};
  // MeshBounds(lat), for a walk given a cache (WalkOptions::boxes); null otherwise.
  const WorldBox* box = nullptr;
  // The lattices from the root down to this one: path[0] is the root, path[depth - 1] is `lat`.
  const Lattice* const* path = nullptr;
};

struct WalkOptions {
  int32_t levels = kDrawLevels;  // the deepest level drawn (the root's is 1); kAllLevels: no cut
  Affine top = kIdentity;        // the frame the root is placed in
  bool place = true;             // work out each instance's `world`
  BoxCache* boxes = nullptr;     // give each instance its `box` from here
};

// What a walk keeps while it runs: its stack and the path. A caller that walks every frame keeps
// one, so that a walk whose stack it has held before allocates nothing.
struct DrawnWalk {
  struct Frame {
    DrawnInstance in;
    int32_t next;  // the next entry of its child list
  };
  std::vector<Frame> stack;
  std::vector<const Lattice*> path;
};

// Walks the instances drawn from `root` (null: none), calling visit(instance) for each in drawing
// order; a visit that returns false (a visit may also return nothing) ends the walk at once, and
// so does this function's false. The visitor may also have Leave(instance), called once all that
// is drawn below the instance has been visited, and Cut(parent), called with a pointer to the
// instance for every non-null entry of its child list that lies past the levels (null: the root
// does). The
// stack is explicit, so any depth is safe; a child list must not lead back to its lattice.
template <typename Visit>
bool WalkDrawn(DrawnWalk& walk, const Lattice* root, const WalkOptions& options, Visit&& visit) {
  using Frame = DrawnWalk::Frame;
  walk.stack.clear();
  walk.path.clear();
  if (root == nullptr) return true;
  int64_t index = 0;
  // Visits `lat` below the frame on top of the stack (none for the root) and opens its frame.
  auto enter = [&](const Lattice* lat) -> bool {
    const DrawnInstance* up = walk.stack.empty() ? nullptr : &walk.stack.back().in;
    const int64_t depth = up == nullptr ? 1 : up->depth + 1;
    if (depth > options.levels) {
      if constexpr (requires { visit.Cut(up); }) visit.Cut(up);
      return true;
    }
    Frame f;
    f.in.lat = lat;
    f.in.index = index++;
    f.in.parent = up == nullptr ? -1 : up->index;
    f.in.depth = depth;
    if (options.place) f.in.world = Mul(up == nullptr ? options.top : up->world, Local(lat));
    if (options.boxes != nullptr) f.in.box = &CachedBounds(*options.boxes, lat);
    f.next = 0;
    walk.path.push_back(lat);
    f.in.path = walk.path.data();
    walk.stack.push_back(f);
    if constexpr (std::is_void_v<decltype(visit(f.in))>) {
      visit(walk.stack.back().in);
      return true;
    } else {
      return static_cast<bool>(visit(walk.stack.back().in));
    }
  };
  if (!enter(root)) return false;
  while (!walk.stack.empty()) {
    Frame& f = walk.stack.back();
    const Lattice* lat = f.in.lat;
    if (lat->child == nullptr || f.next >= lat->nlat) {
      if constexpr (requires { visit.Leave(f.in); }) {
        f.in.path = walk.path.data();
        visit.Leave(f.in);
      }
      walk.stack.pop_back();
      walk.path.pop_back();
      continue;
    }
    const Lattice* c = lat->child[f.next++];
    if (c != nullptr && !enter(c)) return false;
  }
  return true;
}

// WalkDrawn with a stack of its own.
template <typename Visit>
bool WalkDrawn(const Lattice* root, const WalkOptions& options, Visit&& visit) {
  DrawnWalk walk;
  return WalkDrawn(walk, root, options, std::forward<Visit>(visit));
}

// Where the drawn totals stop: a tree that shares children level after level draws more than any
// 64-bit count holds, and is counted as fast as any other all the same.
constexpr int64_t kCountCap = int64_t{1} << 60;

// a + b and a × b for counts of 0 to kCountCap, stopping at kCountCap.
int64_t AddCapped(int64_t a, int64_t b);
int64_t MulCapped(int64_t a, int64_t b);

// The lattices the walk reaches from a root, numbered from 0 (the root) in the order first met,
// each with the distinct lattices its child entries name and how many entries name each. Folding
// repeated entries makes a lattice listing one child 32767 times cost one step of every count.
struct DrawnTree {
  std::vector<const Lattice*> lats;
  std::vector<std::size_t> at;  // the children of lats[i] are kid[at[i]] to kid[at[i + 1] - 1]
  std::vector<int32_t> kid;
  std::vector<int64_t> times;
};

// The tree under `root` (null: no lattice). Holds a few words per lattice and per distinct child
// of each.
DrawnTree FoldDrawn(const Lattice* root);

// What a walk of `tree` cut `levels` deep visits, counted without visiting: its instances, and the
// sum over them of weight[i] for lats[i]. Both stop at kCountCap; a lattice that is its own
// descendant draws without end, which makes them kCountCap with kAllLevels. Takes time linear in
// the tree's entries, times the levels walked when that is less than the tree's depth.
struct DrawnCount {
  int64_t instances = 0;
  int64_t weight = 0;
  bool operator==(const DrawnCount&) const = default;
};
DrawnCount CountDrawn(const DrawnTree& tree, const std::vector<int64_t>& weight, int32_t levels);
