// The renderer's pictures, drawn through the offscreen context and read back pixel by pixel.
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "geom/mesh.h"
#include "map/writer.h"
#include "platform/offscreen.h"
#include "render/bounds.h"
#include "render/camera.h"
#include "render/look.h"
#include "render/pick.h"
#include "render/projection.h"
#include "render/render.h"
#include "render/retained.h"
#include "render/views.h"
#include "render/walk.h"
#include "tests/support/maps.h"
#include "tests/render/scene_fixture.h"

namespace {

struct Rgb {
  int r, g, b;
};

// Hand-built lattices of square faces, lit as given.
struct Scene : SceneStore {
  // A square face of two triangles around `centre`, spanned by the half-edges `u` and `v`, lit
  // as if its normal were `normal` (which need not be the square's own).
  void Face(Lattice* lat, const float centre[3], const float u[3], const float v[3],
            const float normal[3], Rgb color = {255, 255, 255}, float ambient = 0.5f,
            float diffuse = 0.5f) {
    const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const int order[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& tri : order) {
      Triangle& t = Prepend(lat);
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
          const float* c = corner[tri[i]];
          t.v[i][k] = centre[k] + c[0] * u[k] + c[1] * v[k];
          t.n[i][k] = normal[k];
        }
      t.color[0] = static_cast<float>(color.r) / 255.0f;
      t.color[1] = static_cast<float>(color.g) / 255.0f;
      t.color[2] = static_cast<float>(color.b) / 255.0f;
      t.color[3] = 1;
      t.ambient = ambient;
      t.diffuse = diffuse;
    }
  }
  // A square facing the camera on the z = 0 plane of `lat`.
  void Square(Lattice* lat, float x, float y, float half, const float normal[3],
              Rgb color = {255, 255, 255}, float ambient = 0.5f, float diffuse = 0.5f) {
    const float centre[3] = {x, y, 0}, u[3] = {half, 0, 0}, v[3] = {0, half, 0};
    Face(lat, centre, u, v, normal, color, ambient, diffuse);
  }
};

const float kUp[3] = {0, 1, 0}, kDown[3] = {0, -1, 0}, kPlusX[3] = {1, 0, 0},
            kPlusZ[3] = {0, 0, 1};
const TransRot kFirstFrame{0, 0, 50, 0, 0, 0};

class Pixels : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320, kHeight = 240;

  void SetUp() override {
    std::string error;
    target = CreateOffscreen(kWidth, kHeight, error);
    ASSERT_NE(target, nullptr) << error;
    ResizeScene(kWidth, kHeight);
    glEnable(GL_DEPTH_TEST);
  }
  void TearDown() override { DestroyOffscreen(target); }

  void Draw(const Lattice* root, const TransRot& trot = kFirstFrame,
            RenderOptions* options = nullptr) {
    MapData map{};
    map.root = const_cast<Lattice*>(root);
    DrawScene(OffscreenDC(target), map, trot, nullptr, options);
    ReadOffscreenPixels(target, rgba);
  }
  // x from the left, y from the top of the picture.
  Rgb At(int x, int y) const {
    size_t i = (static_cast<size_t>(kHeight - 1 - y) * kWidth + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
  static bool Black(Rgb p) { return p.r == 0 && p.g == 0 && p.b == 0; }
  // Where a point on the z = 0 plane lands, seen from the first frame's camera at (0, 0, 50).
  static void Project(double x, double y, double& px, double& py) {
    double scale = (kHeight / 2.0) / (50.0 * std::tan(22.5 * M_PI / 180.0));
    px = kWidth / 2.0 + x * scale;
    py = kHeight / 2.0 - y * scale;
  }
  // The centre of the box around every lit pixel; false when nothing is lit.
  bool LitCentre(double& cx, double& cy) const {
    int x0 = kWidth, x1 = -1, y0 = kHeight, y1 = -1;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (!Black(At(x, y))) {
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    if (x1 < 0) return false;
    cx = (x0 + x1 + 1) / 2.0;
    cy = (y0 + y1 + 1) / 2.0;
    return true;
  }

  Offscreen* target = nullptr;
  std::vector<uint8_t> rgba;
};

::testing::AssertionResult Near(Rgb got, Rgb want) {
  // One step of 8-bit rounding either way.
  if (std::abs(got.r - want.r) <= 1 && std::abs(got.g - want.g) <= 1 &&
      std::abs(got.b - want.b) <= 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b
                                       << "), want (" << want.r << ", " << want.g << ", "
                                       << want.b << ")";
}

TEST(Offscreen, GivesEightBitColourAndASixteenBitDepthBuffer) {
  std::string error;
  Offscreen* target = CreateOffscreen(64, 32, error);
  ASSERT_NE(target, nullptr) << error;
  GLint bits[4] = {};
  glGetIntegerv(GL_RED_BITS, &bits[0]);
  glGetIntegerv(GL_GREEN_BITS, &bits[1]);
  glGetIntegerv(GL_BLUE_BITS, &bits[2]);
  glGetIntegerv(GL_DEPTH_BITS, &bits[3]);
  EXPECT_EQ(bits[0], 8);
  EXPECT_EQ(bits[1], 8);
  EXPECT_EQ(bits[2], 8);
  EXPECT_EQ(bits[3], 16);
  std::vector<uint8_t> rgba;
  ReadOffscreenPixels(target, rgba);
  EXPECT_EQ(rgba.size(), 64u * 32u * 4u);
  DestroyOffscreen(target);
}

TEST(Offscreen, RefusesAPictureWithoutPixels) {
  std::string error;
  EXPECT_EQ(CreateOffscreen(0, 480, error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST_F(Pixels, AMapWithoutARootGivesABlackFrame) {
  Scene scene;
  Lattice* lat = scene.Add();
  scene.Square(lat, 0, 0, 30, kUp);
  Draw(lat);
  ASSERT_FALSE(Black(At(kWidth / 2, kHeight / 2)));  // something to clear away
  Draw(nullptr);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_TRUE(Black(At(x, y))) << x << ", " << y;
}

TEST_F(Pixels, LightsFacesByTheirNormalAsTheViewerSeesThem) {
  struct Case {
    const char* what;
    const float* normal;
    Rgb color;
    float ambient, diffuse;
    Rgb want;
  };
  const Case cases[] = {
      {"normal up: diffuse + ambient", kUp, {255, 255, 255}, 0.5f, 0.5f, {255, 255, 255}},
      {"normal down: ambient", kDown, {255, 255, 255}, 0.5f, 0.5f, {128, 128, 128}},
      {"normal +x: ambient", kPlusX, {255, 255, 255}, 0.5f, 0.5f, {128, 128, 128}},
      {"normal +z: ambient", kPlusZ, {255, 255, 255}, 0.5f, 0.5f, {128, 128, 128}},
      {"a sum above 1 gives the colour itself", kUp, {255, 102, 51}, 0.5f, 0.9f, {255, 102, 51}},
      {"ambient alone scales the colour", kDown, {255, 102, 50}, 0.5f, 0.5f, {128, 51, 25}},
  };
  for (const Case& c : cases) {
    Scene scene;
    Lattice* lat = scene.Add();
    scene.Square(lat, 0, 0, 5, c.normal, c.color, c.ambient, c.diffuse);
    Draw(lat);
    EXPECT_TRUE(Near(At(kWidth / 2, kHeight / 2), c.want)) << c.what;
  }
}

TEST_F(Pixels, TurningTheCameraChangesWhichFaceIsBrightest) {
  // A 10-unit cube at the origin, each face lit by its own outward normal.
  Scene scene;
  Lattice* cube = scene.Add();
  const float top[3] = {0, 5, 0}, bottom[3] = {0, -5, 0}, front[3] = {0, 0, 5};
  const float ex[3] = {5, 0, 0}, ey[3] = {0, 5, 0}, ez[3] = {0, 0, 5};
  scene.Face(cube, top, ex, ez, kUp);
  scene.Face(cube, bottom, ex, ez, kDown);
  scene.Face(cube, front, ex, ey, kPlusZ);
  const int above = kHeight / 2 - 25, below = kHeight / 2 + 25, mid = kWidth / 2;
  const Rgb bright{218, 218, 218}, ambient{128, 128, 128};  // 0.5 + 0.5 cos 45°, and 0.5

  // From above, looking down at 45°: the top face (upper half of the picture) is the bright one.
  Draw(cube, TransRot{0, 30, 30, static_cast<float>(M_PI / 4), 0, 0});
  EXPECT_TRUE(Near(At(mid, above), bright)) << "top face seen from above";
  EXPECT_TRUE(Near(At(mid, below), ambient)) << "front face seen from above";

  // From below, looking up at 45°: now the front face (upper half) is the bright one.
  Draw(cube, TransRot{0, -30, 30, static_cast<float>(-M_PI / 4), 0, 0});
  EXPECT_TRUE(Near(At(mid, above), bright)) << "front face seen from below";
  EXPECT_TRUE(Near(At(mid, below), ambient)) << "bottom face seen from below";

  // Straight down: the top face's normal points at the viewer, and it is lit at ambient alone.
  Draw(cube, TransRot{0, 30, 0, static_cast<float>(M_PI / 2), 0, 0});
  EXPECT_TRUE(Near(At(mid, kHeight / 2), ambient)) << "top face seen from straight above";
}

TEST_F(Pixels, AChildUnderAQuarterTurnedParentAppearsAtPPlusY) {
  Scene scene;
  Lattice* parent = scene.Add(3, -2, 0);
  parent->rot[2] = static_cast<float>(M_PI / 2);
  Lattice* kid = scene.Add(1, 0, 0);
  scene.Square(kid, 0, 0, 0.5f, kUp);
  scene.Children(parent, {kid});
  Draw(parent);
  double cx = 0, cy = 0, wx = 0, wy = 0;
  ASSERT_TRUE(LitCentre(cx, cy));
  Project(3, -1, wx, wy);
  EXPECT_NEAR(cx, wx, 1.0);
  EXPECT_NEAR(cy, wy, 1.0);
}

TEST_F(Pixels, ANegativeChildCountAndANullChildDrawNothingAndTheFrameGoesOn) {
  Scene scene;
  Lattice* root = scene.Add(-4, 0, 0);
  scene.Square(root, 0, 0, 1, kUp);
  Lattice* after_null = scene.Add(8, 0, 0);  // in root's frame: world x = 4
  scene.Square(after_null, 0, 0, 1, kUp);
  after_null->nlat = -3;
  after_null->child = nullptr;
  scene.Children(root, {nullptr, after_null});
  Draw(root);
  double px = 0, py = 0;
  Project(-4, 0, px, py);
  EXPECT_FALSE(Black(At(static_cast<int>(px), static_cast<int>(py)))) << "the root";
  Project(4, 0, px, py);
  EXPECT_FALSE(Black(At(static_cast<int>(px), static_cast<int>(py)))) << "the child after null";
  EXPECT_TRUE(Black(At(kWidth / 2, kHeight / 2)));
}

TEST_F(Pixels, ATreeDeeperThanTheMatrixStackIsCutWithoutAnOpenGLError) {
  GLint stack = 0;
  glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &stack);
  ASSERT_GE(stack, 32);
  // A chain of small squares, each one step right of its parent, far longer than the stack.
  Scene scene;
  const int chain = stack + 8;
  const float step = 0.5f;
  Lattice* root = scene.Add(-15, 0, 0);
  Lattice* last = root;
  scene.Square(root, 0, 0, 0.1f, kUp);
  for (int i = 1; i < chain; ++i) {
    Lattice* next = scene.Add(step, 0, 0);
    scene.Square(next, 0, 0, 0.1f, kUp);
    scene.Children(last, {next});
    last = next;
  }
  int reports = 0;
  RenderOptions options;
  options.report = [](void* context, const char*) { ++*static_cast<int*>(context); };
  options.context = &reports;
  while (glGetError() != GL_NO_ERROR) {
  }
  Draw(root, kFirstFrame, &options);
  Draw(root, kFirstFrame, &options);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(reports, 1);
  // The camera holds one matrix, so `stack - 1` lattices fit.
  double px = 0, py = 0;
  Project(-15 + step * static_cast<float>(stack - 2), 0, px, py);
  EXPECT_FALSE(Black(At(static_cast<int>(std::lround(px)), static_cast<int>(py))))
      << "the deepest lattice that fits";
  Project(-15 + step * static_cast<float>(stack - 1), 0, px, py);
  EXPECT_TRUE(Black(At(static_cast<int>(std::lround(px)), static_cast<int>(py))))
      << "the first lattice that does not";
}

// Maps made by our writer, for comparing the two drawing paths. Lattice k of a draft has id k + 1.
LatticeDraft Block(int nx, int ny, int nz, float x, float y, float z) {
  LatticeDraft lat = BlockDraft(nx, ny, nz);
  lat.pos[0] = x;
  lat.pos[1] = y;
  lat.pos[2] = z;
  return lat;
}

MapDraft NestedAndRotated() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft root = Block(3, 2, 3, 0, -4, 0);
  root.rot[0] = 0.2f, root.rot[1] = 0.7f, root.rot[2] = -0.3f;
  root.scale[0] = 4, root.scale[1] = 3, root.scale[2] = 4;
  root.tlat = {2, 3};
  LatticeDraft arm = Block(2, 2, 1, 14, 6, 0);
  arm.rot[2] = 1.1f;
  arm.scale[0] = arm.scale[1] = arm.scale[2] = 2;
  arm.tlat = {4};
  LatticeDraft other = Block(1, 3, 1, -12, 2, 5);
  other.rot[1] = -2.5f;
  other.scale[0] = 3, other.scale[1] = 2, other.scale[2] = 3;
  LatticeDraft hand = Block(1, 1, 1, 0, 5, 0);
  hand.rot[0] = 0.9f;
  hand.scale[0] = hand.scale[1] = hand.scale[2] = 3;
  draft.lattices = {root, arm, other, hand};
  return draft;
}

MapDraft SharedChildren() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft root = Block(2, 1, 2, 0, 0, 0);
  root.scale[0] = root.scale[1] = root.scale[2] = 5;
  root.tlat = {2, 3, 2};  // the cube twice beside itself, and once more under the turned post
  LatticeDraft cube = Block(1, 1, 1, 10, 6, 0);
  cube.rot[1] = 0.5f;
  cube.scale[0] = cube.scale[1] = cube.scale[2] = 4;
  LatticeDraft post = Block(1, 2, 1, -12, 0, 3);
  post.rot[2] = 0.8f;
  post.scale[0] = post.scale[1] = post.scale[2] = 3;
  post.tlat = {2};
  draft.lattices = {root, cube, post};
  return draft;
}

MapDraft Mirrored() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft root = Block(3, 2, 2, -8, 0, 0);
  root.cell[1] = 0;
  root.scale[0] = -4, root.scale[1] = 3, root.scale[2] = 4;
  root.rot[1] = 0.4f;
  root.tlat = {2};
  LatticeDraft flipped = Block(2, 1, 2, 18, 0, 0);
  flipped.scale[0] = 3, flipped.scale[1] = -3, flipped.scale[2] = -3;
  draft.lattices = {root, flipped};
  return draft;
}

MapDraft DeformedWithHoles() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft lat = Block(5, 3, 4, 0, 0, 0);
  for (size_t k = 0; k < lat.xstart.size(); ++k) {
    lat.xstart[k] = 0.3f * static_cast<float>(k);
    lat.xend[k] = -0.2f * static_cast<float>(k);
    lat.zstart[k] = 0.25f * static_cast<float>(k % 2);
    lat.zend[k] = 0.4f;
  }
  for (size_t c = 0; c < lat.height.size(); ++c) lat.height[c] = 0.15f * static_cast<float>(c % 5) - 0.3f;
  for (size_t c = 0; c < lat.cell.size(); ++c) lat.cell[c] = c % 3 != 1;
  lat.scale[0] = lat.scale[1] = lat.scale[2] = 5;
  lat.rot[0] = -0.35f;
  draft.lattices = {lat};
  return draft;
}

MapDraft DeeperThanTheStack() {
  MapDraft draft;
  draft.hdr[8] = 1;
  for (int i = 1; i <= 40; ++i) {
    LatticeDraft lat = Block(1, 1, 1, i == 1 ? -20.0f : 1.0f, 0, 0);
    lat.rot[1] = 0.05f;
    if (i < 40) lat.tlat = {i + 1};
    draft.lattices.push_back(lat);
  }
  return draft;
}

// One lattice of 26³ cells in a checkerboard: 105 456 triangles, more than the driver's immediate
// mode buffers at once, facing the camera square on so that its side faces fall on rounding ties.
MapDraft Checkerboard() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft lat = BlockDraft(26, 26, 26);
  for (size_t c = 0; c < lat.cell.size(); ++c) {
    const size_t y = c % 26, x = (c / 26) % 26, z = c / (26 * 26);
    lat.cell[c] = (x + y + z) % 2 == 0;
  }
  lat.pos[2] = -10;
  draft.lattices = {lat};
  return draft;
}

// The nested map cut short inside its last lattice: the loader keeps the others.
std::vector<uint8_t> Damaged() {
  std::vector<uint8_t> bytes = MapBytes(NestedAndRotated());
  bytes.resize(bytes.size() - 10);
  return bytes;
}

TEST_F(Pixels, TheRetainedPathDrawsTheImmediateFramePixelForPixel) {
  struct MapCase {
    const char* what;
    std::vector<uint8_t> bytes;
    bool damaged;
  };
  const MapCase maps[] = {
      {"nested and rotated", MapBytes(NestedAndRotated()), false},
      {"shared children", MapBytes(SharedChildren()), false},
      {"mirrored", MapBytes(Mirrored()), false},
      {"deformed with holes", MapBytes(DeformedWithHoles()), false},
      {"deeper than the matrix stack", MapBytes(DeeperThanTheStack()), false},
      {"one large lattice", MapBytes(Checkerboard()), false},
      {"damaged, drawing what was kept", Damaged(), true},
  };
  const float clamp = 1.5707999467849731f;
  // In this order, so that some frames only move and keep the colours of the frame before.
  const TransRot cameras[] = {
      {0, 0, 50, 0, 0, 0},          // the start
      {0, 0, 41, 0, 0, 0},          // moved forward: nothing turned
      {6, 4, 40, 0.3f, 0.6f, 0},    // turned
      {9, -2, 37, 0.3f, 0.6f, 0},   // moved again
      {0, 60, 0, clamp, 0.7f, 0},   // straight down at the pitch clamp
      {0, -60, 5, -clamp, 6.2f, 0}, // straight up at the other clamp, yaw near the wrap
  };
  for (const MapCase& m : maps) {
    SCOPED_TRACE(m.what);
    MapData map{};
    LoadReport report;
    LoadBytes(m.bytes, map, report);
    ASSERT_NE(map.root, nullptr);
    ASSERT_EQ(!report.problems.empty(), m.damaged);
    SceneMesh lists;
    BuildMesh(map.root, lists);
    RetainedScene retained;
    ASSERT_TRUE(PrepareRetained(retained, map, &lists));
    bool lit_somewhere = false;
    for (const TransRot& camera : cameras) {
      DrawScene(OffscreenDC(target), map, camera, &lists);
      std::vector<uint8_t> immediate;
      ReadOffscreenPixels(target, immediate);
      DrawRetained(OffscreenDC(target), retained, map, camera);
      ReadOffscreenPixels(target, rgba);
      size_t differ = 0;
      for (size_t i = 0; i < rgba.size(); ++i) differ += rgba[i] != immediate[i];
      EXPECT_EQ(differ, 0u) << "camera " << camera.x << ", " << camera.y << ", " << camera.z
                            << ", " << camera.rx << ", " << camera.ry;
      for (int y = 0; y < kHeight && !lit_somewhere; ++y)
        for (int x = 0; x < kWidth && !lit_somewhere; ++x) lit_somewhere = !Black(At(x, y));
    }
    EXPECT_TRUE(lit_somewhere) << "the frames show something";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ReleaseRetained(retained);
    FreeMap(map);
  }
}

// Three large checkerboards, one of them twice (under the root and under another, so differently
// placed): about three hundred thousand triangles to light on each turn.
MapDraft Checkerboards() {
  MapDraft draft = Checkerboard();
  LatticeDraft root = Block(1, 1, 1, 0, -8, 0);
  root.tlat = {2, 3};
  LatticeDraft left = draft.lattices[0], right = draft.lattices[0];
  left.pos[0] = -16, left.rot[1] = 0.6f, left.tlat = {3};
  right.pos[0] = 14, right.pos[1] = 5, right.pos[2] = -25, right.rot[0] = -0.4f;
  draft.lattices = {root, left, right};
  return draft;
}

TEST_F(Pixels, TurningWithColoursLitOnSeveralThreadsDrawsTheOneThreadFrame) {
  // The same map meshed into records and into compact copies, whose colours are lit from their
  // normals.
  MapData records{}, compact{};
  LoadReport report;
  LoadBytes(MapBytes(Checkerboards()), records, report);
  LoadBytes(MapBytes(Checkerboards()), compact, report);
  ASSERT_NE(records.root, nullptr);
  SceneMesh lists;
  BuildMesh(records.root, lists);
  SceneMesh copies;
  ASSERT_TRUE(BuildSceneMesh(copies, compact.root, 2));
  const int64_t held = CompactBytesHeld(copies);
  const TransRot turns[] = {
      {0, 0, 50, 0, 0, 0}, {0, 0, 50, 0.05f, 0.1f, 0}, {3, 2, 45, -0.2f, 6.1f, 0}, {0, 0, 60, 0, 0.35f, 0}};
  struct Drawn {
    const MapData* map;
    const SceneMesh* mesh;
    int32_t threads;
    RetainedScene scene;
  };
  Drawn drawn[] = {{&records, &lists, 1, {}}, {&records, &lists, 2, {}},
                   {&records, &lists, 6, {}}, {&compact, &copies, 1, {}},
                   {&compact, &copies, 6, {}}};
  for (Drawn& d : drawn) {
    ASSERT_TRUE(PrepareRetained(d.scene, *d.map, d.mesh));
    d.scene.threads = d.threads;
  }
  for (const TransRot& trot : turns) {
    DrawScene(OffscreenDC(target), records, trot);
    std::vector<uint8_t> immediate;
    ReadOffscreenPixels(target, immediate);
    size_t lit = 0;
    for (size_t i = 0; i < immediate.size(); i += 4) lit += immediate[i] | immediate[i + 1] | immediate[i + 2] ? 1 : 0;
    EXPECT_GT(lit, immediate.size() / 4 / 10) << "a tenth of the frame shows the boards, yaw " << trot.ry;
    for (Drawn& d : drawn) {
      DrawRetained(OffscreenDC(target), d.scene, *d.map, trot);
      ReadOffscreenPixels(target, rgba);
      EXPECT_TRUE(rgba == immediate) << (d.map == &compact ? "compact, " : "records, ") << d.threads
                                     << " threads, yaw " << trot.ry;
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  for (Drawn& d : drawn) ReleaseRetained(d.scene);
  // Borrowed, the compact copies are left as they were.
  EXPECT_GT(held, 0);
  EXPECT_EQ(CompactBytesHeld(copies), held);
  FreeMap(records);
  FreeMap(compact);
}

// Lattices all around the start camera, near and far, turned, mirrored and nested, one of them a
// hall the camera can stand in: every frame has lattices wholly outside the view, others
// straddling each of its planes.
MapDraft Scattered() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft hall = Block(6, 3, 6, 0, 0, 30);
  for (size_t c = 0; c < hall.cell.size(); ++c) hall.cell[c] = c % 7 == 0;
  hall.scale[0] = hall.scale[2] = 6, hall.scale[1] = 4;
  draft.lattices.push_back(hall);
  for (int i = 0; i < 40; ++i) {
    const float a = 0.157f * static_cast<float>(i);
    const float r = 12.0f + 3.0f * static_cast<float>(i % 9);
    LatticeDraft lat = Block(1 + i % 3, 1 + i % 2, 2, r * std::cos(a), static_cast<float>(i % 5 * 4 - 8),
                             30 + r * std::sin(a));
    lat.rot[0] = 0.1f * static_cast<float>(i % 4);
    lat.rot[1] = 0.37f * static_cast<float>(i);
    lat.scale[0] = i % 6 == 0 ? -3.0f : 3.0f;
    lat.scale[1] = i % 10 == 3 ? -2.0f : 2.0f;
    lat.scale[2] = 2.5f;
    if (i % 8 == 5) lat.tlat = {i + 3};  // the next lattice hangs under this one, placed by it
    draft.lattices.push_back(lat);
    if (i % 8 != 6) draft.lattices[0].tlat.push_back(i + 2);
  }
  return draft;
}

TEST_F(Pixels, LeavingOutLatticesOutsideTheViewKeepsEveryPixel) {
  const std::vector<uint8_t> maps[] = {MapBytes(Scattered()), MapBytes(NestedAndRotated()),
                                       MapBytes(Mirrored()), MapBytes(SharedChildren())};
  const float clamp = 1.5707999467849731f;
  const TransRot cameras[] = {
      {0, 0, 50, 0, 0, 0},           // the start
      {0, 0, 30, 0, 0, 0},           // inside the hall
      {2, 1, 28, 0, 1.6f, 0},        // inside, turned to the side
      {-3, 2, 31, 0.4f, 3.1f, 0},    // inside, looking back and down
      {0, 3, 33, -0.5f, 4.7f, 0},    // inside, looking up to the other side
      {25, 0, 30, 0, 4.0f, 0},       // among the small ones
      {0, 60, 30, clamp, 0.7f, 0},   // straight down
      {0, 0, 120, 0, 0.2f, 0},       // far off, most of it in view
  };
  for (size_t m = 0; m < std::size(maps); ++m) {
    SCOPED_TRACE(m);
    MapData map{};
    LoadReport report;
    LoadBytes(maps[m], map, report);
    ASSERT_NE(map.root, nullptr);
    SceneMesh lists;
    BuildMesh(map.root, lists);
    RetainedScene retained;
    ASSERT_TRUE(PrepareRetained(retained, map, &lists));
    for (const TransRot& camera : cameras) {
      std::vector<uint8_t> frames[4];
      for (int f = 0; f < 4; ++f) {
        RenderOptions options;
        options.culling = f % 2 == 0;
        if (f < 2) DrawScene(OffscreenDC(target), map, camera, &lists, &options);
        else DrawRetained(OffscreenDC(target), retained, map, camera, &options);
        ReadOffscreenPixels(target, frames[f]);
      }
      for (int f = 1; f < 4; ++f)
        EXPECT_TRUE(frames[f] == frames[0]) << "frame " << f << ", camera " << camera.x << ", "
                                            << camera.y << ", " << camera.z << ", " << camera.ry;
    }
    ReleaseRetained(retained);
    FreeMap(map);
  }
}

// Rows of blocks that touch (their shared faces at equal depths), one of them drawn twice at the
// same place, one mirrored, one nested under another, and a hollow hall round the middle: from
// most places most blocks lie behind others.
MapDraft Dense() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft hall = Block(5, 3, 5, -10, -6, 20);
  for (size_t c = 0; c < hall.cell.size(); ++c) hall.cell[c] = c % 4 == 0;
  hall.scale[0] = hall.scale[2] = 4, hall.scale[1] = 4;
  draft.lattices.push_back(hall);
  // Two lattices of no height lying on the top of the blocks, before them in the drawing order:
  // their faces up and down and the block's top at one depth, the first drawn of them showing.
  for (int turned = 0; turned < 2; ++turned) {
    LatticeDraft flat = Block(2, 1, 2, turned != 0 ? -4.0f : -12.0f, 6, turned != 0 ? 30.0f : 26.0f);
    flat.scale[0] = flat.scale[2] = 2, flat.scale[1] = 0;
    if (turned != 0) flat.rot[0] = 3.14159265f;
    draft.lattices.push_back(flat);
    draft.lattices[0].tlat.push_back(static_cast<int>(draft.lattices.size()));
  }
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 6; ++k) {
        const auto at = [](int n, float from) { return from + 4.0f * static_cast<float>(n); };
        LatticeDraft block = Block(2, 2, 2, at(i, -12), at(j, -6), at(k, 18));
        block.scale[0] = block.scale[1] = block.scale[2] = 2;
        if ((i + j + k) % 7 == 3) block.cell[0] = 0;
        const int id = static_cast<int>(draft.lattices.size()) + 1;
        if (i == 2 && j == 1 && k == 3) {
          block.scale[0] = -2;  // mirrored, its box on the other side of its position
          block.pos[0] += 4;
        }
        if (i == 4 && j == 0 && k == 1) block.tlat = {id + 1};  // the next one hangs under it
        draft.lattices.push_back(block);
        if (!(i == 4 && j == 0 && k == 2)) draft.lattices[0].tlat.push_back(id);
        if (i == 1 && j == 2 && k == 4) draft.lattices[0].tlat.push_back(id);  // twice, ties
      }
  return draft;
}

// Lattices large enough to be cut into blocks (geom/mesh.h) inside a hall the start camera stands
// in: two that touch, one of them mirrored with tilted cells and another hanging under it, one
// drawn twice in place, and one of no height lying on their tops before them in the drawing order,
// its faces down (darker) winning the tie with their tops wherever it is drawn.
MapDraft Blocky() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft hall = Block(34, 8, 34, 0, 0, 30);
  for (int z = 0; z < 34; ++z)
    for (int x = 0; x < 34; ++x)
      for (int y = 0; y < 8; ++y)
        hall.cell[static_cast<size_t>(y + 8 * (x + 34 * z))] =
            x == 0 || x == 33 || z == 0 || z == 33 || y == 7 || (x % 8 == 4 && z % 8 == 4);
  hall.scale[0] = hall.scale[1] = hall.scale[2] = 1.5f;
  LatticeDraft flat = Block(40, 1, 40, 0, 6, 12);
  flat.scale[1] = 0;
  LatticeDraft left = Block(20, 12, 20, -10, 0, 12);
  LatticeDraft right = left;
  right.pos[0] = 10;
  right.scale[0] = -1;
  for (size_t i = 0; i < left.cell.size(); ++i) {
    left.cell[i] = (i * 7 + i / 13) % 4 != 0;
    right.cell[i] = (i * 5 + i / 11) % 5 != 0;
  }
  for (size_t i = 0; i < right.height.size(); ++i) right.height[i] = static_cast<float>(i % 5) / 8.0f;
  LatticeDraft under = Block(18, 18, 10, 0, 0, -16);  // in the mirrored one's frame, behind it
  under.rot[1] = 0.3f;
  for (size_t i = 0; i < under.cell.size(); ++i) under.cell[i] = i % 3 != 0;
  right.tlat = {5};
  draft.lattices = {hall, flat, left, right, under};
  draft.lattices[0].tlat = {2, 3, 4, 3};  // the flat one first, the left one twice
  return draft;
}

// A wide floor cut into blocks behind a wall that fills the view, for a camera a hair above the
// floor's top: its far blocks are hidden, but their top faces, seen edge-on, are a small fraction
// of a pixel thin on screen, and such a triangle may draw a fragment far nearer than its corners,
// in front of the wall.
MapDraft FloorBehindWall() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft wall = Block(20, 12, 1, 0, 0, 28);
  wall.scale[0] = wall.scale[1] = 3;
  LatticeDraft root;
  root.tlat = {2, 3};
  draft.lattices = {root, wall, Block(96, 1, 96, 0, -0.5f, -30)};
  return draft;
}

TEST_F(Pixels, LeavingOutLatticesHiddenBehindOthersKeepsEveryPixel) {
  const std::vector<uint8_t> maps[] = {MapBytes(Dense()), MapBytes(Blocky()), MapBytes(Scattered()),
                                       MapBytes(NestedAndRotated()), MapBytes(Mirrored()),
                                       MapBytes(SharedChildren()), MapBytes(FloorBehindWall())};
  std::vector<TransRot> cameras = {
      {0, 0, 50, 0, 0, 0}, {0, 0, 30, 0, 0, 0}, {2, 1, 28, 0, 1.6f, 0},
      {-3, 2, 31, 0.4f, 3.1f, 0}, {25, 0, 30, 0, 4.0f, 0}, {0, 60, 30, 1.5707999f, 0.7f, 0},
      {0, 0, 120, 0, 0.2f, 0}, {-1, -3, 24, 0, 0, 0},  // inside a block of the dense rows
      {-8, 30, 40, 1.0f, 0.3f, 0}, {-6, 12, 50, 0.5f, 0, 0},  // down onto the lattices of no height
      {-10, 1, 12, 0, 0.5f, 0}, {12, -2, 8, 0.3f, 2.0f, 0},     // inside the boxes of large ones
      {0, 9, 20, 0.6f, 0.1f, 0},  // onto the large lattice of no height
      // A hair above the floor behind the wall, the horizon on a row of pixel centres.
      {-0.0374781378f, 0.000173812441f, 50, 0.00863812026f, 0.115518957f, 0},
      {-1.09224582f, 3.60783197e-05f, 50, 0.0189896598f, -0.0520608649f, 0},
  };
  std::mt19937 random(25);
  std::uniform_real_distribution<float> place(-1, 1), angle(-3.2f, 3.2f);
  for (int i = 0; i < 24; ++i) {
    const float reach = i % 2 == 0 ? 14.0f : 60.0f;  // among the blocks, or round them
    cameras.push_back({reach * place(random), reach * place(random) * 0.5f, 30 + reach * place(random),
                       angle(random) * 0.45f, angle(random), i % 5 == 0 ? angle(random) : 0});
  }
  // Turning and then moving from the start, as the viewer's frames follow one another.
  for (int i = 0; i < 12; ++i) {
    const float step = static_cast<float>(i);
    cameras.push_back({0, 0, 50 - 2 * step, 0, 0.05f * step, 0});
  }
  for (size_t m = 0; m < std::size(maps); ++m) {
    SCOPED_TRACE(m);
    MapData map{};
    LoadReport report;
    LoadBytes(maps[m], map, report);
    ASSERT_NE(map.root, nullptr);
    SceneMesh lists;
    BuildMesh(map.root, lists);
    // The viewer's way too: compact copies, deferred, their corners going up as they are first
    // drawn (block by block) and dropped once up.
    MapData same{};
    LoadBytes(maps[m], same, report);
    SceneMesh copies;
    ASSERT_TRUE(BuildSceneMesh(copies, same.root, 2));
    RetainedScene retained, deferred, compact;
    ASSERT_TRUE(PrepareRetained(retained, map, &lists));
    ASSERT_TRUE(PrepareRetained(deferred, map, &lists, nullptr, nullptr, 0, true));
    ASSERT_TRUE(PrepareRetained(compact, same, &copies, &copies, nullptr, 0, true));
    int64_t normals = 0, held_first = -1;
    for (const LatticeMesh& l : copies.lats)
      normals += l.ntris * static_cast<int64_t>(kCompactNormal + kCompactOffset);
    int64_t least = INT64_MAX, all = 0;
    // What a frame that draws every instance in view either whole or not at all can draw: every
    // sum of some of the instances' triangles (the walk's, of the small maps).
    std::set<int64_t> wholes = {0};
    WalkDrawn(map.root, WalkOptions{}, [&](const DrawnInstance& in) {
      const int64_t n = MeshOf(lists, in.lat)->ntris;
      std::set<int64_t> more = wholes;
      if (wholes.size() < 4096)
        for (int64_t w : wholes) more.insert(w + n);
      wholes.swap(more);
      return true;
    });
    bool partly = false;
    for (const TransRot& camera : cameras) {
      RenderOptions plain;
      plain.culling = false;
      DrawScene(OffscreenDC(target), map, camera, &lists, &plain);
      std::vector<uint8_t> want;
      ReadOffscreenPixels(target, want);
      all = std::max(all, plain.drawn);
      for (int f = 0; f < 4; ++f) {
        RenderOptions options;
        options.occlusion_from = 0;
        if (f == 0) DrawScene(OffscreenDC(target), map, camera, &lists, &options);
        else if (f == 3) DrawRetained(OffscreenDC(target), compact, same, camera, &options);
        if (f == 3 && held_first < 0) held_first = CompactBytesHeld(copies);
        else DrawRetained(OffscreenDC(target), f == 1 ? retained : deferred, map, camera, &options);
        std::vector<uint8_t> got;
        ReadOffscreenPixels(target, got);
        least = std::min(least, options.drawn);
        if (f == 1 && wholes.count(options.drawn) == 0) partly = true;
        EXPECT_TRUE(got == want) << "path " << f << ", camera " << camera.x << ", " << camera.y
                                 << ", " << camera.z << ", " << camera.rx << ", " << camera.ry;
      }
    }
    if (m < 2) {
      EXPECT_LT(least, all / 2) << "the dense rows hide most of themselves somewhere";
    }
    if (m == 1) {
      // The large lattices are cut, and a frame draws some of their blocks and not others.
      for (const LatticeMesh& l : lists.lats) EXPECT_EQ(l.blocks.empty(), l.ntris < kBlockFrom);
      EXPECT_TRUE(partly) << "some frame draws part of a large lattice";
    }
    if (m == 1) {
      // Blocks that no frame drew were still in the compact copies; now they all go up.
      EXPECT_GT(held_first, normals);
      UploadRest(compact);
      DrawRetained(OffscreenDC(target), compact, same, cameras[0]);
      std::vector<uint8_t> got, want;
      ReadOffscreenPixels(target, got);
      DrawScene(OffscreenDC(target), map, cameras[0], &lists);
      ReadOffscreenPixels(target, want);
      EXPECT_TRUE(got == want);
    }
    UploadRest(compact);
    EXPECT_EQ(CompactBytesHeld(copies), normals) << "every corner is up, and dropped";
    ReleaseRetained(compact);
    ReleaseRetained(deferred);
    ReleaseRetained(retained);
    ReleaseSceneMesh(copies);
    ReleaseSceneMesh(lists);
    FreeMap(same);
    FreeMap(map);
  }
}

TEST_F(Pixels, MeshingOnlyTheLatticesThatMayBeInViewKeepsEveryPixel) {
  const std::vector<uint8_t> maps[] = {MapBytes(Scattered()), MapBytes(NestedAndRotated()),
                                       MapBytes(Mirrored()), MapBytes(SharedChildren()),
                                       MapBytes(Blocky()), MapBytes(Dense())};
  std::vector<TransRot> cameras = {
      {0, 0, 50, 0, 0, 0}, {0, 0, 30, 0, 0, 0}, {2, 1, 28, 0, 1.6f, 0}, {-3, 2, 31, 0.4f, 3.1f, 0},
      {25, 0, 30, 0, 4.0f, 0}, {0, 60, 30, 1.5707999f, 0.7f, 0}, {0, 0, 120, 0, 0.2f, 0},
      {-10, 1, 12, 0, 0.5f, 0}, {0, 0, 400, 0, 3.14159f, 0},  // looking away from it all
  };
  std::mt19937 random(26);
  std::uniform_real_distribution<float> place(-1, 1), angle(-3.2f, 3.2f);
  for (int i = 0; i < 16; ++i) {
    const float reach = i % 2 == 0 ? 14.0f : 60.0f;
    cameras.push_back({reach * place(random), reach * place(random) * 0.5f, 30 + reach * place(random),
                       angle(random) * 0.45f, angle(random), i % 5 == 0 ? angle(random) : 0});
  }
  size_t left = 0, kept = 0;
  for (size_t m = 0; m < std::size(maps); ++m) {
    SCOPED_TRACE(m);
    // Three loads of the map: meshed whole, and meshed in part as lists and as compact copies.
    MapData map{}, part{}, packed{};
    LoadReport report;
    LoadBytes(maps[m], map, report);
    LoadBytes(maps[m], part, report);
    LoadBytes(maps[m], packed, report);
    ASSERT_NE(map.root, nullptr);
    SceneMesh lists;
    BuildMesh(map.root, lists);
    const std::vector<Lattice*> whole = Lattices(map), parted = Lattices(part);
    for (const TransRot& camera : cameras) {
      SCOPED_TRACE(::testing::Message() << "camera " << camera.x << ", " << camera.y << ", "
                                        << camera.z << ", " << camera.rx << ", " << camera.ry);
      DrawScene(OffscreenDC(target), map, camera, &lists);
      std::vector<uint8_t> want, got;
      ReadOffscreenPixels(target, want);
      const ViewChoice choice = ChooseInView(part.root, camera, kWidth, kHeight);
      ASSERT_FALSE(choice.all);
      SceneMesh some, copies;
      ASSERT_TRUE(BuildSceneMesh(some, part.root, 2, nullptr, true, &choice.shown));
      const ViewChoice same = ChooseInView(packed.root, camera, kWidth, kHeight);
      ASSERT_TRUE(BuildSceneMesh(copies, packed.root, 2, nullptr, false, &same.shown));
      for (const Lattice* lat : parted) (MeshOf(some, lat) == nullptr ? left : kept) += 1;
      DrawScene(OffscreenDC(target), part, camera, &some);
      ReadOffscreenPixels(target, got);
      EXPECT_TRUE(got == want) << "lists";
      RetainedScene retained;
      ASSERT_TRUE(PrepareRetained(retained, packed, &copies, &copies, nullptr, 0, true));
      DrawRetained(OffscreenDC(target), retained, packed, camera);
      ReadOffscreenPixels(target, got);
      EXPECT_TRUE(got == want) << "compact copies, deferred";
      ReleaseRetained(retained);
      // Whether anything is in view, and whether the scene has anything at all, as before.
      EXPECT_EQ(SceneInView(part.root, camera, kWidth, kHeight, &some),
                SceneInView(map.root, camera, kWidth, kHeight, &lists));
      EXPECT_EQ(choice.left_drawn || !IsEmpty(SceneBounds(part.root, &some)),
                !IsEmpty(SceneBounds(map.root, &lists)));
    }
    ReleaseSceneMesh(lists);
    FreeMap(packed);
    FreeMap(part);
    FreeMap(map);
  }
  EXPECT_GT(left, kept / 4) << "much is left unmeshed";
  EXPECT_GT(kept, 0u);
}

// What a frame looks like with each option, against the plain frame of the same map and camera.
class Looks : public Pixels {
 protected:
  void Load(const MapDraft& draft) {
    LoadReport report;
    LoadBytes(MapBytes(draft), map, report);
    ASSERT_NE(map.root, nullptr);
    BuildMesh(map.root, lists);
  }
  void TearDown() override {
    ReleaseLook(look);
    ReleaseSceneMesh(lists);
    FreeMap(map);
    Pixels::TearDown();
  }
  std::vector<uint8_t> Frame(const TransRot& trot, Look* with) {
    RenderOptions options;
    options.look = with;
    DrawScene(OffscreenDC(target), map, trot, &lists, &options);
    ReadOffscreenPixels(target, rgba);
    return rgba;
  }
  // The camera of `view`, framing the scene.
  TransRot Framed(ViewName view) const {
    TransRot trot = kFirstFrame;
    SetViewAngles(view, trot);
    FrameScene(map.root, kWidth, kHeight, trot, &lists);
    return trot;
  }
  // Where the world point p lands in the last frame, x from the left and y from the top.
  void Where(const TransRot& trot, const double p[3], double& px, double& py) {
    PlaceCamera(trot);  // the camera's matrix as the renderer loads it
    double model[16], proj[16], z = 0;
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetIntegerv(GL_VIEWPORT, viewport);
    gluProject(p[0], p[1], p[2], model, proj, viewport, &px, &py, &z);
    py = kHeight - py;
  }
  static bool Same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t pixel) {
    return std::equal(a.begin() + 4 * pixel, a.begin() + 4 * pixel + 4, b.begin() + 4 * pixel);
  }
  static bool Empty(const std::vector<uint8_t>& a, size_t pixel) {
    return a[4 * pixel] == 0 && a[4 * pixel + 1] == 0 && a[4 * pixel + 2] == 0 && a[4 * pixel + 3] == 0;
  }
  MapData map{};
  SceneMesh lists;
  Look look;
};

MapDraft OneCell() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft cube = Block(1, 1, 1, 0, 0, 0);
  cube.scale[0] = cube.scale[1] = cube.scale[2] = 4;
  draft.lattices.push_back(cube);
  return draft;
}

TEST_F(Looks, TheStudioLightGivesEachOfACubesSixFacesItsOwnShade) {
  Load(OneCell());
  look.light = LightKind::kStudio;
  // From the front right above, then from the back left below: three faces each.
  TransRot below = kFirstFrame;
  below.rx = -static_cast<float>(kThreeQuarterPitch);
  below.ry = static_cast<float>(kThreeQuarterYaw - M_PI);
  FrameScene(map.root, kWidth, kHeight, below);
  std::vector<int> shades;
  for (const TransRot& camera : {Framed(ViewName::kThreeQuarter), below}) {
    std::map<int, int> counts;  // grey level: pixels
    Frame(camera, &look);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Rgb p = At(x, y);
        if (Black(p)) continue;
        EXPECT_TRUE(p.r == p.g && p.g == p.b) << "white cells stay grey";
        ++counts[p.r];
      }
    for (const auto& [level, n] : counts)
      if (n > 200) shades.push_back(level);  // a face, not a stray pixel along an edge
  }
  ASSERT_EQ(shades.size(), 6u) << "three faces in view from each side";
  std::sort(shades.begin(), shades.end());
  for (size_t i = 1; i < shades.size(); ++i)
    EXPECT_GE(shades[i] - shades[i - 1], 20) << "levels " << shades[i - 1] << " and " << shades[i];
}

TEST_F(Looks, ALookWithEveryOptionOffDrawsThePlainFrame) {
  Load(NestedAndRotated());
  const TransRot cameras[] = {kFirstFrame, {6, 4, 40, 0.3f, 0.6f, 0}};
  for (const TransRot& camera : cameras) {
    const std::vector<uint8_t> plain = Frame(camera, nullptr);
    EXPECT_TRUE(Frame(camera, &look) == plain);
    look.background = Backdrop::kTransparent;  // the same pixels: only a PNG writes the alpha
    EXPECT_TRUE(Frame(camera, &look) == plain);
    look.background = Backdrop::kBlack;
  }
}

TEST_F(Looks, BothDrawingPathsGiveTheSamePixelsForEveryOption) {
  struct Case {
    const char* what;
    void (*set)(Look&);
  };
  const Case cases[] = {
      {"studio light", [](Look& l) { l.light = LightKind::kStudio; }},
      {"edges", [](Look& l) { l.edges = true; }},
      {"grid", [](Look& l) { l.grid = true; }},
      {"axes", [](Look& l) { l.axes = true; }},
      {"four samples", [](Look& l) { l.samples = 4; }},
      {"gradient", [](Look& l) { l.background = Backdrop::kGradient; }},
      {"a colour", [](Look& l) { ParseBackdrop("#336699", l); }},
      {"all at once", [](Look& l) {
         l.light = LightKind::kStudio, l.edges = l.grid = l.axes = true, l.samples = 4;
         l.background = Backdrop::kGradient;
       }},
  };
  Load(NestedAndRotated());
  RetainedScene retained;
  ASSERT_TRUE(PrepareRetained(retained, map));
  // In this order, so that the retained colours are kept over a move and lit again on a turn.
  const TransRot cameras[] = {kFirstFrame, {0, 0, 41, 0, 0, 0}, {6, 4, 40, 0.3f, 0.6f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Look with;
    c.set(with);
    RenderOptions options;
    options.look = &with;
    for (const TransRot& camera : cameras) {
      const std::vector<uint8_t> immediate = Frame(camera, &with);
      DrawRetained(OffscreenDC(target), retained, map, camera, &options);
      ReadOffscreenPixels(target, rgba);
      EXPECT_TRUE(rgba == immediate) << "camera z " << camera.z << ", ry " << camera.ry;
      EXPECT_FALSE(Frame(camera, nullptr) == immediate) << "the option shows";
    }
    // Back to the plain frame, the retained colours lit again for the viewer's light.
    DrawRetained(OffscreenDC(target), retained, map, kFirstFrame);
    ReadOffscreenPixels(target, rgba);
    EXPECT_TRUE(rgba == Frame(kFirstFrame, nullptr));
    ReleaseLook(with);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  ReleaseRetained(retained);
}

MapDraft FlatFour() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft slab = Block(4, 1, 4, 0, 0, 0);
  slab.scale[0] = slab.scale[1] = slab.scale[2] = 5;
  draft.lattices.push_back(slab);
  return draft;
}

TEST_F(Looks, EdgesAreDrawnOnCellBoundariesAndNotAcrossAFace) {
  Load(FlatFour());
  const TransRot top = Framed(ViewName::kTop);
  const std::vector<uint8_t> plain = Frame(top, nullptr);
  look.edges = true;
  const std::vector<uint8_t> edged = Frame(top, &look);
  // The slab's top face lies at y = 2.5 and spans −10 to 10 in x and z, cells 5 wide.
  auto at = [&](double x, double z, double& px, double& py) {
    const double p[3] = {x, 2.5, z};
    Where(top, p, px, py);
  };
  auto pixel = [&](double px, double py) {
    return static_cast<size_t>(kHeight - 1 - static_cast<int>(py)) * kWidth + static_cast<size_t>(px);
  };
  int crossed = 0;
  for (int k = -2; k <= 2; ++k) {
    // On the boundary x = 5k, halfway along a cell in z: the outline is there.
    double px = 0, py = 0;
    at(5.0 * k, 2.5, px, py);
    bool found = false;
    for (int dx = -1; dx <= 1; ++dx) found = found || !Same(plain, edged, pixel(px + dx, py));
    crossed += found;
  }
  EXPECT_EQ(crossed, 5) << "every boundary crossed by the line z = 2.5";
  // Inside each cell, along both diagonals, the face is as it is without edges.
  for (int cx = -2; cx < 2; ++cx)
    for (int cz = -2; cz < 2; ++cz)
      for (double t = 0.15; t < 0.86; t += 0.05) {
        double px = 0, py = 0;
        at(5.0 * cx + 5 * t, 5.0 * cz + 5 * t, px, py);
        EXPECT_TRUE(Same(plain, edged, pixel(px, py))) << "cell " << cx << ", " << cz << " at " << t;
        at(5.0 * cx + 5 * t, 5.0 * cz + 5 * (1 - t), px, py);
        EXPECT_TRUE(Same(plain, edged, pixel(px, py))) << "cell " << cx << ", " << cz << " at " << t;
      }
}

TEST_F(Looks, TheGridAndTheAxesAreDrawnOnlyWhereNoLatticeIs) {
  Load(FlatFour());
  const TransRot camera = Framed(ViewName::kThreeQuarter);
  const std::vector<uint8_t> plain = Frame(camera, nullptr);
  for (bool grid : {true, false}) {
    SCOPED_TRACE(grid ? "grid" : "axes");
    Look with;
    (grid ? with.grid : with.axes) = true;
    const std::vector<uint8_t> drawn = Frame(camera, &with);
    size_t changed = 0, corner = 0;
    for (size_t i = 0; i < plain.size() / 4; ++i) {
      if (Same(plain, drawn, i)) continue;
      ++changed;
      EXPECT_TRUE(Empty(plain, i)) << "pixel " << i % kWidth << ", " << kHeight - 1 - i / kWidth;
      corner += i % kWidth < kWidth / 3 && i / kWidth < kHeight / 3;
    }
    EXPECT_GT(changed, 50u);
    if (!grid) {
      EXPECT_EQ(corner, changed) << "the axes stay in the lower left corner";
    }
  }
}

TEST_F(Looks, BackgroundsFillOnlyWhatTheSceneLeavesEmpty) {
  Load(FlatFour());
  const TransRot camera = Framed(ViewName::kThreeQuarter);
  const std::vector<uint8_t> plain = Frame(camera, nullptr);
  ASSERT_TRUE(ParseBackdrop("#336699", look));
  Frame(camera, &look);
  EXPECT_TRUE(Near(At(2, 2), {0x33, 0x66, 0x99}));
  look.background = Backdrop::kGradient;
  const std::vector<uint8_t> gradient = Frame(camera, &look);
  const Rgb top = At(2, 2), bottom = At(2, kHeight - 3);
  EXPECT_GT(top.r, bottom.r + 40) << "lighter at the top";
  EXPECT_FALSE(Black(bottom));
  for (size_t i = 0; i < plain.size() / 4; ++i)
    if (!Empty(plain, i)) {
      ASSERT_TRUE(Same(plain, gradient, i)) << "pixel " << i;
    }
  for (const char* bad : {"", "white", "#12345", "#1234567", "#12345g", "336699"})
    EXPECT_FALSE(ParseBackdrop(bad, look)) << bad;
}

TEST_F(Looks, SamplingSmoothsTheOutlineOrSaysWhyNot) {
  Load(OneCell());
  const TransRot camera = Framed(ViewName::kThreeQuarter);
  Frame(camera, nullptr);
  std::map<int, int> plain_levels;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ++plain_levels[At(x, y).r];
  look.samples = 4;
  Frame(camera, &look);
  std::map<int, int> levels;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ++levels[At(x, y).r];
  if (!look.refused.empty()) {
    EXPECT_EQ(levels, plain_levels) << look.refused;
    return;
  }
  // The outline's pixels are partly covered: shades between the background's and the faces'.
  EXPECT_GT(levels.size(), plain_levels.size() + 10);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Looks, PicksInTheOrthographicProjectionFindWhatItDrawsAtThePixel) {
  Load(FlatFour());
  const TransRot camera = Framed(ViewName::kThreeQuarter);
  const double half = OrthoHalfHeight(30.0);
  OrthoScene(kWidth, kHeight, half);
  const std::vector<uint8_t> drawn = Frame(camera, nullptr);
  ResizeScene(kWidth, kHeight);
  auto lit = [&](int x, int y) {
    return !Empty(drawn, static_cast<size_t>(kHeight - 1 - y) * kWidth + static_cast<size_t>(x));
  };
  int hits = 0;
  for (int y = 4; y < kHeight - 4; y += 6)
    for (int x = 4; x < kWidth - 4; x += 6) {
      const bool hit = !PickAt(map.root, camera, x, y, kWidth, kHeight, nullptr, half).path.empty();
      hits += hit;
      if (hit == lit(x, y)) continue;
      // Only along the outline may a pixel's middle and its coverage disagree.
      bool edge = false;
      for (int d = -1; d <= 1; ++d) edge = edge || lit(x + d, y) != lit(x, y) || lit(x, y + d) != lit(x, y);
      EXPECT_TRUE(edge) << "pixel " << x << ", " << y << (hit ? " picked" : " drawn");
    }
  EXPECT_GT(hits, 100);
}

TEST(Views, TheEdgeOnTestTakesFlatScenesSeenFromTheirSide) {
  const WorldBox flat = {{-50, -0.5f, -50}, {50, 0.5f, 50}};
  const WorldBox cube = {{-5, -5, -5}, {5, 5, 5}};
  const WorldBox rod = {{-40, -1, -1}, {40, 1, 1}};
  struct Case {
    const char* what;
    WorldBox box;
    ViewName view;
    bool edge_on;
  } const cases[] = {
      {"a flat map from the front", flat, ViewName::kFront, true},
      {"a flat map from the right", flat, ViewName::kRight, true},
      {"a flat map from the top", flat, ViewName::kTop, false},
      {"a flat map from three-quarter above", flat, ViewName::kThreeQuarter, false},
      {"a cube from the front", cube, ViewName::kFront, false},
      {"a rod from its side", rod, ViewName::kFront, false},
      {"a rod from its end", rod, ViewName::kLeft, true},
      {"nothing", kEmptyBox, ViewName::kFront, false},
  };
  for (const Case& c : cases) {
    TransRot trot = kFirstFrame;
    SetViewAngles(c.view, trot);
    EXPECT_EQ(ShowsEdgeOn(c.box, trot), c.edge_on) << c.what;
  }
}

TEST(Views, EachViewLooksFromItsSideAndVStepsThroughAll) {
  struct Case {
    const char* name;
    double forward[3];  // where the camera looks
  } const cases[] = {
      {"front", {0, 0, -1}}, {"right", {-1, 0, 0}}, {"back", {0, 0, 1}}, {"left", {1, 0, 0}},
      {"top", {0, -1, 0}},   {"bottom", {0, 1, 0}}, {"three-quarter", {-0.612, -0.5, -0.612}},
  };
  ViewName view = ViewName::kFront;
  for (const Case& c : cases) {
    ViewName parsed{};
    ASSERT_TRUE(ParseView(c.name, parsed)) << c.name;
    EXPECT_EQ(parsed, view) << "V's order";
    EXPECT_STREQ(ViewLabel(parsed), c.name);
    TransRot trot = kFirstFrame;
    SetViewAngles(parsed, trot);
    double r[3], u[3], f[3];
    CameraAxes(trot, r, u, f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i], c.forward[i], 1e-3) << c.name << " axis " << i;
    view = NextView(view);
  }
  EXPECT_EQ(view, ViewName::kFront) << "round to the first";
  ViewName unused{};
  EXPECT_FALSE(ParseView("Front", unused));
}

TEST(Grid, StepsAreOneTwoOrFiveTimesAPowerOfTen) {
  const double cases[][2] = {{20, 1}, {32, 2}, {60, 5}, {100, 10}, {240, 10}, {0.3, 0.02}, {9000, 500}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(GridStep(c[0]), c[1]) << c[0];
}

}  // namespace
