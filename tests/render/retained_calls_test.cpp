// The retained path's OpenGL calls, through the recording stand-in: the walk it shares with
// DrawScene, the colours it uploads, and that it lights them again only when an instance turned.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/device_context.h"
#include "geom/mesh.h"
#include "map/writer.h"
#include "render/retained.h"
#include "tests/map/map_fixture.h"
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

TEST(RetainedCalls, BothPathsLeaveOutALatticeWhollyBeyondOnePlaneOfTheView) {
  // With the fake's identity projection the view is the cube from -1 to 1 around the camera,
  // which stands at the origin; each lattice's bounds are the box from -0.5 to 0.5 around its pos.
  struct Case {
    float pos[3];
    bool drawn;
  };
  const Case cases[] = {
      {{0, 0, 0}, true},     {{3, 0, 0}, false},    {{-3, 0, 0}, false},
      {{0, 3, 0}, false},    {{0, -3, 0}, false},   {{0, 0, 3}, false},
      {{0, 0, -3}, false},   {{1.2f, 0, 0}, true},  // straddles x = 1
      {{0, -1.4f, 0}, true}, {{0, 0, 1.49f}, true}, {{2, 2, 0}, false},
  };
  for (const Case& c : cases) {
    SceneStore store;
    Lattice* lat = store.Add(c.pos[0], c.pos[1], c.pos[2]);
    Triangle& t = store.Prepend(lat);
    const float v[3][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}};
    std::memcpy(t.v, v, sizeof v);
    for (int k = 0; k < 3; ++k) lat->lo[k] = -0.5f, lat->hi[k] = 0.5f;
    lat->bounded = true;
    MapData map{};
    map.root = lat;
    for (bool cull : {true, false}) {
      SetCulling(cull);
      ResetGl();
      RetainedScene scene;
      ASSERT_TRUE(PrepareRetained(scene, map));
      gl.calls.clear();
      DrawScene(&quiet_dc, map, TransRot{});
      const size_t drawn = c.drawn || !cull ? 1u : 0u;
      EXPECT_EQ(CallsNamed("glBegin").size(), drawn) << c.pos[0] << c.pos[1] << c.pos[2] << cull;
      gl.calls.clear();
      DrawRetained(&quiet_dc, scene, map, TransRot{});
      EXPECT_EQ(CallsNamed("glDrawArrays").size(), drawn) << c.pos[0] << c.pos[1] << c.pos[2];
      ReleaseRetained(scene);
    }
  }
  SetCulling(true);
}

// Every call with its arguments, and every buffer's bytes, of preparing `map` with the driver
// refusing buffers from `fail` on, then drawing a frame, turning, and drawing another.
struct Recorded {
  std::vector<std::string> names;
  std::vector<std::vector<double>> args;
  std::map<unsigned, std::vector<uint8_t>> buffers;
};

Recorded PrepareAndDraw(MapData& map, RetainedScene& scene, int fail) {
  ResetGl();
  gl.fail_buffer_data = fail;
  Recorded r;
  if (!PrepareRetained(scene, map)) return r;
  // In the fake's view, the cube around the camera, and turned about it.
  DrawRetained(&quiet_dc, scene, map, TransRot{0.2f, 0.1f, 0.3f, 0, 0, 0});
  DrawRetained(&quiet_dc, scene, map, TransRot{0.2f, 0.1f, 0.3f, 0.1f, 0.3f, 0});
  for (const GlCall& call : gl.calls) {
    r.names.push_back(call.name);
    r.args.push_back(call.args);
  }
  r.buffers = gl.buffers;
  return r;
}

TEST(RetainedCalls, ACompactSceneDrawsWithTheCallsAndBytesOfItsRecordsAndKeepsNoCopy) {
  // A root with a child it lists twice and a grandchild, turned so that every face lights apart.
  MapDraft draft;
  draft.hdr[8] = 1;
  draft.lattices = {BlockDraft(2, 1, 2), BlockDraft(1, 2, 1), BlockDraft(1, 1, 1)};
  draft.lattices[0].rot[1] = 0.5f;
  draft.lattices[0].tlat = {2, 2};
  draft.lattices[1].pos[0] = 1;
  draft.lattices[1].rot[0] = 0.25f;
  draft.lattices[1].tlat = {3};
  LoadReport report;
  MapData records{}, compact{};
  LoadBytes(MapBytes(draft), records, report);
  LoadBytes(MapBytes(draft), compact, report);
  ASSERT_NE(records.root, nullptr);
  BuildMesh(records.root);
  // Buffers in the order made: root's corners and colours, the child's corners and colours, the
  // grandchild's, then the child's second instance and its grandchild's colours; from each on
  // the driver refuses them, and the instances from there are drawn from records.
  for (int fail = -1; fail <= 8; ++fail) {
    RetainedScene with_records, with_compact;
    const Recorded want = PrepareAndDraw(records, with_records, fail);
    ASSERT_TRUE(BuildMeshOn(compact.root, 1, nullptr, true));
    const Recorded got = PrepareAndDraw(compact, with_compact, fail);
    ASSERT_FALSE(want.names.empty());
    EXPECT_EQ(got.names, want.names) << fail;
    EXPECT_EQ(got.args, want.args) << fail;
    EXPECT_EQ(got.buffers, want.buffers) << fail;
    // Uploaded, a lattice keeps neither corners nor normals; one drawn immediately has records.
    // Of the compact copies only the normals the scene took over are held.
    EXPECT_EQ(CompactBytesHeld(), with_compact.normal_bytes) << fail;
    for (const LatticeLink* link = compact.lats; link != nullptr; link = link->next) {
      const Lattice* lat = link->data;
      EXPECT_EQ(lat->corners, nullptr) << fail;
      EXPECT_EQ(lat->normals, nullptr) << fail;
      if (fail < 0) {
        EXPECT_EQ(lat->tris, nullptr);
      }
    }
    ResetGl();
    ReleaseRetained(with_records);
    ReleaseRetained(with_compact);
    EXPECT_EQ(CompactBytesHeld(), 0);
  }
  ReleaseTriangles();
  FreeMap(records);
  FreeMap(compact);
}

TEST(RetainedCalls, ReleasingTheSceneLeavesNothingOfOneMapBeforeTheNext) {
  MapDraft first;
  first.hdr[8] = 1;
  first.lattices = {BlockDraft(2, 1, 1), BlockDraft(1, 1, 1)};
  first.lattices[0].tlat = {2, 2};
  MapDraft second;
  second.hdr[8] = 1;
  second.lattices = {BlockDraft(1, 2, 1)};
  ResetGl();
  RetainedScene scene;
  MapData map{};
  // Each map meshed into records, into compact copies, and into compact copies that a load again
  // drops before they are ever uploaded (the viewer's reload when the new scene cannot be drawn).
  struct Case {
    const MapDraft* draft;
    bool compact, prepared;
  };
  for (const Case& c : {Case{&first, false, true}, Case{&second, false, true},
                        Case{&first, true, true}, Case{&second, true, false}}) {
    LoadReport report;
    LoadBytes(MapBytes(*c.draft), map, report);
    ASSERT_NE(map.root, nullptr);
    ASSERT_TRUE(BuildMeshOn(map.root, 1, nullptr, c.compact));
    if (!c.prepared) {
      EXPECT_GT(CompactBytesHeld(), 0);
      ReleaseScene(scene, map);
      EXPECT_EQ(CompactBytesHeld(), 0);
      EXPECT_EQ(map.lats, nullptr);
      continue;
    }
    ASSERT_TRUE(PrepareRetained(scene, map));
    ASSERT_FALSE(gl.buffers.empty());
    gl.calls.clear();
    DrawRetained(&quiet_dc, scene, map, TransRot{});  // in the fake's view around the origin
    EXPECT_FALSE(CallsNamed("glDrawArrays").empty());
    // AddressSanitizer's leak check at exit finds any block or record left over.
    ReleaseScene(scene, map);
    EXPECT_EQ(CompactBytesHeld(), 0);
    EXPECT_TRUE(gl.buffers.empty());
    EXPECT_EQ(map.root, nullptr);
    EXPECT_EQ(map.lats, nullptr);
    EXPECT_TRUE(scene.instances.empty());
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
