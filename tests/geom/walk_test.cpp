// Tests of the walk of drawn instances: its order, depth cut, paths and placements, and its count
// against what it visits.
#include "geom/walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "tests/support/lattices.h"

namespace {

// Lattices numbered by their id, with child lists given by ids (0: a null entry).
struct Forest {
  std::deque<OwnedLattice> l;
  explicit Forest(const std::vector<std::vector<int32_t>>& children) : l(children.size()) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      l[i].lat.id = static_cast<int32_t>(i + 1);
      for (int32_t id : children[i])
        l[i].child.push_back(id == 0 ? nullptr : &l[static_cast<std::size_t>(id - 1)].lat);
      Bind(l[i]);
    }
  }
  const Lattice* root() const { return &l[0].lat; }
};

// What a walk reports, as text: "id@depth^parent/path" per visit, "-id" per leave, "!id" per cut
// below an instance ("!" alone below none).
struct Trace {
  std::vector<std::string> events;
  void Add(char mark, const Lattice* lat) {
    std::string e(1, mark);
    if (lat != nullptr) e.append(std::to_string(lat->id));
    events.push_back(e);
  }
  void operator()(const DrawnInstance& in) {
    std::string e = std::to_string(in.lat->id);
    e.append("@").append(std::to_string(in.depth)).append("^").append(std::to_string(in.parent));
    e.append("/");
    for (int64_t k = 0; k < in.depth; ++k) e.append(std::to_string(in.path[k]->id)).append(".");
    events.push_back(e);
  }
  void Leave(const DrawnInstance& in) { Add('-', in.lat); }
  void Cut(const DrawnInstance* up) { Add('!', up == nullptr ? nullptr : up->lat); }
};

TEST(WalkDrawn, VisitsParentsBeforeChildrenInListOrderDownToTheCut) {
  // 1 lists null, 2, 3, 2; 2 lists 4; 3 and 4 list nothing.
  const std::vector<std::vector<int32_t>> tree = {{0, 2, 3, 2}, {4}, {}, {}};
  struct Case {
    const char* what;
    int32_t levels;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"no cut",
       kAllLevels,
       {"1@1^-1/1.", "2@2^0/1.2.", "4@3^1/1.2.4.", "-4", "-2", "3@2^0/1.3.", "-3", "2@2^0/1.2.",
        "4@3^4/1.2.4.", "-4", "-2", "-1"}},
      {"cut below level 2: each cut entry is told",
       2,
       {"1@1^-1/1.", "2@2^0/1.2.", "!2", "-2", "3@2^0/1.3.", "-3", "2@2^0/1.2.", "!2", "-2", "-1"}},
      {"the root alone", 1, {"1@1^-1/1.", "!1", "!1", "!1", "-1"}},
      {"nothing: the root is cut", 0, {"!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forest f(tree);
    Trace trace;
    WalkOptions options;
    options.levels = c.levels;
    EXPECT_TRUE(WalkDrawn(f.root(), options, trace));
    EXPECT_EQ(trace.events, c.events);
  }
  Trace none;
  EXPECT_TRUE(WalkDrawn(nullptr, WalkOptions{}, none));
  EXPECT_TRUE(none.events.empty());
}

TEST(WalkDrawn, AVisitThatSaysNoEndsTheWalk) {
  Forest f({{2, 3}, {}, {}});
  std::vector<int32_t> seen;
  EXPECT_FALSE(WalkDrawn(f.root(), WalkOptions{}, [&](const DrawnInstance& in) {
    seen.push_back(in.lat->id);
    return in.lat->id != 2;
  }));
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));
}

TEST(WalkDrawn, PlacesEachInstanceInItsParentsFrameAndSharesOneBoxPerLattice) {
  // Under a root at P turned a quarter turn about z, a child at (1, 0, 0) has its origin at
  // P + (0, 1, 0); the child is listed twice and its box is worked out once.
  Forest f({{2, 2}, {}});
  f.l[0].lat.pos[0] = 5;
  f.l[0].lat.rot[2] = static_cast<float>(3.14159265358979323846 / 2);
  f.l[1].lat.pos[0] = 1;
  // The scene mesh keeps the child's box.
  SceneMesh mesh;
  LatticeMesh kept;
  kept.lat = &f.l[1].lat;
  for (int k = 0; k < 3; ++k) kept.box_lo[k] = 0, kept.box_hi[k] = 0;
  kept.box_hi[0] = 2;
  mesh.lats.push_back(kept);
  mesh.index.emplace(kept.lat, 0);
  BoxCache cache{&mesh, {}};
  WalkOptions options;
  options.top = kZUp;
  options.boxes = &cache;
  std::vector<DrawnInstance> seen;
  WalkDrawn(f.root(), options, [&](const DrawnInstance& in) { seen.push_back(in); });
  ASSERT_EQ(seen.size(), 3u);
  const float origin[3] = {0, 0, 0};
  const auto at = Apply(seen[1].world, origin, true);
  EXPECT_NEAR(at[0], 5, 1e-6);
  EXPECT_NEAR(at[1], 0, 1e-6);   // y up became z up: the child's y offset is now along z
  EXPECT_NEAR(at[2], 1, 1e-6);
  EXPECT_EQ(seen[1].box, seen[2].box);
  EXPECT_EQ(seen[1].box->hi[0], 2);
  EXPECT_EQ(cache.boxes.size(), 2u);
  EXPECT_TRUE(IsEmpty(*seen[0].box));
}

TEST(CountDrawn, CountsWhatTheWalkVisits) {
  // Random trees that share lattices (child ids above their own, so no cycle), at several cuts.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const int n = 1 + static_cast<int>(rng() % 7);
    std::vector<std::vector<int32_t>> tree(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int entries = static_cast<int>(rng() % 4);
      for (int e = 0; e < entries && i + 1 < n; ++e)
        tree[static_cast<std::size_t>(i)].push_back(
            rng() % 5 == 0 ? 0 : i + 2 + static_cast<int32_t>(rng() % static_cast<unsigned>(n - i - 1)));
    }
    Forest f(tree);
    const DrawnTree folded = FoldDrawn(f.root());
    std::vector<int64_t> weight;
    for (const Lattice* lat : folded.lats) weight.push_back(lat->id);
    for (int32_t levels : {0, 1, 2, 3, kAllLevels}) {
      DrawnCount walked;
      WalkOptions options;
      options.levels = levels;
      options.place = false;
      WalkDrawn(f.root(), options, [&](const DrawnInstance& in) {
        ++walked.instances;
        walked.weight += in.lat->id;
      });
      EXPECT_EQ(CountDrawn(folded, weight, levels), walked) << "levels " << levels;
    }
  }
  EXPECT_EQ(CountDrawn(FoldDrawn(nullptr), {}, kAllLevels), DrawnCount{});
}

}  // namespace
