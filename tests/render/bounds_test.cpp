// The drawn scene's world boxes, the view test and the framing, on lattices built by hand.
#include "render/bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "map/writer.h"
#include "render/projection.h"
#include "tests/support/maps.h"
#include "tests/render/scene_fixture.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
const TransRot kStart{0, 0, 50, 0, 0, 0};

struct Scene : SceneStore {
  // A triangle of `lat` with the three corners given, x y z each.
  void Tri(Lattice* lat, std::vector<float> c) {
    Triangle& t = Prepend(lat);
    for (int i = 0; i < 9; ++i) t.v[i / 3][i % 3] = c[static_cast<size_t>(i)];
  }
  // The two triangles of the square x, y in [-half, half] on the lattice's z = 0 plane.
  void Square(Lattice* lat, float half) {
    Tri(lat, {-half, -half, 0, half, -half, 0, half, half, 0});
    Tri(lat, {-half, -half, 0, half, half, 0, -half, half, 0});
  }
  // A lattice at (x, y, z) holding a square of half-size `half`.
  Lattice* SquareAt(float x, float y, float z, float half = 1) {
    Lattice* lat = Add(x, y, z);
    Square(lat, half);
    return lat;
  }
};

::testing::AssertionResult BoxNear(const WorldBox& box, std::vector<double> lo,
                                   std::vector<double> hi, double tol = 1e-3) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(box.lo[i] - lo[static_cast<size_t>(i)]) > tol ||
        std::fabs(box.hi[i] - hi[static_cast<size_t>(i)]) > tol)
      return ::testing::AssertionFailure()
             << "box (" << box.lo[0] << ", " << box.lo[1] << ", " << box.lo[2] << ") to ("
             << box.hi[0] << ", " << box.hi[1] << ", " << box.hi[2] << ")";
  return ::testing::AssertionSuccess();
}

TEST(Bounds, PlacesEveryDrawnInstanceAsTheRendererDoes) {
  Scene s;
  // A root at (10, 0, 0) turned a quarter about z: its child at pos (1, 0, 0) lands at (10, 1, 0)
  // and its square, lying in x and y, turns with it. The child is listed twice, with a null
  // between, and a lattice without triangles is drawn but boxes nothing.
  Lattice* root = s.SquareAt(10, 0, 0, 2);
  root->rot[2] = 1.5707964f;
  Lattice* child = s.SquareAt(1, 0, 0, 0.5f);
  child->tris->v[0][2] = 3;  // one corner raised: the box holds it
  Lattice* empty = s.Add(0, 0, -4);
  s.Children(root, {child, nullptr, empty, child});
  const std::vector<WorldBox> boxes = InstanceBounds(root);
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_TRUE(BoxNear(boxes[0], {8, -2, 0}, {12, 2, 0}));
  EXPECT_TRUE(BoxNear(boxes[1], {9.5, 0.5, 0}, {10.5, 1.5, 3}));
  EXPECT_TRUE(IsEmpty(boxes[2]));
  EXPECT_TRUE(BoxNear(boxes[3], {9.5, 0.5, 0}, {10.5, 1.5, 3}));
  EXPECT_TRUE(BoxNear(SceneBounds(root), {8, -2, 0}, {12, 2, 3}));
  // Conservative: the boxes hold the corners, never cut them.
  EXPECT_LE(boxes[0].lo[0], 8.0f);
  EXPECT_GE(boxes[0].hi[0], 12.0f);
}

TEST(Bounds, StopsWhereTheDrawWalkStopsAndSkipsCornersThatAreNotNumbers) {
  Scene s;
  // Forty squares, each the only child of the one before and one step further right.
  std::vector<Lattice*> chain;
  for (int i = 0; i < 40; ++i) chain.push_back(s.SquareAt(i == 0 ? 0.0f : 1.0f, 0, 0, 0.25f));
  for (int i = 0; i + 1 < 40; ++i) s.Children(chain[i], {chain[i + 1]});
  const std::vector<WorldBox> boxes = InstanceBounds(chain[0]);
  ASSERT_EQ(boxes.size(), static_cast<size_t>(kDrawLevels));
  EXPECT_TRUE(BoxNear(boxes.back(), {kDrawLevels - 1.25, -0.25, 0}, {kDrawLevels - 0.75, 0.25, 0}));

  Scene n;
  Lattice* lat = n.SquareAt(0, 0, 0);
  n.Tri(lat, {NAN, 0, 0, 500, 0, 0, 0, 500, 0});
  EXPECT_TRUE(BoxNear(MeshBounds(lat), {-1, -1, 0}, {1, 1, 0}));
  Lattice* lost = n.SquareAt(NAN, 0, 0);
  EXPECT_TRUE(IsEmpty(SceneBounds(lost)));
  EXPECT_TRUE(IsEmpty(SceneBounds(nullptr)));
  EXPECT_TRUE(InstanceBounds(nullptr).empty());
}

TEST(Bounds, TellsWhetherAnyDrawnTriangleIsInView) {
  struct Case {
    const char* what;
    float x, y, z;
    bool seen;
  };
  // From the start camera at (0, 0, 50) looking down -z, 45 degrees high at 4:3: at the origin
  // the view reaches 20.7 up and 27.6 across.
  const Case cases[] = {
      {"at the origin", 0, 0, 0, true},
      {"at the right edge, half in", 28, 0, 0, true},
      {"just past the right edge", 29, 0, 0, false},
      {"above the view", 0, 22, 0, false},
      {"behind the camera", 0, 0, 60, false},
      {"nearer than the near plane", 0, 0, 49.5f, false},
      {"beyond the far plane", 0, 0, -1000, false},
      {"just inside the far plane", 0, 0, -940, true},
      {"far from the origin", 500, 0, 0, false},
  };
  for (const Case& c : cases) {
    Scene s;
    Lattice* root = s.SquareAt(c.x, c.y, c.z, 0.5f);
    EXPECT_EQ(SceneInView(root, kStart, kWidth, kHeight), c.seen) << c.what;
    EXPECT_EQ(BoxInView(SceneBounds(root), kStart, kWidth, kHeight), c.seen) << c.what;
  }
}

TEST(Bounds, LooksAtTheTrianglesWhenAnInstanceBoxOnlyCrossesTheView) {
  Scene s;
  // Two small squares left and right of the view in one lattice: its box spans the view, yet
  // nothing of it is drawn there. A child turned a quarter about y lies in the view edge-on.
  Lattice* root = s.Add();
  s.Tri(root, {-40, 0, 0, -39, 0, 0, -39, 1, 0});
  s.Tri(root, {40, 0, 0, 39, 0, 0, 39, 1, 0});
  EXPECT_FALSE(SceneInView(root, kStart, kWidth, kHeight));
  EXPECT_TRUE(BoxInView(SceneBounds(root), kStart, kWidth, kHeight));
  Lattice* child = s.SquareAt(0, 0, 0, 5);
  s.Children(root, {child});
  EXPECT_TRUE(SceneInView(root, kStart, kWidth, kHeight));
  // A narrower picture loses what a wider one shows.
  Scene t;
  Lattice* side = t.SquareAt(25, 0, 0, 0.5f);
  EXPECT_TRUE(SceneInView(side, kStart, kWidth, kHeight));
  EXPECT_FALSE(SceneInView(side, kStart, kHeight, kHeight));
}

LatticeDraft Cube(float x, float y, float z) {
  LatticeDraft lat = BlockDraft(1, 1, 1);
  lat.pos[0] = x, lat.pos[1] = y, lat.pos[2] = z;
  return lat;
}

TEST(Bounds, ChoosesBeforeMeshingEveryLatticeWhoseTrianglesMayReachTheView) {
  // The root, in view, lists one child per case (lattice k of the draft has id k + 1). From the
  // start camera at 640 x 480 the view reaches 27.6 across at z = 0.
  struct Case {
    const char* what;
    LatticeDraft lat;
    bool shown;
  };
  std::vector<Case> cases = {
      {"in the middle", Cube(0, 0, 0), true},
      {"across the right edge", Cube(27.5f, 0, 0), true},
      {"a hair past the right edge: kept, in doubt", Cube(28.45f, 0, 0), true},
      {"clearly past the right edge", Cube(29, 0, 0), false},
      {"above the view", Cube(0, 22, 0), false},
      {"behind the camera", Cube(0, 0, 60), false},
      {"nearer than the near plane", Cube(0, 0, 49.8f), false},
      {"beyond the far plane", Cube(0, 0, -1000), false},
  };
  LatticeDraft slanted = BlockDraft(4, 1, 1);  // its points at x 29 to 33 in its own frame
  slanted.xstart.assign(2, 31.0f), slanted.zstart.assign(2, 0.0f);
  slanted.xend.assign(2, 31.0f), slanted.zend.assign(2, 0.0f);
  cases.push_back({"slanted out of view", slanted, false});
  slanted.scale[0] = -1, slanted.pos[0] = 50;
  cases.push_back({"mirrored back into view", slanted, true});
  LatticeDraft tall = Cube(0, -30, 0);
  tall.height.assign(4, 25.0f);
  cases.push_back({"raised into view by its heights", tall, true});
  LatticeDraft lost = Cube(0, 0, 60);
  lost.height[1] = NAN;
  cases.push_back({"a point not a number", lost, true});
  LatticeDraft hollow = Cube(0, 0, 60);
  hollow.cell.assign(1, 0);
  cases.push_back({"no solid cell, out of view", hollow, false});
  // Placed by a parent turned half round y at x 60, a child at 60 in its frame lands in the
  // middle; the parent's own cube lies out of view.
  LatticeDraft turned = Cube(60, 0, 0);
  turned.rot[1] = 3.14159265f;
  MapDraft draft;
  draft.hdr[8] = 1;
  draft.lattices.push_back(Cube(0, 0, 0));
  for (const Case& c : cases) {
    draft.lattices.push_back(c.lat);
    draft.lattices[0].tlat.push_back(static_cast<int>(draft.lattices.size()));
  }
  const int nested = static_cast<int>(draft.lattices.size());  // index of the turned parent
  draft.lattices.push_back(turned);
  draft.lattices.push_back(Cube(60, 0, 0));  // its child, in view
  draft.lattices.back().tlat = {nested + 3};
  draft.lattices.push_back(Cube(100, 0, 0));  // shared: out of view under the child ...
  draft.lattices[nested].tlat = {nested + 2};
  draft.lattices[0].tlat.push_back(nested + 1);
  draft.lattices.push_back(Cube(-100, 0, 0));  // ... and listed by the root once more, to bring it
  draft.lattices.back().tlat = {nested + 3};    // back at x 0
  draft.lattices[0].tlat.push_back(nested + 4);
  MapGuard g;
  LoadReport report;
  LoadBytes(MapBytes(draft), g.map, report);
  ASSERT_NE(g.map.root, nullptr);
  const std::vector<Lattice*> lats = Lattices(g.map);
  ASSERT_EQ(lats.size(), draft.lattices.size());
  const ViewChoice choice = ChooseInView(g.map.root, kStart, kWidth, kHeight);
  ASSERT_FALSE(choice.all);
  EXPECT_TRUE(choice.shown.count(lats[0]) == 1);
  for (size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(choice.shown.count(lats[k + 1]) == 1, cases[k].shown) << cases[k].what;
  const size_t at = static_cast<size_t>(nested);
  EXPECT_FALSE(choice.shown.count(lats[at]) == 1) << "the turned parent";
  EXPECT_TRUE(choice.shown.count(lats[at + 1]) == 1) << "its child, placed by it";
  EXPECT_TRUE(choice.shown.count(lats[at + 2]) == 1) << "shared, one instance in view";
  EXPECT_FALSE(choice.shown.count(lats[at + 3]) == 1);
  EXPECT_TRUE(choice.left_drawn);
  // Every lattice it leaves out is out of view for SceneInView too.
  for (Lattice* lat : lats) {
    if (choice.shown.count(lat) != 0) continue;
    Lattice alone = *lat;
    alone.nlat = 0;
    alone.child = nullptr;
    EXPECT_FALSE(SceneInView(&alone, kStart, kWidth, kHeight)) << lat->id;
  }

  // A camera turned so far that its float angle alone is off by more than the widening: all.
  TransRot spun = kStart;
  spun.ry = 3e7f;
  EXPECT_TRUE(ChooseInView(g.map.root, spun, kWidth, kHeight).all);
  // Past the levels drawn, a lattice is not needed even in the middle of the view.
  MapDraft deep;
  deep.hdr[8] = 1;
  for (int i = 0; i <= kDrawLevels; ++i) {
    deep.lattices.push_back(Cube(0, 0, 0));
    if (i > 0) deep.lattices[static_cast<size_t>(i - 1)].tlat = {i + 1};
  }
  MapGuard d;
  LoadBytes(MapBytes(deep), d.map, report);
  const std::vector<Lattice*> chain = Lattices(d.map);
  const ViewChoice cut = ChooseInView(d.map.root, kStart, kWidth, kHeight);
  EXPECT_EQ(cut.shown.size(), static_cast<size_t>(kDrawLevels));
  EXPECT_EQ(cut.shown.count(chain.back()), 0u);
  EXPECT_FALSE(cut.left_drawn) << "not drawn at all";
}

// Where a world point lands in the picture, in the view's half-sizes: within -1 to 1 is in view.
void Project(const TransRot& trot, int width, int height, double x, double y, double z,
             double& px, double& py, double& depth) {
  // The camera's turn as the renderer makes it: Rx, then Ry, then Rz, after the shift.
  const double d[3] = {x - trot.x, y - trot.y, z - trot.z};
  const double cz = std::cos(trot.rz), sz = std::sin(trot.rz);
  const double a[3] = {cz * d[0] - sz * d[1], sz * d[0] + cz * d[1], d[2]};
  const double cy = std::cos(trot.ry), sy = std::sin(trot.ry);
  const double b[3] = {cy * a[0] + sy * a[2], a[1], -sy * a[0] + cy * a[2]};
  const double cx = std::cos(trot.rx), sx = std::sin(trot.rx);
  const double e[3] = {b[0], cx * b[1] - sx * b[2], sx * b[1] + cx * b[2]};
  const double t = std::tan(kFieldOfView / 2 * M_PI / 180);
  depth = -e[2];
  px = e[0] / (depth * t * ProjectionAspect(width, height));
  py = e[1] / (depth * t);
}

TEST(Bounds, FramingKeepsTheAnglesAndFitsEveryBoxInTheView) {
  struct Case {
    const char* what;
    TransRot trot;
    int width, height;
  };
  const Case cases[] = {
      {"the start camera", kStart, kWidth, kHeight},
      {"turned and tilted", {3, -7, 2, 0.6f, 2.2f, 0}, kWidth, kHeight},
      {"a tall picture", {0, 0, 0, -0.3f, 5.5f, 0}, 100, 400},
      {"rolled", {0, 0, 0, 0.2f, 0.4f, 0.7f}, kWidth, kHeight},
  };
  for (const Case& c : cases) {
    // Far from the origin: a 40-unit square turned about x, and a small one 30 above it.
    Scene s;
    Lattice* root = s.SquareAt(500, 100, -300, 20);
    root->rot[0] = 0.4f;
    s.Children(root, {s.SquareAt(0, 30, 0, 2)});
    TransRot trot = c.trot;
    ASSERT_TRUE(FrameScene(root, c.width, c.height, trot)) << c.what;
    EXPECT_EQ(trot.rx, c.trot.rx) << c.what;
    EXPECT_EQ(trot.ry, c.trot.ry) << c.what;
    EXPECT_EQ(trot.rz, c.trot.rz) << c.what;
    EXPECT_TRUE(SceneInView(root, trot, c.width, c.height)) << c.what;
    // Every box corner lies inside, and the scene spans most of the view one way.
    double spread[2] = {0, 0};
    for (const WorldBox& box : InstanceBounds(root)) {
      for (int k = 0; k < 8; ++k) {
        double px = 0, py = 0, depth = 0;
        Project(trot, c.width, c.height, (k & 1) ? box.hi[0] : box.lo[0],
                (k & 2) ? box.hi[1] : box.lo[1], (k & 4) ? box.hi[2] : box.lo[2], px, py, depth);
        EXPECT_GT(depth, kNearPlane) << c.what;
        EXPECT_LT(std::fabs(px), 1.0) << c.what;
        EXPECT_LT(std::fabs(py), 1.0) << c.what;
        spread[0] = std::max(spread[0], std::fabs(px));
        spread[1] = std::max(spread[1], std::fabs(py));
      }
    }
    EXPECT_GT(std::max(spread[0], spread[1]), 0.8) << c.what << ": framed too loosely";
  }
}

TEST(Bounds, FramingNothingLeavesTheCameraAlone) {
  Scene s;
  Lattice* root = s.Add(5, 5, 5);
  s.Children(root, {s.Add(), nullptr});
  for (const Lattice* scene : {static_cast<const Lattice*>(nullptr),
                               static_cast<const Lattice*>(root)}) {
    TransRot trot = kStart;
    EXPECT_FALSE(FrameScene(scene, kWidth, kHeight, trot));
    EXPECT_EQ(trot.x, 0);
    EXPECT_EQ(trot.z, 50);
    EXPECT_FALSE(SceneInView(scene, kStart, kWidth, kHeight));
  }
  // A scene beyond float range cannot be framed either.
  Scene far;
  Lattice* huge = far.SquareAt(3e38f, 0, 0, 1);
  far.Children(huge, {far.SquareAt(3e38f, 0, 0, 1)});
  TransRot trot = kStart;
  EXPECT_FALSE(FrameScene(huge, kWidth, kHeight, trot));
  EXPECT_EQ(trot.z, 50);
}

}  // namespace
