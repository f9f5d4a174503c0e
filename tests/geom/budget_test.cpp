// Tests of the scene count: faces counted from the cells against the mesher, the drawing walk's
// totals, and which scenes are refused.
#include "geom/budget.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <string>

#include "geom/mesh.h"
#include "map/loader.h"
#include "tests/support/lattices.h"
#include "tests/support/drafts.h"

namespace {

// Half the cells solid at random (some words negative), every boundary and column moved.
void Scramble(OwnedLattice& o, uint32_t seed) {
  // A fixed seed gives the same deformed lattice on each run, so a failing case can be repeated.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> off(-0.4f, 0.4f);
  for (auto* arr : {&o.xstart, &o.zstart, &o.xend, &o.zend, &o.height})
    for (float& f : *arr) f = off(rng);
  // Two draws in a row: half the cells become 0, a quarter -1 and a quarter 7. The mixed signs
  // show that a cell is solid for being nonzero, not for being positive.
  for (int32_t& c : o.cell) c = rng() % 2 == 0 ? 0 : rng() % 2 == 0 ? -1 : 7;
}

TEST(CountMeshTriangles, IsExactlyWhatTheMesherBuilds) {
  struct FaceCase {
    const char* what;
    int32_t nx, ny, nz;
    std::function<void(OwnedLattice&)> shape;
  };
  const FaceCase cases[] = {
      {"one solid cell", 1, 1, 1, [](OwnedLattice&) {}},
      {"two cells along x hide the face between them", 2, 1, 1, [](OwnedLattice&) {}},
      {"two layers", 1, 2, 1, [](OwnedLattice&) {}},
      {"a solid block shows only its outside", 4, 3, 5, [](OwnedLattice&) {}},
      {"a checkerboard shows every face of every solid cell", 5, 4, 3,
       [](OwnedLattice& o) {
         for (std::size_t i = 0; i < o.cell.size(); ++i) {
           // Cells are stored with y running fastest, then x, then z. With ny = 4 and nx = 5, cell
           // 7 is y = 3, x = 1, z = 0; its sum 4 is even, so it stays empty.
           const std::size_t y = i % 4, x = i / 4 % 5, z = i / 20;
           o.cell[i] = (x + y + z) & 1;
         }
       }},
      {"random cells, deformed layers and columns", 9, 7, 8,
       [](OwnedLattice& o) { Scramble(o, 1); }},
      {"a flat lattice: triangles of no area are still built", 6, 2, 5,
       [](OwnedLattice& o) {
         Scramble(o, 2);
         o.lat.scale[1] = 0;
         for (float& w : o.xend) w = -6;  // upper boundaries of no width either
       }},
      {"one cell thick along z", 6, 6, 1, [](OwnedLattice& o) { Scramble(o, 3); }},
      {"no solid cell", 3, 3, 3, [](OwnedLattice& o) { o.cell.assign(o.cell.size(), 0); }},
      {"a count of 0", 0, 3, 3, [](OwnedLattice&) {}},
      {"a negative count", 3, -1, 3, [](OwnedLattice&) {}},
      {"a cell array too short for the counts", 3, 3, 3,
       [](OwnedLattice& o) {
         o.cell.pop_back();
         Bind(o);
       }},
      {"a height array too short for the counts", 3, 3, 3,
       [](OwnedLattice& o) {
         o.height.pop_back();
         Bind(o);
       }},
      {"marked damaged by the loader", 3, 3, 3, [](OwnedLattice& o) { o.lat.damaged = true; }},
  };
  for (const FaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedLattice o;
    MakeBlock(o, c.nx, c.ny, c.nz);
    c.shape(o);
    const int64_t counted = CountMeshTriangles(&o.lat);
    // The count has to come before the meshing, because MeshScene takes the counted scene as an
    // argument.
    const SceneCount scene = CountScene(&o.lat, kAllLevels);
    std::string error;
    SceneMesh lists;
    ASSERT_TRUE(MeshScene(lists, &o.lat, scene, 0, error)) << error;
    // The mesher's own list is the reference here. A lattice it refuses, such as one with short
    // arrays, must count as 0 just as its list is empty.
    EXPECT_EQ(counted, static_cast<int64_t>(Triangles(o.lat).size()));
    EXPECT_EQ(scene.meshed, counted);
    EXPECT_EQ(scene.bytes, MeshBytes(counted));
  }
  EXPECT_EQ(CountMeshTriangles(nullptr), 0);
}

TEST(CountScene, WalksTheTreeAsTheRendererDrawsIt) {
  // root (a cube, 12) lists null, a, a; a (2 × 1 × 1, 20) lists b (a cube, 12); b lists itself
  // only in the cycle cases, through a link the loader would have cut.
  struct WalkCase {
    const char* what;
    int32_t levels;
    bool cycle;
    int64_t instances, drawn;
  };
  const WalkCase cases[] = {
      {"every level", kAllLevels, false, 5, 12 + 2 * 20 + 2 * 12},
      {"as deep as the tree", 3, false, 5, 12 + 2 * 20 + 2 * 12},
      {"cut below the second level", 2, false, 3, 12 + 2 * 20},
      {"the root alone", 1, false, 1, 12},
      {"nothing", 0, false, 0, 0},
      {"a cycle under a cut ends at the cut", 6, true, 1 + 2 + 2 * 4, 12 + 2 * 20 + 8 * 12},
      {"a cycle with no cut draws without end", kAllLevels, true, kCountCap, kCountCap},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The lattices point at one another, so they are created in place in a deque and linked only
    // once they stand at their final addresses.
    std::deque<OwnedLattice> l(3);
    MakeBlock(l[0], 1, 1, 1);
    MakeBlock(l[1], 2, 1, 1);
    MakeBlock(l[2], 1, 1, 1);
    l[0].child = {nullptr, &l[1].lat, &l[1].lat};
    l[1].child = {&l[2].lat};
    // With 6 levels the self link puts b on levels 3 to 6, twice on each since a is listed twice:
    // 8 times b, so 1 + 2 + 8 = 11 instances.
    if (c.cycle) l[2].child = {&l[2].lat};
    for (OwnedLattice& o : l) Bind(o);
    const SceneCount count = CountScene(&l[0].lat, c.levels);
    // The distinct counts ignore the level cut: 3 lattices and 12 + 20 + 12 = 44 triangles even
    // when no level is drawn. Only `instances` and `drawn` follow `levels`.
    EXPECT_EQ(count.lattices, 3);
    EXPECT_EQ(count.meshed, 44);
    EXPECT_EQ(count.instances, c.instances);
    EXPECT_EQ(count.drawn, c.drawn);
  }
  const SceneCount none = CountScene(nullptr, kAllLevels);
  EXPECT_EQ(none.lattices + none.meshed + none.bytes + none.instances + none.drawn, 0);
}

TEST(CountScene, CountsATreeSharedAtEveryLevelWithoutWalkingIt) {
  // 64 cubes, each listing the next twice: 2^64 - 1 instances without a cut.
  std::deque<OwnedLattice> l(64);
  for (int i = 0; i < 64; ++i) MakeBlock(l[i], 1, 1, 1);
  for (int i = 0; i + 1 < 64; ++i) {
    l[i].child = {&l[i + 1].lat, &l[i + 1].lat};
    Bind(l[i]);
  }
  const SceneCount cut = CountScene(&l[0].lat, 31);
  // Level k, counted from 0, holds 2^k instances, so 31 levels give 1 + 2 + ... + 2^30 = 2^31 - 1,
  // each of them a cube of 12 triangles.
  EXPECT_EQ(cut.instances, (int64_t{1} << 31) - 1);
  EXPECT_EQ(cut.drawn, 12 * ((int64_t{1} << 31) - 1));
  const SceneCount all = CountScene(&l[0].lat, kAllLevels);
  EXPECT_EQ(all.lattices, 64);
  EXPECT_EQ(all.meshed, 64 * 12);
  // The true total of 2^64 - 1 does not fit in an int64_t, so the count stops at kCountCap instead
  // of wrapping round to a small or negative number.
  EXPECT_EQ(all.instances, kCountCap);
  EXPECT_EQ(all.drawn, kCountCap);
  // A capped count is only a lower bound, which is why the message has to say "or more".
  EXPECT_NE(SceneRefusal(all).find(std::to_string(kCountCap) + " or more triangles"),
            std::string::npos)
      << SceneRefusal(all);
}

TEST(SceneRefusal, RefusesOnlyWhatIsOverBothTheFloorAndTheMultiple) {
  struct LimitCase {
    const char* what;
    SceneCount count;  // lattices, meshed, bytes, instances, drawn
    bool refused;
  };
  // Two pairs are judged alike: drawn against meshed triangles, and instances against lattices. A
  // scene is refused when the first number of a pair is over 2000000 and also over 8 times the
  // second. Exactly 8 times still passes: 8 × 300000 = 2400000.
  const LimitCase cases[] = {
      {"a small scene shared many times stays under the floor", {2, 100, 0, 30000, 2000000}, false},
      {"one triangle over the floor", {2, 100, 0, 30000, 2000001}, true},
      {"a large scene drawn eight times over", {10, 300000, 0, 80, 2400000}, false},
      {"a large scene drawn a little more than eight times", {10, 300000, 0, 80, 2400001}, true},
      {"a large unshared scene", {10, 40000000, 0, 10, 40000000}, false},
      {"empty lattices drawn too many times", {3, 0, 0, 2000001, 0}, true},
      {"many lattices, each drawn eight times", {300000, 0, 0, 2400000, 0}, false},
  };
  for (const LimitCase& c : cases) {
    EXPECT_EQ(SceneRefusal(c.count).empty(), !c.refused) << c.what << ": " << SceneRefusal(c.count);
  }
}

// Loads a map made by our writer from memory, as the programs see it.
void Load(const MapDraft& draft, MapData& map) {
  // `bytes` lives until this function returns, so it outlasts the stream that is opened on it and
  // closed below.
  const std::vector<uint8_t> bytes = MapBytes(draft);
  MapStream in;
  OpenMemoryStream(in, bytes.data(), bytes.size());
  LoadReport report;
  LoadMapStream(in, map, report, nullptr);
  CloseMapStream(in);
  // ASSERT_TRUE needs a function returning void, so the map comes back through a parameter. A
  // failure here leaves only Load; the calling test goes on.
  ASSERT_TRUE(report.problems.empty()) << report.problems[0];
}

TEST(SceneRefusal, RefusesTheSharingBombAndAcceptsALargeUnsharedMap) {
  MapData bomb{};
  Load(SharingBomb(), bomb);
  const SceneCount shared = CountScene(bomb.root, 31);
  EXPECT_EQ(shared.meshed, 60);
  // The three terms add up to 851942 + 1 lattice drawings. The last one, 819175, is multiplied by
  // 60 triangles in the drawn count below, giving 49150500.
  EXPECT_EQ(shared.instances, 1 + 32767 + 32767 * 25);
  EXPECT_EQ(shared.drawn, 32767 * 25 * 60);
  EXPECT_EQ(SceneRefusal(shared),
            "its lattices would be drawn once for every path from the root to them: 49150500 "
            "triangles, more than 2000000 and over 8 times the 60 distinct ones");
  // Equal messages mean equal drawn counts, so a cut at 31 levels hides none of this map's
  // triangles.
  EXPECT_EQ(SceneRefusal(CountScene(bomb.root, kAllLevels)), SceneRefusal(shared));
  FreeMap(bomb);

  MapData big{};
  Load(CheckerboardMap(11), big);
  const SceneCount unshared = CountScene(big.root, 31);
  // 11 × 196416 is 2160576 triangles, deliberately over the floor of 2000000. The map passes only
  // because each of them is drawn once, far from 8 times.
  EXPECT_EQ(unshared.meshed, 11 * 196416);
  EXPECT_EQ(unshared.drawn, unshared.meshed);
  EXPECT_GT(unshared.drawn, kDrawnFloor);
  EXPECT_EQ(SceneRefusal(unshared), "");
  FreeMap(big);
}

}  // namespace
