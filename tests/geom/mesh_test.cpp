// Tests of the lattice surface mesher: order, vertex arithmetic, normals and the tree walk.
#include "geom/mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "geom/budget.h"
#include "tests/support/lattices.h"
#include "tests/support/maps.h"

namespace {

using Vec = std::array<float, 3>;

// Copies three floats into an array so that == and the test macros compare them by value. Under
// that comparison -0 equals 0 and NaN equals nothing, not even itself.
Vec V(const float* p) { return {p[0], p[1], p[2]}; }

// The bit pattern of a float, for exact comparison and for use as a map key: it tells -0 from 0
// and lets a NaN match an identical NaN.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

std::array<uint32_t, 3> Bits(const float* p) { return {Bits(p[0]), Bits(p[1]), Bits(p[2])}; }

// Corner numbers of the table, and the outward normal of each of its six faces.
constexpr int kCorners[12][3] = {{0, 1, 2}, {3, 2, 1}, {4, 6, 5}, {7, 5, 6}, {0, 2, 4}, {6, 4, 2},
                                 {1, 5, 3}, {7, 3, 5}, {0, 4, 1}, {5, 1, 4}, {2, 3, 6}, {7, 6, 3}};
// Two table triangles in a row make one face, so table triangle t belongs to entry t / 2.
// Triangles 4 and 5, for example, use corners with bit 0 clear, the low x side, and entry 2 is -x.
const Vec kFaceNormal[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};

// Corner c of cell (x, y, z) of an undeformed nx × ny × nz block with scale 1.
Vec BlockCorner(int nx, int ny, int nz, int x, int y, int z, int c) {
  // The bits of c choose the corner: bit 0 the high x side, bit 1 high y, bit 2 high z. The block
  // is centred on the origin, so corner 6 of a 1 × 1 × 1 block is (-0.5, 0.5, 0.5). The results
  // are whole or half numbers, exact in float, so tests may compare them with ==.
  return {static_cast<float>(x + (c & 1)) - static_cast<float>(nx) / 2,
          static_cast<float>(y + ((c >> 1) & 1)) - static_cast<float>(ny) / 2,
          static_cast<float>(z + ((c >> 2) & 1)) - static_cast<float>(nz) / 2};
}

// Checks the constant material and that the three corners share one normal, as flat shading needs.
// It cannot be used on triangles of no area, whose NaN normals would fail the comparison.
void ExpectMaterial(const Triangle& t) {
  for (float c : t.color) EXPECT_EQ(c, 1.0f);
  EXPECT_EQ(t.ambient, 0.5f);
  EXPECT_EQ(t.diffuse, 0.5f);
  EXPECT_EQ(t.spare, 0.0f);
  EXPECT_EQ(V(t.n[1]), V(t.n[0]));
  EXPECT_EQ(V(t.n[2]), V(t.n[0]));
}

TEST(BuildMesh, UnitCubeGivesTwelveTrianglesFacesInTableOrder) {
  OwnedLattice o;
  MakeBlock(o, 1, 1, 1);
  SceneMesh lists;
  BuildMesh(&o.lat, lists);
  std::vector<const Triangle*> tris = Triangles(o.lat);
  ASSERT_EQ(tris.size(), 12u);
  for (std::size_t i = 0; i < tris.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(V(tris[i]->n[0]), kFaceNormal[i / 2]);
    for (const auto& v : tris[i]->v) {
      // The unit cube is centred on the origin, so whichever corner a vertex is, its coordinates
      // are all 0.5 or -0.5.
      for (float c : v) EXPECT_EQ(std::fabs(c), 0.5f);
    }
    ExpectMaterial(*tris[i]);
  }
  // The first and last triangles are spelled out in full to fix the corner order too: table
  // triangle 0 is corners 0, 1, 2 and table triangle 11 is corners 7, 6, 3.
  EXPECT_EQ(V(tris[0]->v[0]), (Vec{-0.5f, -0.5f, -0.5f}));
  EXPECT_EQ(V(tris[0]->v[1]), (Vec{0.5f, -0.5f, -0.5f}));
  EXPECT_EQ(V(tris[0]->v[2]), (Vec{-0.5f, 0.5f, -0.5f}));
  EXPECT_EQ(V(tris[11]->v[0]), (Vec{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(V(tris[11]->v[1]), (Vec{-0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(V(tris[11]->v[2]), (Vec{0.5f, 0.5f, -0.5f}));
  EXPECT_EQ(V(tris[11]->n[0]), (Vec{0, 1, 0}));
  // The list ends with a null link, which a walk along `next` relies on to stop.
  EXPECT_EQ(tris[11]->next, nullptr);
}

struct BlockCase {
  const char* name;
  int nx, ny, nz;
  // Expected list: cell (x, y, z) and table triangle, in list order.
  std::vector<std::array<int, 4>> list;
};

// Pairs one cell with several table triangles, keeping their order: Cell(1, 0, 0, {0, 1}) gives
// {1, 0, 0, 0} and {1, 0, 0, 1}.
std::vector<std::array<int, 4>> Cell(int x, int y, int z, std::vector<int> table) {
  std::vector<std::array<int, 4>> out;
  for (int t : table) out.push_back({x, y, z, t});
  return out;
}

// `a` is taken by value, so it is the copy that grows. The entries of `a` stay ahead of those of
// `b`, which matters because the expected lists are compared in order.
std::vector<std::array<int, 4>> Join(std::vector<std::array<int, 4>> a,
                                     const std::vector<std::array<int, 4>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(BuildMesh, SolidBlocksListLayerThenZThenXThenTableAndHideSharedFaces) {
  const std::vector<BlockCase> cases = {
      {"1x1x1", 1, 1, 1, Cell(0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
      // x runs fastest: the face between the cells (high x of 0, low x of 1) is hidden.
      {"2x1x1", 2, 1, 1,
       Join(Cell(0, 0, 0, {0, 1, 2, 3, 4, 5, 8, 9, 10, 11}),
            Cell(1, 0, 0, {0, 1, 2, 3, 6, 7, 8, 9, 10, 11}))},
      // Layer 0 comes before layer 1.
      {"1x2x1", 1, 2, 1,
       Join(Cell(0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
            Cell(0, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 10, 11}))},
      {"1x1x2", 1, 1, 2,
       Join(Cell(0, 0, 0, {0, 1, 4, 5, 6, 7, 8, 9, 10, 11}),
            Cell(0, 0, 1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}))},
  };
  for (const BlockCase& bc : cases) {
    SCOPED_TRACE(bc.name);
    OwnedLattice o;
    MakeBlock(o, bc.nx, bc.ny, bc.nz);
    SceneMesh lists;
    BuildMesh(&o.lat, lists);
    std::vector<const Triangle*> tris = Triangles(o.lat);
    // Must stop the test on a mismatch, since the loop below indexes the expected list with
    // positions from the built one.
    ASSERT_EQ(tris.size(), bc.list.size());
    for (std::size_t i = 0; i < tris.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& [x, y, z, t] = bc.list[i];
      for (int c = 0; c < 3; ++c) {
        // Follows the table from triangle to corner numbers to positions, so a wrong winding or a
        // swapped pair of triangles fails as well as a wrong place.
        EXPECT_EQ(V(tris[i]->v[c]), BlockCorner(bc.nx, bc.ny, bc.nz, x, y, z, kCorners[t][c]));
      }
      EXPECT_EQ(V(tris[i]->n[0]), kFaceNormal[t / 2]);
      ExpectMaterial(*tris[i]);
    }
  }
}

TEST(BuildMesh, AnyNonzeroCellWordIsSolidAndZeroIsEmpty) {
  // The negative words would fail a test for "greater than zero", and INT_MIN, with only its top
  // bit set, would fail a test of the low bits.
  const int32_t solid[] = {1, -1, 7, INT_MIN, INT_MAX};
  for (int32_t word : solid) {
    SCOPED_TRACE(word);
    OwnedLattice o;
    MakeBlock(o, 1, 1, 1, word);
    SceneMesh lists;
    BuildMesh(&o.lat, lists);
    EXPECT_EQ(Triangles(o.lat).size(), 12u);
  }
  OwnedLattice empty;
  MakeBlock(empty, 3, 2, 2, 0);
  empty.lat.tris = reinterpret_cast<Triangle*>(&empty);  // stale value, must be replaced
  SceneMesh lists;
  BuildMesh(&empty.lat, lists);
  EXPECT_EQ(empty.lat.tris, nullptr);
}

TEST(BuildMesh, StartAndEndOffsetsSlantTheBoundaryTheyBelongTo) {
  OwnedLattice o;
  MakeBlock(o, 2, 1, 1);
  // Index 0 is the lower boundary. Its width becomes 2 - 0.5 - 0.5 = 1 and it starts at 0.5 - 1 =
  // -0.5, so its points lie at -0.5, 0 and 0.5. The upper boundary keeps -1, 0 and 1.
  o.xstart[0] = 0.5f;
  o.xend[0] = -0.5f;
  SceneMesh lists;
  BuildMesh(&o.lat, lists);
  std::set<float> low;
  std::set<float> high;
  for (const Triangle* t : Triangles(o.lat)) {
    for (const auto& v : t->v) (v[1] < 0 ? low : high).insert(v[0]);
  }
  EXPECT_EQ(low, (std::set<float>{-0.5f, 0.0f, 0.5f}));
  EXPECT_EQ(high, (std::set<float>{-1.0f, 0.0f, 1.0f}));
  const Triangle* first = o.lat.tris;
  EXPECT_EQ(V(first->v[0]), (Vec{-0.5f, -0.5f, -0.5f}));
  EXPECT_EQ(V(first->v[1]), (Vec{0.0f, -0.5f, -0.5f}));
  // Corner 2 lies on the upper boundary, so it stays at x = -1 while corners 0 and 1 below it have
  // moved. That difference is the slant.
  EXPECT_EQ(V(first->v[2]), (Vec{-1.0f, 0.5f, -0.5f}));
}

TEST(BuildMesh, HeightOffsetMovesItsWholeColumnByOffsetTimesScale) {
  OwnedLattice o;
  MakeBlock(o, 2, 1, 1);
  o.lat.scale[1] = 2.0f;
  // The offset is added before scaling: (-0.5 + 0.25) × 2 = -0.5 and (0.5 + 0.25) × 2 = 1.5, where
  // the other columns have -1 and 1. Both ends move by 0.5, so the column keeps its length.
  o.height[1] = 0.25f;  // column i = 1, j = 0: x = 0, z = -0.5
  SceneMesh lists;
  BuildMesh(&o.lat, lists);
  std::set<float> moved;
  std::set<float> still;
  for (const Triangle* t : Triangles(o.lat)) {
    for (const auto& v : t->v) (v[0] == 0.0f && v[2] == -0.5f ? moved : still).insert(v[1]);
  }
  EXPECT_EQ(moved, (std::set<float>{-0.5f, 1.5f}));
  EXPECT_EQ(still, (std::set<float>{-1.0f, 1.0f}));
}

TEST(BuildMesh, NormalsPointOutOfTheSolidUnlessOneScaleIsNegative) {
  struct Case {
    Vec scale;
    bool outward;
  };
  // Each negative scale mirrors the cube and turns the winding of its triangles round, and the
  // normal with it. Two mirrorings cancel, so {-1, -1, 1} points outward again.
  const Case cases[] = {
      {{1, 1, 1}, true},   {{2, 3, 0.5f}, true},  {{-1, 1, 1}, false},
      {{1, -1, 1}, false}, {{1, 1, -2}, false},   {{-1, -1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.scale[0] << " " << c.scale[1] << " " << c.scale[2]);
    OwnedLattice o;
    MakeBlock(o, 1, 1, 1);
    std::memcpy(o.lat.scale, c.scale.data(), sizeof o.lat.scale);
    SceneMesh lists;
    BuildMesh(&o.lat, lists);
    for (const Triangle* t : Triangles(o.lat)) {
      double out = 0;
      // The sum of the three vertices is three times the triangle's centre. As the cube is centred
      // on the origin, its product with an outward normal is positive, and with an inward one
      // negative.
      for (int k = 0; k < 3; ++k) out += t->n[0][k] * (t->v[0][k] + t->v[1][k] + t->v[2][k]);
      EXPECT_EQ(out > 0, c.outward);
    }
  }
}

TEST(BuildMesh, ZeroScaleGivesNaNNormalsAndKeepsTheTriangles) {
  OwnedLattice o;
  MakeBlock(o, 1, 1, 1);
  // All points fall on y = 0. The first eight table triangles, the z and x faces, then have no
  // area, and scaling their zero normal to length 1 divides zero by zero.
  o.lat.scale[1] = 0.0f;
  SceneMesh lists;
  BuildMesh(&o.lat, lists);
  std::vector<const Triangle*> tris = Triangles(o.lat);
  ASSERT_EQ(tris.size(), 12u);
  // The z and x faces collapse to lines; the y faces keep their area.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::isnan(tris[i]->n[0][0]) && std::isnan(tris[i]->n[0][2]));
  EXPECT_EQ(V(tris[8]->n[0]), (Vec{0, -1, 0}));
  EXPECT_EQ(V(tris[11]->n[0]), (Vec{0, 1, 0}));
}

// The lattice point of boundary k, column (i, j), computed corner by corner as the format defines
// it, independently of the mesher's own loops.
std::array<uint32_t, 3> LatticePoint(const Lattice& l, int i, int k, int j) {
  // Results are compared bit by bit, so where a value is rounded to float is part of the
  // definition: the width is computed in double, rounded once, and widened again below. With nx =
  // 2, start 0.5 and end -0.5 the width is 1, and i = 1 lands on 0.5 + 0.5 - 1 = 0.
  const float wx = static_cast<float>((static_cast<double>(l.nx) - l.xstart[k]) + l.xend[k]);
  const float wz = static_cast<float>((static_cast<double>(l.nz) - l.zstart[k]) + l.zend[k]);
  const float h = static_cast<float>(l.ny);
  const float x = static_cast<float>(i * double{wx} / l.nx + l.xstart[k] - l.nx / 2.0);
  const float z = static_cast<float>(j * double{wz} / l.nz + l.zstart[k] - l.nz / 2.0);
  // The level is rounded to float before the column's height is added. Adding both in one double
  // expression could give a different last bit.
  const float level = static_cast<float>(k * double{h} / l.ny - l.ny / 2.0);
  const float y = static_cast<float>(double{level} + l.height[j * (l.nx + 1) + i]);
  // Scaling comes last, on coordinates already rounded to float, and is rounded once more.
  const float p[3] = {static_cast<float>(x * double{l.scale[0]}),
                      static_cast<float>(y * double{l.scale[1]}),
                      static_cast<float>(z * double{l.scale[2]})};
  return Bits(p);
}

TEST(BuildMesh, EveryLatticePointIsBitIdenticalInAllTrianglesOfADeformedLattice) {
  std::mt19937 rng(20261218);
  std::uniform_real_distribution<float> off(-0.3f, 0.3f);
  std::bernoulli_distribution solid(0.5);
  OwnedLattice o;
  const int nx = 5, ny = 4, nz = 6;
  MakeBlock(o, nx, ny, nz);
  for (auto* arr : {&o.xstart, &o.zstart, &o.xend, &o.zend, &o.height}) {
    for (float& f : *arr) f = off(rng);
  }
  for (int32_t& c : o.cell) c = solid(rng) ? 1 : 0;
  // None of the three scales is exact in float, so the products have to be rounded and a different
  // order of operations would show in the bits.
  o.lat.scale[0] = 1.3f;
  o.lat.scale[1] = 0.7f;
  o.lat.scale[2] = 2.1f;
  SceneMesh lists;
  BuildMesh(&o.lat, lists);

  std::set<std::array<uint32_t, 3>> points;
  for (int k = 0; k <= ny; ++k)
    for (int j = 0; j <= nz; ++j)
      for (int i = 0; i <= nx; ++i) points.insert(LatticePoint(o.lat, i, k, j));
  // All 6 × 5 × 7 = 210 points must differ in their bits. If two fell together, the edge matching
  // below could pair edges that do not belong together.
  ASSERT_EQ(points.size(), static_cast<std::size_t>((nx + 1) * (ny + 1) * (nz + 1)));

  std::size_t exposed = 0;
  // Within a cell array y runs fastest, then x, then z: with ny = 4 and nx = 5, cell (2, 1, 0) is
  // at 1 + 4 × 2 = 9.
  const auto at = [&](int x, int y, int z) { return o.cell[y + ny * (x + nx * z)] != 0; };
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        if (!at(x, y, z)) continue;
        const int step[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (const auto& s : step) {
          const int a = x + s[0], b = y + s[1], c = z + s[2];
          // A face is exposed when the neighbour lies outside the block or is empty. The range
          // tests stand before `at`, which would otherwise read a wrong cell or past the array.
          if (a < 0 || a >= nx || b < 0 || b >= ny || c < 0 || c >= nz || !at(a, b, c)) ++exposed;
        }
      }
  std::vector<const Triangle*> tris = Triangles(o.lat);
  ASSERT_EQ(tris.size(), 2 * exposed);

  // Each vertex is exactly a lattice point, and each directed edge is met by its reverse in a
  // neighbouring triangle: a point differing by one bit anywhere would leave an edge unmatched.
  std::map<std::pair<std::array<uint32_t, 3>, std::array<uint32_t, 3>>, int> edges;
  for (const Triangle* t : tris) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(points.count(Bits(t->v[c])) == 1) << "vertex off the lattice";
      // Edges are kept with their direction. In a closed surface wound one way round, two
      // triangles that meet run along their common edge in opposite directions.
      ++edges[{Bits(t->v[c]), Bits(t->v[(c + 1) % 3])}];
    }
  }
  for (const auto& [edge, count] : edges) {
    auto back = edges.find({edge.second, edge.first});
    ASSERT_NE(back, edges.end()) << "an edge with no partner: a crack";
    // The counts are compared rather than expected to be 1: where two solid cells touch only along
    // an edge, four faces meet there and each direction occurs twice.
    EXPECT_EQ(back->second, count);
  }
}

TEST(BuildMesh, MeshingTwiceGivesTheSameContent) {
  OwnedLattice o;
  MakeBlock(o, 3, 2, 2);
  // Cell 4 is x = 2, y = 0, z = 0, and height 5 is the inner column i = 1, j = 1. The hole and the
  // raised column keep the two lists from being those of a plain block.
  o.cell[4] = 0;
  o.height[5] = 0.375f;
  SceneMesh lists;
  BuildMesh(&o.lat, lists);
  std::vector<const Triangle*> first = Triangles(o.lat);
  // The second meshing gets its own SceneMesh because the triangles of the first are still read in
  // the comparison below.
  SceneMesh again;
  BuildMesh(&o.lat, again);
  std::vector<const Triangle*> second = Triangles(o.lat);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_NE(first[i], second[i]);
    // The comparison ends with `spare`. The `next` links point into each list's own triangles and
    // so differ even when the content is the same.
    EXPECT_EQ(std::memcmp(first[i], second[i], offsetof(Triangle, spare) + sizeof(float)), 0);
  }
}

// Lattices in a deque so that their addresses stay put while children are linked.
struct Forest {
  std::deque<OwnedLattice> lats;
  // Appends a solid n × n × n block. Appending to a deque leaves references to earlier elements
  // valid, so tests can hold on to several results of Add.
  OwnedLattice& Add(int32_t id, int n = 1) {
    lats.emplace_back();
    MakeBlock(lats.back(), n, n, n);
    lats.back().lat.id = id;
    return lats.back();
  }
};

// Replaces the whole child list, so a lattice's children must be passed in one call. Bind follows
// because the lattice has to see the new array and its length; nulls and repeats are passed on as
// they are.
void Link(OwnedLattice& parent, std::vector<Lattice*> children) {
  parent.child = std::move(children);
  Bind(parent);
}

std::vector<int32_t> Ids(const std::vector<Lattice*>& order) {
  std::vector<int32_t> ids;
  for (const Lattice* l : order) ids.push_back(l->id);
  return ids;
}

TEST(MeshOrder, DepthFirstParentBeforeChildrenInOrderSkippingNullsAndRepeats) {
  Forest f;
  OwnedLattice& root = f.Add(1);
  OwnedLattice& a = f.Add(2);
  OwnedLattice& b = f.Add(3);
  OwnedLattice& c = f.Add(4);
  OwnedLattice& d = f.Add(5);
  OwnedLattice& unreached = f.Add(6);
  // The walk goes 1, 2, 4, 5 down the first branch, skips d under a since it was reached through
  // c, skips the null, then visits 3, whose child c is already known. Breadth first would give 1,
  // 2, 3, 4, 5 instead.
  Link(root, {&a.lat, nullptr, &b.lat});
  Link(a, {&c.lat, &d.lat});
  Link(b, {&c.lat});  // c is reached again through b
  Link(c, {&d.lat});
  EXPECT_EQ(Ids(MeshOrder(&root.lat)), (std::vector<int32_t>{1, 2, 4, 5, 3}));
  EXPECT_TRUE(MeshOrder(nullptr).empty());

  SceneMesh lists;
  BuildMesh(&root.lat, lists);
  for (OwnedLattice* l : {&root, &a, &b, &c, &d}) EXPECT_EQ(Triangles(l->lat).size(), 12u);
  // Lattice 6 hangs under no parent, so meshing the tree must leave it alone.
  EXPECT_EQ(unreached.lat.tris, nullptr);
}

TEST(MeshOrder, NegativeChildCountVisitsNoChild) {
  Forest f;
  OwnedLattice& root = f.Add(1);
  OwnedLattice& a = f.Add(2);
  Link(root, {&a.lat});
  // Set after Link, because binding the child array gives the lattice its real count of 1 and
  // would overwrite this one.
  root.lat.nlat = -1;
  EXPECT_EQ(Ids(MeshOrder(&root.lat)), (std::vector<int32_t>{1}));
}

TEST(BuildMesh, LatticesSharedLevelAfterLevelAreMeshedOnceEach) {
  // Each level points twice at the next: walked naively that is 2^64 visits.
  Forest f;
  std::vector<OwnedLattice*> level;
  for (int i = 0; i < 64; ++i) level.push_back(&f.Add(i + 1));
  for (int i = 0; i + 1 < 64; ++i) Link(*level[i], {&level[i + 1]->lat, &level[i + 1]->lat});
  EXPECT_EQ(MeshOrder(&level[0]->lat).size(), 64u);
  SceneMesh lists;
  BuildMesh(&level[0]->lat, lists);
  for (OwnedLattice* l : level) EXPECT_EQ(Triangles(l->lat).size(), 12u);
}

TEST(BuildMesh, AMillionLatticesChainedParentToChildDoNotExhaustTheStack) {
  const int n = 1000000;
  // Both vectors have their full size from the start, so the addresses taken in the loop stay
  // good. links[i] serves as the one-element child array of chain[i], which saves a million small
  // allocations.
  std::vector<Lattice> chain(n);
  std::vector<Lattice*> links(n);
  for (int i = 0; i < n; ++i) {
    chain[i].id = i + 1;
    if (i + 1 < n) {
      links[i] = &chain[i + 1];
      chain[i].nlat = 1;
      chain[i].child = &links[i];
    }
  }
  OwnedLattice leaf;
  MakeBlock(leaf, 1, 1, 1);
  // The only lattice with cells hangs at the very bottom. Its twelve triangles show that the walk
  // went down the whole chain, which one call per level would need a million stack frames for.
  links[n - 1] = &leaf.lat;
  chain[n - 1].nlat = 1;
  chain[n - 1].child = &links[n - 1];
  SceneMesh lists;
  BuildMesh(&chain[0], lists);
  EXPECT_EQ(Triangles(leaf.lat).size(), 12u);
  EXPECT_EQ(chain[n / 2].tris, nullptr);
}

TEST(BuildMesh, LatticeWithoutCellsOrWithShortArraysGetsNoTrianglesButItsChildrenDo) {
  struct Case {
    const char* name;
    void (*spoil)(OwnedLattice&);
  };
  const Case cases[] = {
      {"nx 0", [](OwnedLattice& o) { MakeBlock(o, 0, 2, 2); }},
      {"ny negative", [](OwnedLattice& o) { MakeBlock(o, 2, -1, 2); }},
      {"nz 0 with arrays", [](OwnedLattice& o) { o.lat.nz = 0; }},
      {"marked damaged", [](OwnedLattice& o) { o.lat.damaged = true; }},
      {"start offsets one short", [](OwnedLattice& o) { o.xstart.pop_back(); o.zstart.pop_back(); }},
      {"end offsets one short", [](OwnedLattice& o) { o.xend.pop_back(); o.zend.pop_back(); }},
      {"heights one short", [](OwnedLattice& o) { o.height.pop_back(); }},
      {"cells one short", [](OwnedLattice& o) { o.cell.pop_back(); }},
      {"cells far too few for huge counts", [](OwnedLattice& o) {
         // The product of these counts is near 2^93, beyond 64 bits. A size check that simply
         // multiplied them could wrap to a small number and accept the 8 cells that are there.
         o.lat.nx = o.lat.ny = o.lat.nz = INT_MAX;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forest f;
    OwnedLattice& parent = f.Add(1, 2);
    OwnedLattice& kid = f.Add(2);
    c.spoil(parent);
    Bind(parent);
    const int32_t nx = parent.lat.nx, ny = parent.lat.ny, nz = parent.lat.nz;
    Link(parent, {&kid.lat});
    parent.lat.nx = nx;  // Bind leaves counts alone; the spoiled ones stand
    parent.lat.ny = ny;
    parent.lat.nz = nz;
    SceneMesh lists;
    BuildMesh(&parent.lat, lists);
    EXPECT_EQ(parent.lat.tris, nullptr);
    // Refusing a lattice's own arrays must not cut off its subtree: the child is still walked to
    // and meshed.
    EXPECT_EQ(Triangles(kid.lat).size(), 12u);
  }
}

}  // namespace

TEST(BuildSceneMesh, EveryThreadCountBuildsTheOneThreadListsBitForBit) {
  // 3000 lattices of every kind the mesher meets: deformed, slanted, mirrored, flattened (NaN
  // normals), empty, without cells, with short arrays, shared by two parents; big ones among
  // them so that threads finish out of order.
  std::mt19937 rng(7);
  // Both ends are included, so pick(0, 2) gives 0, 1 or 2.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Forest f;
  std::vector<OwnedLattice*> all;
  for (int i = 0; i < 3000; ++i) {
    // One lattice in 97, the root among them, has 14 × 14 × 14 = 2744 cells against at most 125
    // for the others, which makes the work per lattice very uneven.
    const int n = i % 97 == 0 ? 14 : pick(0, 5);
    OwnedLattice& o = f.Add(i + 1, n);
    // A cell is empty when the first draw is 0 or the second one gives 0, so about 4 in 7 are
    // solid, with words of both signs.
    for (int32_t& c : o.cell) c = pick(0, 2) != 0 ? pick(-3, 3) : 0;
    for (float& h : o.height) h = static_cast<float>(pick(-8, 8)) / 7.0f;
    for (float& s : o.xstart) s = static_cast<float>(pick(-4, 4)) / 3.0f;
    for (float& s : o.zend) s = static_cast<float>(pick(-4, 4)) / 5.0f;
    o.lat.scale[0] = i % 5 == 0 ? -1.5f : 0.75f;
    o.lat.scale[1] = i % 11 == 0 ? 0.0f : 0.5f;
    // The emptiness test is needed because pop_back on an empty vector is undefined. Bind comes
    // after it so that the lattice learns the shortened length.
    if (i % 13 == 0 && !o.height.empty()) o.height.pop_back();  // too short: no triangles
    Bind(o);
    all.push_back(&o);
  }
  // A tree: each lattice hangs under an earlier one; some are listed under a second parent too.
  std::vector<std::vector<Lattice*>> kids(all.size());
  for (size_t i = 1; i < all.size(); ++i) {
    // A parent always has a smaller index than its child. That rules out cycles and makes each
    // lattice reachable from lattice 0, which the size check on `order` confirms.
    kids[static_cast<size_t>(pick(0, static_cast<int>(i) - 1))].push_back(&all[i]->lat);
    if (i % 17 == 0) kids[static_cast<size_t>(pick(0, static_cast<int>(i) - 1))].push_back(&all[i]->lat);
  }
  for (size_t i = 0; i < all.size(); ++i) Link(*all[i], kids[i]);
  Lattice* root = &all[0]->lat;
  const std::vector<Lattice*> order = MeshOrder(root);
  ASSERT_EQ(order.size(), all.size());

  SceneMesh lists;
  BuildMesh(root, lists);
  // Copied out now, since each later meshing gives the same lattices new lists. Comparing bytes
  // also lets the NaN normals of flattened lattices match, which they never would as floats.
  const std::vector<std::vector<uint8_t>> one = ListBytes(order);
  size_t filled = 0;
  for (const auto& list : one) filled += !list.empty();
  // Guards against an empty comparison: if the lattices had mostly no triangles, any thread count
  // would agree with any other.
  ASSERT_GT(filled, 1000u);
  for (int32_t threads : {1, 2, 3, 8, 32}) {
    ASSERT_TRUE(BuildSceneMesh(lists, root, threads, nullptr, true)) << threads;
    EXPECT_TRUE(ListBytes(order) == one) << threads;
  }
  // A tree smaller than the threads, and no tree at all.
  OwnedLattice& single = f.Add(9999, 3);
  BuildMesh(&single.lat, lists);
  const std::vector<std::vector<uint8_t>> alone = ListBytes({&single.lat});
  ASSERT_TRUE(BuildSceneMesh(lists, &single.lat, 16, nullptr, true));
  EXPECT_TRUE(ListBytes({&single.lat}) == alone);
  // A null root is a success with nothing to do, and it also has to clear what `lists` held from
  // the meshing before.
  EXPECT_TRUE(BuildSceneMesh(lists, nullptr, 16, nullptr, true));
  EXPECT_TRUE(lists.lats.empty());
}

TEST(BuildSceneMesh, ALargeLatticeIsCutIntoBlocksWhoseRunsCoverItsTrianglesInOrder) {
  // Deformed and mirrored, cut along every axis; beside it lattices too small to be cut, or with a
  // point that is not finite (drawn whole).
  OwnedLattice big, small, wide, broken;
  // These counts are cut into 3 blocks along x, 2 along y and 2 along z, the 12 blocks expected
  // below.
  MakeBlock(big, 37, 20, 18);
  std::mt19937 rng(3);
  for (int32_t& c : big.cell) c = rng() % 4 != 0;
  for (size_t i = 0; i < big.height.size(); ++i) big.height[i] = static_cast<float>(i % 7) / 9.0f;
  big.lat.scale[0] = -1.0f;
  MakeBlock(small, 16, 16, 16);  // many triangles, but one block
  for (int32_t& c : small.cell) c = rng() % 3 != 0;
  // Fully solid, it shows 2 × (40 + 80 + 2) = 244 faces, so only 488 triangles.
  MakeBlock(wide, 40, 1, 2);  // cut only along x, but too few triangles
  MakeBlock(broken, 30, 4, 30);
  // One infinite height is enough to keep the lattice whole: a box around such a point could not
  // be bounded.
  broken.height[5] = INFINITY;
  Link(big, {&small.lat, &wide.lat, &broken.lat});
  for (bool records : {true, false}) {
    SCOPED_TRACE(records);
    SceneMesh mesh;
    ASSERT_TRUE(BuildSceneMesh(mesh, &big.lat, 2, nullptr, records));
    const LatticeMesh& m = *MeshOf(mesh, &big.lat);
    ASSERT_GE(m.ntris, kBlockFrom);
    ASSERT_EQ(m.blocks.size(), 3u * 2u * 2u);
    EXPECT_GT(MeshOf(mesh, &small.lat)->ntris, kBlockFrom);
    for (Lattice* whole : {&small.lat, &wide.lat, &broken.lat}) {
      EXPECT_TRUE(MeshOf(mesh, whole)->blocks.empty());
      EXPECT_TRUE(MeshOf(mesh, whole)->runs.empty());
    }
    // Taken in both modes, so the runs can be checked against real vertices even when the mesh was
    // built without Triangle records.
    const std::vector<Triangle> made = MeshCopy(&big.lat);
    ASSERT_EQ(static_cast<int64_t>(made.size()), m.ntris);
    // The runs follow one another from the first triangle to the last, each in another block than
    // the one before, and every corner of a run lies in its block's box.
    uint32_t next = 0;
    std::vector<uint32_t> counted(m.blocks.size(), 0);
    for (size_t r = 0; r < m.runs.size(); ++r) {
      const MeshRun& run = m.runs[r];
      // Starting where the last run ended rules out gaps and overlaps; with the total checked
      // after the loop, each triangle lies in exactly one run.
      ASSERT_EQ(run.first, next);
      ASSERT_GT(run.count, 0u);
      ASSERT_LT(run.block, m.blocks.size());
      if (r > 0) {
        EXPECT_NE(run.block, m.runs[r - 1].block);
      }
      const MeshBlock& b = m.blocks[run.block];
      for (uint32_t t = run.first; t < run.first + run.count; ++t)
        for (const auto& v : made[t].v)
          for (int k = 0; k < 3; ++k) {
            // Boxes are in the lattice's scaled coordinates, the same as the vertices. The x scale
            // of -1 must therefore not leave lo and hi exchanged.
            EXPECT_GE(v[k], b.lo[k]);
            EXPECT_LE(v[k], b.hi[k]);
          }
      counted[run.block] += run.count;
      next += run.count;
    }
    EXPECT_EQ(next, m.ntris);
    // A block spans at most kBlockCells cells: its box at most that wide, but in y, where the
    // heights move the corners.
    for (size_t b = 0; b < m.blocks.size(); ++b) {
      const MeshBlock& block = m.blocks[b];
      EXPECT_EQ(block.ntris, counted[b]);
      // Cells can be compared with lengths here because the x and z scales are -1 and 1 and no
      // start or end offset is set.
      EXPECT_LE(block.hi[0] - block.lo[0], static_cast<float>(kBlockCells));
      EXPECT_LE(block.hi[2] - block.lo[2], static_cast<float>(kBlockCells));
      // Its runs in `by_block`, in order.
      for (uint32_t k = 0; k < block.nruns; ++k) {
        // `by_block` holds run numbers grouped by block, and first_run and nruns mark one block's
        // slice. Rising run numbers within a slice keep that block's triangles in list order.
        const uint32_t r = m.by_block[block.first_run + k];
        EXPECT_EQ(m.runs[r].block, b);
        if (k > 0) {
          EXPECT_GT(r, m.by_block[block.first_run + k - 1]);
        }
      }
    }
    EXPECT_EQ(m.by_block.size(), m.runs.size());
  }
}

// PointReach gives bounds without meshing, so they may be slightly wide but never too narrow. The
// test holds them against the exact bounds the mesher found.
TEST(PointReach, HoldsEveryLatticePointTheMesherPlacesAndOnlyJustMore) {
  struct Case {
    const char* name;
    void (*shape)(OwnedLattice&);
  };
  const Case cases[] = {
      {"plain", [](OwnedLattice&) {}},
      {"slanted, raised and mirrored",
       [](OwnedLattice& o) {
         std::mt19937 rng(7);
         std::uniform_real_distribution<float> off(-2.5f, 2.5f);
         for (auto* arr : {&o.xstart, &o.zstart, &o.xend, &o.zend, &o.height})
           for (float& f : *arr) f = off(rng);
         o.lat.scale[0] = -1.3f, o.lat.scale[1] = 0.7f, o.lat.scale[2] = -2.1f;
       }},
      {"flat", [](OwnedLattice& o) { o.lat.scale[1] = 0; }},
      {"far offsets that nearly cancel, rounded far from the origin",
       [](OwnedLattice& o) {
         // Start and end lie about 6 million apart, so x reaches about 3e6 on both sides of the
         // origin. Floats there are 0.25 apart, and the rounding of a point is far larger than
         // near zero.
         for (float& f : o.xstart) f = 3e6f;
         for (float& f : o.xend) f = -3e6f + 0.25f;
         for (size_t i = 0; i < o.height.size(); ++i) o.height[i] = i % 2 == 0 ? 1e5f : -1e5f;
         o.lat.scale[2] = 1e4f;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedLattice o;
    MakeBlock(o, 5, 4, 6);
    c.shape(o);
    SceneMesh lists;
    BuildMesh(&o.lat, lists);
    const LatticeMesh& m = *MeshOf(lists, &o.lat);
    ASSERT_TRUE(m.bounded);  // m.lo and m.hi bound every lattice point, exactly
    double lo[3], hi[3], size = 0;
    ASSERT_TRUE(PointReach(&o.lat, lo, hi, size));
    for (int k = 0; k < 3; ++k) {
      EXPECT_LE(lo[k], m.lo[k]) << k;
      EXPECT_GE(hi[k], m.hi[k]) << k;
      // One `size` serves the three axes: it is at least as large as the largest coordinate in any
      // direction.
      EXPECT_GE(size, std::fabs(double{m.lo[k]})) << k;
      EXPECT_GE(size, std::fabs(double{m.hi[k]})) << k;
      // The slack is measured against `size`, not against the axis itself, since rounding grows
      // with the numbers involved. Coordinates near 3e6 allow about 300, a small lattice only a
      // tiny fraction of a cell.
      EXPECT_LE(m.lo[k] - lo[k], 1e-4 * size) << k;
      EXPECT_LE(hi[k] - m.hi[k], 1e-4 * size) << k;
    }
  }
  // What the mesher makes no triangles of, or places a point of beyond float range or not at all.
  const Case unknown[] = {
      {"no cells along x", [](OwnedLattice& o) { MakeBlock(o, 0, 4, 6); }},
      {"heights one short", [](OwnedLattice& o) { o.height.pop_back(); Bind(o); }},
      {"a height not a number", [](OwnedLattice& o) { o.height[3] = NAN; }},
      {"an infinite start", [](OwnedLattice& o) { o.zstart[2] = INFINITY; }},
      {"an infinite scale", [](OwnedLattice& o) { o.lat.scale[0] = -INFINITY; }},
      {"points past float range", [](OwnedLattice& o) {
         // 3e38 still fits in a float, whose largest value is about 3.4e38, but four times that
         // does not. The inputs are finite; only the scaled point overflows.
         o.xend[1] = 3e38f;
         o.lat.scale[0] = 4;
       }},
  };
  for (const Case& c : unknown) {
    SCOPED_TRACE(c.name);
    OwnedLattice o;
    MakeBlock(o, 5, 4, 6);
    c.shape(o);
    double lo[3], hi[3], size = 0;
    // A refusal is told by the return value alone; what lo, hi and size then hold is not part of
    // the check.
    EXPECT_FALSE(PointReach(&o.lat, lo, hi, size));
  }
}

TEST(BuildSceneMesh, MeshesOnlyTheChosenLatticesAsMeshingThemAllDoes) {
  Forest f;
  OwnedLattice& root = f.Add(1, 2);
  OwnedLattice& a = f.Add(2, 3);
  OwnedLattice& b = f.Add(3, 2);
  OwnedLattice& c = f.Add(4, 4);
  // `a` is listed twice, yet must appear once in the result.
  Link(root, {&a.lat, &b.lat, &a.lat});
  Link(b, {&c.lat});
  for (bool records : {true, false}) {
    SCOPED_TRACE(records);
    SceneMesh all;
    ASSERT_TRUE(BuildSceneMesh(all, &root.lat, 1, nullptr, records));
    // Read before the second meshing, which replaces the lists that these lattices point to.
    const std::vector<std::vector<uint8_t>> whole = ListBytes({&a.lat, &c.lat});
    const LatticeSet only = {&a.lat, &c.lat};
    // A separate SceneMesh, so that `all` stays whole for the comparisons of bounds and corners
    // below.
    SceneMesh some;
    // Left out, the root and b keep no list of the meshing before.
    ASSERT_TRUE(BuildSceneMesh(some, &root.lat, 2, nullptr, records, &only));
    EXPECT_TRUE(some.partial);
    for (OwnedLattice* out : {&root, &b}) {
      // Leaving b out does not prune the tree under it: c, reachable only through b, is still
      // found and meshed.
      EXPECT_EQ(MeshOf(some, &out->lat), nullptr);
      EXPECT_EQ(out->lat.tris, nullptr);
      EXPECT_TRUE(LeftOut(some, &out->lat));
    }
    ASSERT_EQ(some.lats.size(), 2u);
    EXPECT_EQ(some.lats[0].lat, &a.lat);  // in the mesher's order
    for (OwnedLattice* in : {&a, &c}) {
      EXPECT_FALSE(LeftOut(some, &in->lat));
      const LatticeMesh& got = *MeshOf(some, &in->lat);
      EXPECT_EQ(got.ntris, CountMeshTriangles(&in->lat));
      // The bounds are compared as bytes, so the partial meshing must reach the very same floats,
      // not merely close ones.
      EXPECT_EQ(std::memcmp(got.lo, MeshOf(all, &in->lat)->lo, sizeof got.lo), 0);
    }
    if (records) {
      EXPECT_EQ(ListBytes({&a.lat, &c.lat}), whole);
    } else {
      const LatticeMesh& got = *MeshOf(some, &c.lat);
      const LatticeMesh& want = *MeshOf(all, &c.lat);
      // Without records there is no Triangle list to compare, so the packed corners are,
      // kCompactCorner bytes for each triangle.
      EXPECT_EQ(std::memcmp(got.corners, want.corners, static_cast<size_t>(got.ntris) * kCompactCorner), 0);
    }
    // Choosing every lattice is meshing them all.
    const LatticeSet every = {&root.lat, &a.lat, &b.lat, &c.lat};
    // Reuses the mesh that was partial a moment ago, so `partial` and the left-out lattices must
    // be reset by the new meshing rather than carried over.
    ASSERT_TRUE(BuildSceneMesh(some, &root.lat, 2, nullptr, records, &every));
    EXPECT_FALSE(some.partial);
    EXPECT_EQ(some.lats.size(), 4u);
    EXPECT_FALSE(LeftOut(some, &root.lat));
  }
}
