// The retained path's OpenGL calls, through the recording stand-in: the walk it shares with
// DrawScene, the colours it uploads, and that it lights them again only when an instance turned.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/device_context.h"
#include "render/retained.h"
#include "tests/render/fake_gl.h"
#include "tests/render/scene_fixture.h"

namespace {

void NoSwap(PlatformDC*) {}
PlatformDC quiet_dc{NoSwap, nullptr};

// A tree with a shared child, a lattice without triangles and a null entry: root (2 triangles)
// holds kid, an empty lattice and null; the empty lattice holds kid again.
struct Tree : SceneStore {
  Lattice* root;
  Lattice* kid;
  Tree() {
    root = Add(1, 2, 3);
    root->rot[1] = 0.4f;
    kid = Add(0, 5, 0);
    kid->rot[2] = 0.3f;
    Lattice* empty = Add(2, 0, 0);
    for (Lattice* lat : {root, root, kid}) {
      Triangle& t = Prepend(lat);
      const float v[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
      std::memcpy(t.v, v, sizeof v);
      for (int i = 0; i < 3; ++i) t.n[i][0] = 0.6f, t.n[i][1] = 0.8f;
      t.color[0] = 1, t.color[1] = 0.5f, t.color[2] = 0.25f;
      t.ambient = 0.3f;
      t.diffuse = 0.7f;
    }
    Children(root, {kid, empty, nullptr});
    Children(empty, {kid});
  }
};

std::vector<std::string> Without(const std::vector<std::string>& names,
                                 const std::vector<std::string>& drop) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    bool dropped = false;
    for (const std::string& d : drop) dropped = dropped || name == d;
    if (!dropped) out.push_back(name);
  }
  return out;
}

// The buffers the colours went to in the last frame: one upload per lit instance.
size_t ColourUploads() { return CallsNamed("glBufferSubData").size(); }

TEST(RetainedCalls, WalksLikeDrawSceneAndUploadsTheColoursItWouldHaveSet) {
  Tree tree;
  MapData map{};
  map.root = tree.root;
  const TransRot trot{4, 5, 60, 0.2f, 0.7f, 0};
  ResetGl();
  DrawScene(&quiet_dc, map, trot);
  const std::vector<std::string> immediate = CallNames();
  std::vector<GlCall> colours = CallsNamed("glColor3fv");

  ResetGl();
  RetainedScene scene;
  ASSERT_TRUE(PrepareRetained(scene, map));
  EXPECT_EQ(scene.instances.size(), 4u) << "root, kid, the empty lattice, kid again";
  EXPECT_EQ(CallsNamed("glGenBuffers").size(), 5u) << "two vertex buffers, three colour buffers";
  gl.calls.clear();
  DrawRetained(&quiet_dc, scene, map, trot);

  // The same matrix calls in the same order, with drawing calls in place of the triangles.
  const std::vector<std::string> drawing = {"glColor3fv", "glBegin", "glVertex3fv", "glEnd",
                                            "glGetString"};
  const std::vector<std::string> buffers = {"glBindBuffer", "glBufferSubData", "glVertexPointer",
                                            "glColorPointer", "glDrawArrays", "glShadeModel",
                                            "glEnableClientState", "glDisableClientState"};
  EXPECT_EQ(Without(CallNames(), buffers), Without(immediate, drawing));
  // Per instance with triangles: its first triangle flat, then the rest (kid has no rest).
  EXPECT_EQ(CallsNamed("glDrawArrays").size(), 4u);
  std::vector<GlCall> shades = CallsNamed("glShadeModel");
  ASSERT_EQ(shades.size(), 6u);
  EXPECT_EQ(shades.back().args, (std::vector<double>{GL_SMOOTH})) << "left smooth";

  // Each instance's colour buffer holds, for every corner, what glColor3fv was handed.
  size_t next = 0;
  for (const RetainedInstance& in : scene.instances) {
    if (in.corners == 0) continue;
    const std::vector<uint8_t>& bytes = gl.buffers[in.colors];
    ASSERT_EQ(bytes.size(), static_cast<size_t>(in.corners) * 3 * sizeof(float));
    for (GLsizei c = 0; c < in.corners; ++c) {
      float rgb[3];
      std::memcpy(rgb, bytes.data() + c * 3 * sizeof(float), sizeof rgb);
      ASSERT_LT(next + static_cast<size_t>(c / 3), colours.size());
      const GlCall& call = colours[next + static_cast<size_t>(c / 3)];
      EXPECT_EQ((std::vector<double>{rgb[0], rgb[1], rgb[2]}), call.args) << "corner " << c;
    }
    next += static_cast<size_t>(in.corners / 3);
  }
  EXPECT_EQ(next, colours.size());

  // The frame leaves the arrays off and nothing bound.
  EXPECT_EQ(CallsNamed("glEnableClientState").size(), CallsNamed("glDisableClientState").size());
  EXPECT_EQ(gl.bound, 0u);
  EXPECT_EQ(gl.modelview.size(), 1u);
  ReleaseRetained(scene);
  EXPECT_TRUE(gl.buffers.empty()) << "every buffer deleted";
}

TEST(RetainedCalls, LightsColoursAgainOnlyWhenTheCameraTurns) {
  Tree tree;
  MapData map{};
  map.root = tree.root;
  ResetGl();
  RetainedScene scene;
  ASSERT_TRUE(PrepareRetained(scene, map));
  struct Step {
    const char* what;
    TransRot trot;
    size_t uploads;  // colour uploads in that frame
  };
  const Step steps[] = {
      {"the first frame lights every instance", {0, 0, 50, 0, 0, 0}, 3},
      {"the same camera again", {0, 0, 50, 0, 0, 0}, 0},
      {"moved forward", {0, 0, 49, 0, 0, 0}, 0},
      {"moved up and sideways", {3, -2, 49, 0, 0, 0}, 0},
      {"turned right", {3, -2, 49, 0, 0.05f, 0}, 3},
      {"moved after the turn", {4, -2, 48, 0, 0.05f, 0}, 0},
      {"pitched", {4, -2, 48, 0.05f, 0.05f, 0}, 3},
  };
  for (const Step& step : steps) {
    gl.calls.clear();
    DrawRetained(&quiet_dc, scene, map, step.trot);
    EXPECT_EQ(ColourUploads(), step.uploads) << step.what;
    EXPECT_EQ(CallsNamed("glDrawArrays").size(), 4u) << step.what;
  }
  ReleaseRetained(scene);
}

TEST(RetainedCalls, InstancesWhoseBuffersTheDriverCannotHoldAreDrawnInImmediateMode) {
  Tree tree;
  MapData map{};
  map.root = tree.root;
  const TransRot trot{0, 0, 50, 0, 0, 0};
  // What DrawScene sets, colour by colour, for the whole tree.
  ResetGl();
  DrawScene(&quiet_dc, map, trot);
  const std::vector<GlCall> colors = CallsNamed("glColor3fv");
  ASSERT_EQ(colors.size(), 4u);
  // Buffers in the order made: root's corners, root's colours, kid's corners, kid's colours, then
  // kid's second instance's colours. Failing from each one on leaves every instance from there
  // to immediate mode, and what comes before it to its buffers.
  struct Case {
    int fail;          // the first glBufferData that fails
    size_t uploads;    // corner buffers filled while preparing
    size_t immediate;  // triangles drawn in immediate mode in a frame
    size_t arrays;     // glDrawArrays calls in a frame
  };
  const Case cases[] = {{0, 0, 4, 0}, {1, 1, 4, 0}, {2, 1, 2, 2},
                        {3, 2, 2, 2}, {4, 2, 1, 3}, {5, 2, 0, 4}};
  for (const Case& c : cases) {
    ResetGl();
    gl.fail_buffer_data = c.fail;
    RetainedScene scene;
    ASSERT_TRUE(PrepareRetained(scene, map)) << c.fail;
    // Nothing is kept of a buffer the driver refused.
    EXPECT_EQ(scene.buffers.size(), gl.buffers.size()) << c.fail;
    EXPECT_EQ(CallsNamed("glBufferSubData").size(), c.uploads) << c.fail;
    for (int frame = 0; frame < 2; ++frame) {
      gl.calls.clear();
      DrawRetained(&quiet_dc, scene, map, trot);
      const std::vector<GlCall> drawn = CallsNamed("glColor3fv");
      ASSERT_EQ(drawn.size(), c.immediate) << c.fail;
      // The immediate ones are the last instances, lit as DrawScene lights them.
      for (size_t i = 0; i < drawn.size(); ++i)
        EXPECT_EQ(drawn[i].args, colors[colors.size() - drawn.size() + i].args) << c.fail;
      EXPECT_EQ(CallsNamed("glDrawArrays").size(), c.arrays) << c.fail;
      EXPECT_EQ(CallsNamed("glBegin").size(), c.immediate) << c.fail;
    }
    ReleaseRetained(scene);
    EXPECT_TRUE(gl.buffers.empty()) << c.fail;
  }
}

TEST(RetainedCalls, AContextWithoutBufferObjectsIsLeftToImmediateMode) {
  Tree tree;
  MapData map{};
  map.root = tree.root;
  ResetGl();
  gl.version = "1.4 old";
  RetainedScene scene;
  EXPECT_FALSE(PrepareRetained(scene, map));
  EXPECT_TRUE(CallsNamed("glGenBuffers").empty());
  // Drawing an unprepared scene anyway gives DrawScene's frame.
  gl.calls.clear();
  DrawRetained(&quiet_dc, scene, map, TransRot{0, 0, 50, 0, 0, 0});
  EXPECT_EQ(CallsNamed("glColor3fv").size(), 4u);
  EXPECT_TRUE(CallsNamed("glDrawArrays").empty());
}

}  // namespace
