// The renderer's and ResizeScene's OpenGL calls, exactly, through a recording stand-in for OpenGL.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geom/budget.h"
#include "geom/mesh.h"
#include "platform/device_context.h"
#include "render/projection.h"
#include "render/render.h"
#include "tests/render/fake_gl.h"
#include "tests/render/scene_fixture.h"

namespace {

// Hand-built lattices whose triangles name themselves by their colour.
struct Scene : SceneStore {
  // A triangle lit by its colour alone (ambient 1, diffuse 0), so that the colour handed to
  // glColor3fv names the triangle.
  Triangle* Tag(Lattice* lat, float red) {
    Triangle& t = Prepend(lat);
    float v[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) {
        // The vertices and normals are fixed for each tagged triangle: all three normals are (0,
        // 1, 0), so an unrotated lattice has them pointing straight up. Tests that need another
        // normal overwrite it through the returned pointer.
        t.v[i][k] = v[i][k];
        t.n[i][k] = k == 1 ? 1.0f : 0.0f;
      }
    t.color[0] = red;
    t.color[3] = 1;
    t.ambient = 1;
    t.diffuse = 0;
    return &t;
  }
};

// The swap goes into the same list as the OpenGL calls, which lets a test check where it falls
// among them, for instance that it ends the frame.
void RecordSwap(PlatformDC*) { gl.calls.push_back(GlCall{"SwapBuffers", {}}); }

PlatformDC recording_dc{RecordSwap, nullptr};

// The reds handed to glColor3fv, in order: with Scene::Tag they name the triangles drawn.
std::vector<double> Reds() {
  std::vector<double> out;
  // Only the first of the three components is kept. Recorded arguments are floats widened to
  // double, so expected values must be written as float literals too: 0.1f matches here, while 0.1
  // would not.
  for (const GlCall& call : CallsNamed("glColor3fv")) out.push_back(call.args[0]);
  return out;
}

// How often the renderer reads integer state is left out of the comparison. glGetFloatv stays in,
// because one matrix read for each lattice is part of the expected sequence.
std::vector<std::string> NamesWithoutQueries() {
  std::vector<std::string> out;
  for (const std::string& name : CallNames())
    if (name != "glGetIntegerv") out.push_back(name);
  return out;
}

// The constant is a double, so the product is taken in double and rounded to float once. Writing
// 57.29578f or 180 / pi instead changes the last bit for some angles, and the tests compare these
// arguments exactly.
float Degrees(float radians) { return static_cast<float>(radians * 57.29578); }

// These are globals because the callback is a plain function that ignores its context pointer.
// They outlive a test, so SetUp must clear them.
int reports = 0;
std::string last_report;
void CountReport(void*, const char* message) {
  ++reports;
  last_report = message;
}

class RenderCalls : public ::testing::Test {
 protected:
  // The recorder and the report counters are shared by the whole program, so each test starts by
  // clearing what the one before it left there.
  void SetUp() override {
    ResetGl();
    reports = 0;
    last_report.clear();
    options.report = CountReport;
  }
  // GoogleTest builds a new fixture for each test, so options start fresh. A test that goes
  // through several scenes with the same options must clear the reported flag itself.
  RenderOptions options;
};

// The derived fixtures add nothing; they only give the tests separate suite names.
class DrawSceneCalls : public RenderCalls {};
class DrawLatticeCalls : public RenderCalls {};

TEST_F(DrawSceneCalls, MakesOneFramesCallsInOrderWithTheirArguments) {
  Scene scene;
  Lattice* root = scene.Add(1, 2, 3);
  root->rot[0] = 0.1f;
  root->rot[1] = 0.2f;
  root->rot[2] = 0.3f;
  Triangle* t = scene.Tag(root, 0.25f);
  Lattice* kid = scene.Add(7, 8, 9);
  scene.Tag(kid, 0.75f);
  scene.Children(root, {kid});
  MapData map{};
  map.root = root;
  // Angles chosen so that 180/pi, or the product taken in float, would give other arguments.
  const float rx = 0x1.47ae14p-7f, ry = 0x1.47ae88p-7f;
  ASSERT_NE(Degrees(rx), static_cast<float>(rx * 180.0 / M_PI));
  ASSERT_NE(Degrees(ry), ry * 57.29578f);
  TransRot trot{4, 5, 6, rx, ry, 0.5f};

  DrawScene(&recording_dc, map, trot);

  const std::vector<std::string> lattice = {"glPushMatrix", "glTranslatef", "glRotatef",
                                            "glRotatef",    "glRotatef",    "glGetFloatv",
                                            "glColor3fv",   "glBegin",      "glVertex3fv",
                                            "glVertex3fv",  "glVertex3fv",  "glEnd"};
  std::vector<std::string> want = {"glClear",   "glLoadIdentity", "glRotatef",
                                   "glRotatef", "glRotatef",      "glTranslatef"};
  // The lattice sequence comes twice with no pop between, because the child is drawn inside its
  // parent's matrix. Both pops therefore follow together, just before the swap.
  want.insert(want.end(), lattice.begin(), lattice.end());
  want.insert(want.end(), lattice.begin(), lattice.end());
  want.insert(want.end(), {"glPopMatrix", "glPopMatrix", "SwapBuffers"});
  EXPECT_EQ(NamesWithoutQueries(), want);

  EXPECT_EQ(CallsNamed("glClear")[0].args, (std::vector<double>{GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}));
  std::vector<GlCall> rotates = CallsNamed("glRotatef");
  // Three turns for the camera and three for each of the two lattices. Indexes 3 to 5 are the
  // root's, whose angles 0.1, 0.2, 0.3 about x, y, z come out as 0.3, 0.2, 0.1.
  ASSERT_EQ(rotates.size(), 9u);
  // The camera turns about x, y, z; each lattice about z, y, x.
  EXPECT_EQ(rotates[0].args, (std::vector<double>{Degrees(rx), 1, 0, 0}));
  EXPECT_EQ(rotates[1].args, (std::vector<double>{Degrees(ry), 0, 1, 0}));
  EXPECT_EQ(rotates[2].args, (std::vector<double>{Degrees(0.5f), 0, 0, 1}));
  EXPECT_EQ(rotates[3].args, (std::vector<double>{Degrees(0.3f), 0, 0, 1}));
  EXPECT_EQ(rotates[4].args, (std::vector<double>{Degrees(0.2f), 0, 1, 0}));
  EXPECT_EQ(rotates[5].args, (std::vector<double>{Degrees(0.1f), 1, 0, 0}));
  std::vector<GlCall> moves = CallsNamed("glTranslatef");
  // The camera stands at (4, 5, 6), so the world is moved by the negated position. The two that
  // follow are the lattices' own offsets, parent first.
  EXPECT_EQ(moves[0].args, (std::vector<double>{-4, -5, -6}));
  EXPECT_EQ(moves[1].args, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(moves[2].args, (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(CallsNamed("glBegin")[0].args, (std::vector<double>{GL_TRIANGLES}));
  std::vector<GlCall> verts = CallsNamed("glVertex3fv");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(verts[i].args, (std::vector<double>{t->v[i][0], t->v[i][1], t->v[i][2]})) << i;
  EXPECT_EQ(Reds(), (std::vector<double>{0.25f, 0.75f}));
  // One matrix left means that the pushes and pops balanced over the frame.
  EXPECT_EQ(gl.modelview.size(), 1u);
}

TEST_F(DrawSceneCalls, ClearsPlacesTheCameraAndSwapsWhenThereIsNoRoot) {
  MapData map{};
  TransRot trot{0, 0, 50, 0, 0, 0};
  DrawScene(&recording_dc, map, trot);
  // The names are compared unfiltered here, so without a root even a glGetIntegerv query would
  // fail the test.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"glClear", "glLoadIdentity", "glRotatef",
                                                   "glRotatef", "glRotatef", "glTranslatef",
                                                   "SwapBuffers"}));
}

// One triangle's lighting with the camera at the origin and an unrotated lattice.
struct LightCase {
  const char* what;
  float n0[3];
  float n12[3];  // the second and third normals
  float color[4];
  float ambient, diffuse;
  // The three values glColor3fv must receive: the colour times the light, where light is ambient
  // plus the diffuse term. With a normal pointing up, diffuse 0.8 and ambient 0.5 sum to 1.3,
  // taken as 1, so a green of 0.5 stays 0.5.
  float want[3];
};

// The diffuse term rounded to float, the sum rounded again: float arithmetic throughout.
constexpr float kRounded = (0.7f * 0.3f + 0.2f) * 0.9f;

TEST_F(DrawLatticeCalls, LightsEachTriangleByItsFirstNormalInEyeSpace) {
  const LightCase cases[] = {
      {"normal up: diffuse + ambient", {0, 1, 0}, {0, 1, 0}, {1, 1, 1, 1}, 0.5f, 0.5f, {1, 1, 1}},
      {"normal down: ambient", {0, -1, 0}, {0, -1, 0}, {1, 1, 1, 1}, 0.5f, 0.5f, {0.5f, 0.5f, 0.5f}},
      {"normal +x: ambient", {1, 0, 0}, {1, 0, 0}, {1, 1, 1, 1}, 0.5f, 0.5f, {0.5f, 0.5f, 0.5f}},
      {"normal +z: ambient", {0, 0, 1}, {0, 0, 1}, {1, 1, 1, 1}, 0.5f, 0.5f, {0.5f, 0.5f, 0.5f}},
      {"a sum above 1 is taken as 1", {0, 1, 0}, {0, 1, 0}, {1, 0.5f, 0.25f, 1}, 0.5f, 0.8f,
       {1, 0.5f, 0.25f}},
      {"a negative diffuse term never darkens below ambient", {0, 1, 0}, {0, 1, 0}, {1, 1, 1, 1},
       0.3f, -1.0f, {0.3f, 0.3f, 0.3f}},
      {"nothing clamps a negative ambient term", {0, -1, 0}, {0, -1, 0}, {1, 1, 1, 1}, -0.25f,
       0.5f, {-0.25f, -0.25f, -0.25f}},
      {"alpha plays no part", {0, -1, 0}, {0, -1, 0}, {0.2f, 0.4f, 0.8f, 0}, 0.5f, 0.5f,
       {0.1f, 0.2f, 0.4f}},
      {"only the first normal counts", {0, 1, 0}, {0, -1, 0}, {1, 1, 1, 1}, 0.5f, 0.5f, {1, 1, 1}},
      {"the diffuse term and the sum are rounded to float", {0, 0.7f, 0}, {0, 0.7f, 0},
       {0.9f, 1, 0.5f, 1}, 0.2f, 0.3f,
       {kRounded, 0.7f * 0.3f + 0.2f, (0.7f * 0.3f + 0.2f) * 0.5f}},
  };
  // The last case tells the rounding points apart from arithmetic kept in double.
  ASSERT_NE(kRounded, static_cast<float>((double{0.7f} * 0.3f + 0.2f) * 0.9f));
  for (const LightCase& c : cases) {
    ResetGl();
    Scene scene;
    Lattice* lat = scene.Add();
    // The red given here is a placeholder; the loops below replace the normals and the whole
    // colour with the case's own.
    Triangle* t = scene.Tag(lat, 0);
    for (int k = 0; k < 3; ++k) {
      t->n[0][k] = c.n0[k];
      t->n[1][k] = t->n[2][k] = c.n12[k];
    }
    for (int k = 0; k < 4; ++k) t->color[k] = c.color[k];
    t->ambient = c.ambient;
    t->diffuse = c.diffuse;
    // Drawn directly after ResetGl, the lattice starts from an identity matrix, so the normals in
    // the table are already in eye space.
    DrawLattice(lat);
    std::vector<GlCall> colors = CallsNamed("glColor3fv");
    ASSERT_EQ(colors.size(), 1u) << c.what;
    EXPECT_EQ(colors[0].args, (std::vector<double>{c.want[0], c.want[1], c.want[2]})) << c.what;
  }
}

TEST_F(DrawLatticeCalls, TurnsNormalsByTheCameraAndByEveryEnclosingLattice) {
  Scene scene;
  Lattice* root = scene.Add();
  Triangle* up = scene.Tag(root, 1);
  // With ambient and diffuse both 0.5, the red tells the direction: 1 for a normal pointing up in
  // eye space, 0.5 for one that does not.
  up->ambient = 0.5f;
  up->diffuse = 0.5f;
  MapData map{};
  map.root = root;

  // Pitched a quarter turn, the upward normal points at the viewer: ambient alone.
  DrawScene(&recording_dc, map, TransRot{0, 0, 0, static_cast<float>(M_PI / 2), 0, 0});
  EXPECT_EQ(Reds(), (std::vector<double>{0.5f}));

  // Under a parent turned a quarter turn about z, a child's +x normal points up: fully lit.
  ResetGl();
  Scene tree;
  Lattice* parent = tree.Add();
  parent->rot[2] = static_cast<float>(M_PI / 2);
  Lattice* kid = tree.Add();
  Triangle* side = tree.Tag(kid, 1);
  // Tag leaves the normal at +y, so it is turned to +x here. The parent's quarter turn about z
  // takes (1, 0, 0) to (0, 1, 0), giving 0.5 + 0.5 = 1.
  side->n[0][0] = 1;
  side->n[0][1] = 0;
  side->ambient = 0.5f;
  side->diffuse = 0.5f;
  tree.Children(parent, {kid});
  DrawLattice(parent);
  std::vector<double> reds = Reds();
  ASSERT_EQ(reds.size(), 1u);
  EXPECT_NEAR(reds[0], 1.0, 1e-6);
}

TEST_F(DrawLatticeCalls, CarriesAChildsOffsetThroughItsParentsTurn) {
  Scene scene;
  // The child's offset (1, 0, 0) becomes (0, 1, 0) under the root's quarter turn, so its origin
  // lands at (5, -2 + 1, 3) = (5, -1, 3). Adding the offset unturned would give (6, -2, 3).
  Lattice* root = scene.Add(5, -2, 3);
  root->rot[2] = static_cast<float>(M_PI / 2);
  Lattice* kid = scene.Add(1, 0, 0);
  scene.Children(root, {kid});
  DrawLattice(root);
  std::vector<GlCall> reads = CallsNamed("glGetFloatv");
  ASSERT_EQ(reads.size(), 2u);
  // The child's matrix carries its origin to P + (0, 1, 0).
  const std::vector<double>& m = reads[1].args;
  // The recorded arguments are the queried name followed by 16 matrix elements. In column-major
  // order the translation is at elements 12 to 14, hence the extra 1 in each index.
  ASSERT_EQ(m.size(), 17u);
  EXPECT_NEAR(m[1 + 12], 5, 1e-6);
  EXPECT_NEAR(m[1 + 13], -1, 1e-6);
  EXPECT_NEAR(m[1 + 14], 3, 1e-6);
}

TEST_F(DrawLatticeCalls, DrawsChildrenAfterItsOwnTrianglesSkippingNoneButNullEntries) {
  Scene scene;
  Lattice* root = scene.Add();
  scene.Tag(root, 0.1f);
  Lattice* b = scene.Add(0, 0, 1);
  scene.Tag(b, 0.2f);
  b->nlat = -1;  // draws no children, and its child array is not touched
  Lattice* c = scene.Add(0, 0, 2);  // no triangles of its own; its child still drawn
  Lattice* d = scene.Add();
  scene.Tag(d, 0.3f);
  scene.Children(c, {b, d});
  scene.Children(root, {nullptr, b, c, nullptr});
  DrawLattice(root, nullptr, &options);

  // b is drawn once under each of its two parents.
  EXPECT_EQ(Reds(), (std::vector<double>{0.1f, 0.2f, 0.2f, 0.3f}));
  // The five are root, b, c, then b and d under c. The matrix reads come in the same order, so
  // reads[1] and reads[3] are the two drawings of b.
  EXPECT_EQ(CallsNamed("glPushMatrix").size(), 5u);
  EXPECT_EQ(CallsNamed("glPopMatrix").size(), 5u);
  EXPECT_EQ(CallsNamed("glGetFloatv").size(), 5u);  // once per lattice drawn, not per triangle
  EXPECT_EQ(gl.modelview.size(), 1u);
  // The identity at the bottom, root, c, and then b or d make four.
  EXPECT_EQ(gl.deepest, 4);
  // b's second drawing is inside c's matrix: z offsets 2 + 1.
  std::vector<GlCall> reads = CallsNamed("glGetFloatv");
  EXPECT_EQ(reads[1].args[1 + 14], 1);
  EXPECT_EQ(reads[3].args[1 + 14], 3);
  // Null entries and a negative child count are ordinary input and cause no report.
  EXPECT_EQ(reports, 0);
}

TEST_F(DrawLatticeCalls, LeavesOutWhatTheMatrixStackCannotHoldAndSaysSoOnce) {
  struct DepthCase {
    const char* what;
    int stack;  // GL_MAX_MODELVIEW_STACK_DEPTH
    int chain;  // lattices nested one in the next; 0 is a lattice that is its own child
    // The bottom matrix takes one place on the stack, so at most stack - 1 nested lattices can be
    // drawn: 7 of 8, or 31 of 32.
    size_t drawn;
    int reported;
  };
  const DepthCase cases[] = {
      {"a chain that just fits", 8, 7, 7, 0},
      {"one lattice too deep", 8, 8, 7, 1},
      {"far too deep", 8, 40, 7, 1},
      {"a lattice that is its own child", 32, 0, 31, 1},
  };
  for (const DepthCase& c : cases) {
    ResetGl(c.stack);
    reports = 0;
    // The options remember from frame to frame that a report was made. Without clearing the flag,
    // later cases would see no report.
    options.reported = false;
    Scene scene;
    Lattice* root = scene.Add();
    scene.Tag(root, 1);
    if (c.chain == 0) {
      // Nothing in the scene ends this recursion; only the depth limit does.
      scene.Children(root, {root});
    } else {
      Lattice* last = root;
      // The root is already the first lattice of the chain, so a chain of 7 adds 6 more.
      for (int i = 1; i < c.chain; ++i) {
        Lattice* next = scene.Add(0, 1, 0);
        scene.Tag(next, 1);
        scene.Children(last, {next});
        last = next;
      }
    }
    MapData map{};
    map.root = root;
    for (int frame = 0; frame < 3; ++frame) {
      // Only the calls are cleared. A full reset would put back a balanced stack and hide matrices
      // left over from an earlier frame.
      gl.calls.clear();
      DrawScene(&recording_dc, map, TransRot{0, 0, 50, 0, 0, 0}, nullptr, &options);
      EXPECT_EQ(Reds().size(), c.drawn) << c.what << ", frame " << frame;
      EXPECT_EQ(CallNames().back(), "SwapBuffers") << c.what;
    }
    EXPECT_FALSE(gl.overflow) << c.what;
    EXPECT_FALSE(gl.underflow) << c.what;
    EXPECT_EQ(gl.modelview.size(), 1u) << c.what;
    EXPECT_EQ(reports, c.reported) << c.what << ": reported once, not every frame";
    if (c.reported != 0) {
      EXPECT_NE(last_report.find(std::to_string(c.stack)), std::string::npos) << last_report;
    }
  }
}

// One solid unit cell: twelve triangles once meshed.
void MakeCell(Lattice* lat) {
  // The arrays are static because the lattice only points at them, and they must outlive any
  // scene. All cells share them, so a test must not write through these pointers. Four zeros are
  // enough for the largest count, nheight.
  static float zeros[4] = {};
  static int32_t solid = 1;
  lat->nx = lat->ny = lat->nz = 1;
  lat->nstart = lat->nend = 2;
  lat->xstart = lat->zstart = lat->xend = lat->zend = zeros;
  lat->nheight = 4;
  lat->height = zeros;
  lat->ncell = 1;
  lat->cell = &solid;
  lat->scale[0] = lat->scale[1] = lat->scale[2] = 1;
}

// `levels` lattices of one cell each, every one listing the next `share` times under it.
Lattice* CellChain(Scene& scene, int levels, int share) {
  Lattice* root = scene.Add();
  Lattice* last = root;
  for (int i = 0; i < levels; ++i) {
    MakeCell(last);
    Lattice* next = scene.Add();
    // The same pointer is listed `share` times, so the lattices stay few while the drawings
    // multiply by `share` at each level. The last lattice added gets no cell.
    scene.Children(last, std::vector<Lattice*>(static_cast<size_t>(share), next));
    last = next;
  }
  return root;
}

TEST_F(DrawLatticeCalls, CountSceneCountsWhatDrawLatticeDrawsBeforeAnythingIsMeshed) {
  struct CountCase {
    const char* what;
    int stack;  // GL_MAX_MODELVIEW_STACK_DEPTH
    Lattice* (*build)(Scene& scene);
  };
  const CountCase cases[] = {
      {"shared, null and negative-count children", 32,
       [](Scene& scene) {
         Lattice* root = scene.Add();
         MakeCell(root);
         Lattice* b = scene.Add();
         MakeCell(b);
         b->nlat = -1;
         Lattice* c = scene.Add();
         scene.Children(c, {b, nullptr});
         // b is drawn three times, twice under root and once under c, which makes five instances
         // with root and c. Four of them hold a cell, as c has none.
         scene.Children(root, {nullptr, b, c, b});
         return root;
       }},
      {"a chain deeper than the stack", 8,
       [](Scene& scene) { return CellChain(scene, 40, 1); }},
      {"a chain deeper than kDrawLevels on a deeper stack", 64,
       [](Scene& scene) { return CellChain(scene, 40, 1); }},
      {"a lattice that is its own child", 32,
       [](Scene& scene) {
         Lattice* root = scene.Add();
         MakeCell(root);
         scene.Children(root, {root});
         return root;
       }},
      {"each level shared twice by the one above", 12,
       [](Scene& scene) { return CellChain(scene, 20, 2); }},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetGl(c.stack);
    Scene scene;
    Lattice* root = c.build(scene);
    // Counting must come before BuildMesh, since the point is that the count needs no mesh. The
    // limit is the stack less its bottom matrix, capped at kDrawLevels.
    const SceneCount count = CountScene(root, std::min(c.stack - 1, kDrawLevels));
    SceneMesh lists;
    BuildMesh(root, lists);
    gl.calls.clear();
    DrawLattice(root);
    // Each lattice drawn makes one push and each triangle one glColor3fv, so the recorded calls
    // give the true numbers to compare with.
    EXPECT_EQ(count.instances, static_cast<int64_t>(CallsNamed("glPushMatrix").size()));
    EXPECT_EQ(count.drawn, static_cast<int64_t>(Reds().size()));
    // Guards against a match of zero with zero, which would prove nothing.
    EXPECT_GT(count.drawn, 0);
  }
}

TEST(ResizeScene, SetsViewportAndPerspectiveAndLeavesTheModelviewAtIdentity) {
  struct SizeCase {
    const char* what;
    int width, height;
    // For the viewport a negative width becomes 0, but for the aspect the width is at least 1: a
    // width of -3 and a height of 10 give 1 / 10 = 0.1.
    double viewport_width, viewport_height, aspect;
  };
  const SizeCase cases[] = {
      {"the viewer's window", 640, 480, 640, 480, 640.0 / 480.0},
      {"a height of 0 counts as 1", 300, 0, 300, 1, 300},
      {"a negative height counts as 1", 300, -7, 300, 1, 300},
      {"a minimised window: empty viewport, aspect of width 1", 0, 0, 0, 1, 1},
      {"a width of 0 beside a real height", 0, 400, 0, 400, 1.0 / 400.0},
      {"a negative width is an empty viewport", -3, 10, 0, 10, 0.1},
  };
  for (const SizeCase& c : cases) {
    ResetGl();
    // Moves the modelview away from identity first; otherwise the last check would hold even if
    // ResizeScene never reset it.
    glTranslatef(1, 2, 3);
    gl.calls.clear();
    ResizeScene(c.width, c.height);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"glViewport", "glMatrixMode", "glLoadIdentity",
                                                     "gluPerspective", "glMatrixMode",
                                                     "glLoadIdentity"}))
        << c.what;
    EXPECT_EQ(gl.calls[0].args, (std::vector<double>{0, 0, c.viewport_width, c.viewport_height}))
        << c.what;
    EXPECT_EQ(gl.calls[1].args, (std::vector<double>{GL_PROJECTION})) << c.what;
    EXPECT_EQ(gl.calls[3].args, (std::vector<double>{45, c.aspect, 1, 1000})) << c.what;
    EXPECT_EQ(gl.calls[4].args, (std::vector<double>{GL_MODELVIEW})) << c.what;
    // Element 12 is the x translation, which the move above had set to 1.
    EXPECT_EQ(gl.modelview.back()[12], 0) << c.what;
  }
}

}  // namespace
