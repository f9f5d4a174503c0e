// The retained path's OpenGL calls, through the recording stand-in: the walk it shares with
// DrawScene, the colours it uploads, and that it lights them again only when an instance turned.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/device_context.h"
#include "geom/mesh.h"
#include "map/writer.h"
#include "render/retained.h"
#include "render/walk.h"
#include "tests/support/maps.h"
#include "tests/render/fake_gl.h"
#include "tests/render/scene_fixture.h"

namespace {

// Gives each of `lats` in `mesh` what the mesher keeps of a list: its count, and bounds from -0.5
// to 0.5 on every axis.
void BoundAll(SceneMesh& mesh, std::initializer_list<Lattice*> lats) {
  mesh.records = true;
  for (Lattice* lat : lats) {
    LatticeMesh m;
    m.lat = lat;
    for (const Triangle* t = lat->tris; t != nullptr; t = t->next) ++m.ntris;
    for (int k = 0; k < 3; ++k) m.lo[k] = m.box_lo[k] = -0.5f, m.hi[k] = m.box_hi[k] = 0.5f;
    m.bounded = true;
    mesh.index.emplace(lat, static_cast<int32_t>(mesh.lats.size()));
    mesh.lats.push_back(m);
  }
}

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

// A root over twelve lattices of 40000 triangles each, every one turned its own way, with normals,
// colours and light terms that change from triangle to triangle: so much to light that a turning
// frame spreads it over threads.
struct Crowd : SceneStore {
  Lattice* root;
  Crowd() {
    root = Add();
    std::vector<Lattice*> kids;
    for (int k = 0; k < 12; ++k) {
      Lattice* lat = Add(static_cast<float>(k), 0, 0);
      lat->rot[0] = 0.1f * static_cast<float>(k);
      lat->rot[1] = 0.7f * static_cast<float>(k);
      for (int i = 0; i < 40000; ++i) {
        Triangle& t = Prepend(lat);
        const float a = 0.0137f * static_cast<float>(i), b = 0.0029f * static_cast<float>(i + k);
        t.n[0][0] = std::cos(a) * std::cos(b), t.n[0][1] = std::sin(b), t.n[0][2] = std::sin(a);
        t.color[0] = static_cast<float>(i % 256) / 255.0f;
        t.color[1] = static_cast<float>(k * 20) / 255.0f;
        t.color[2] = 0.5f;
        t.ambient = 0.1f + 0.001f * static_cast<float>(i % 300);
        t.diffuse = 0.9f - 0.002f * static_cast<float>(i % 200);
      }
      kids.push_back(lat);
    }
    Children(root, kids);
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

// The colour buffers mapped for lighting in the last frame: one per lit instance.
size_t ColourUploads() {
  return CallsNamed("glMapBuffer").size() + CallsNamed("glMapBufferRange").size();
}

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

  // The same matrix calls in the same order, with drawing calls in place of the triangles, then
  // one matrix pushed for the drawing and popped after it.
  const std::vector<std::string> drawing = {"glColor3fv", "glBegin", "glVertex3fv", "glEnd",
                                            "glGetString"};
  const std::vector<std::string> buffers = {
      "glBindBuffer", "glMapBuffer",  "glUnmapBuffer",        "glVertexPointer",
      "glColorPointer", "glDrawArrays", "glShadeModel",       "glEnableClientState",
      "glDisableClientState", "glLoadMatrixf"};
  std::vector<std::string> walked = Without(immediate, drawing);
  walked.insert(walked.end(), {"glPushMatrix", "glPopMatrix"});
  EXPECT_EQ(Without(CallNames(), buffers), walked);
  // Each instance with triangles is drawn under the matrix the walk read at it.
  std::vector<GlCall> reads;
  for (const GlCall& call : CallsNamed("glGetFloatv"))
    if (call.args[0] == GL_MODELVIEW_MATRIX) reads.push_back(call);
  ASSERT_EQ(reads.size(), scene.instances.size());
  std::vector<GlCall> loads = CallsNamed("glLoadMatrixf");
  size_t load = 0;
  for (size_t i = 0; i < scene.instances.size(); ++i) {
    if (scene.instances[i].corners == 0) continue;
    ASSERT_LT(load, loads.size());
    EXPECT_EQ(loads[load++].args, std::vector<double>(reads[i].args.begin() + 1, reads[i].args.end()))
        << "instance " << i;
  }
  EXPECT_EQ(load, loads.size());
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

  // The frame leaves the arrays off, nothing bound or mapped, and drew from no mapped buffer.
  EXPECT_EQ(CallsNamed("glEnableClientState").size(), CallsNamed("glDisableClientState").size());
  EXPECT_EQ(gl.bound, 0u);
  EXPECT_TRUE(gl.mapped.empty());
  EXPECT_FALSE(gl.drew_mapped);
  EXPECT_EQ(gl.modelview.size(), 1u);
  ReleaseRetained(scene);
  EXPECT_TRUE(gl.buffers.empty()) << "every buffer deleted";
}

TEST(RetainedCalls, LightsColoursAgainOnlyWhenTheCameraTurns) {
  Tree tree;
  MapData map{};
  map.root = tree.root;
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
  // From OpenGL 3.0 on the mapping lets the driver drop the old colours instead of waiting for
  // the frames still reading them.
  struct Version {
    const char* version;
    const char* map;
    std::vector<double> access;  // the first map call's arguments after the buffer: the root's
  };
  const double root_bytes = 2 * 3 * 3 * sizeof(float);  // two triangles' colours
  const Version versions[] = {
      {"1.5", "glMapBuffer", {GL_WRITE_ONLY}},
      {"3.0 Mesa", "glMapBufferRange",
       {0, root_bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT}},
  };
  for (const Version& v : versions) {
    ResetGl();
    gl.version = v.version;
    RetainedScene scene;
    ASSERT_TRUE(PrepareRetained(scene, map));
    for (const Step& step : steps) {
      gl.calls.clear();
      DrawRetained(&quiet_dc, scene, map, step.trot);
      EXPECT_EQ(CallsNamed(v.map).size(), step.uploads) << v.version << ": " << step.what;
      EXPECT_EQ(ColourUploads(), step.uploads) << v.version << ": " << step.what;
      EXPECT_EQ(CallsNamed("glUnmapBuffer").size(), step.uploads) << v.version << ": " << step.what;
      EXPECT_EQ(CallsNamed("glDrawArrays").size(), 4u) << v.version << ": " << step.what;
      EXPECT_FALSE(gl.drew_mapped) << v.version << ": " << step.what;
    }
    const std::vector<GlCall> maps = CallsNamed(v.map);
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(std::vector<double>(maps[0].args.begin() + 1, maps[0].args.end()), v.access)
        << v.version;
    ReleaseRetained(scene);
  }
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

TEST(RetainedCalls, AColourBufferNotMappedOrLostIsDrawnInImmediateModeAndLitInTheNextFrame) {
  Tree tree;
  MapData map{};
  map.root = tree.root;
  const TransRot trot{0, 0, 50, 0, 0, 0};
  ResetGl();
  DrawScene(&quiet_dc, map, trot);
  const std::vector<GlCall> colors = CallsNamed("glColor3fv");  // the root's two, kid, kid again
  ASSERT_EQ(colors.size(), 4u);
  // Maps and unmaps go root, kid, kid again: each case fails kid's first instance.
  struct Case {
    const char* what;
    int fail_map;
    int lose_unmap;
  };
  const Case cases[] = {{"the driver maps nothing", 1, -1},
                        {"the colours are lost while mapped", -1, 1}};
  for (const Case& c : cases) {
    ResetGl();
    gl.fail_map = c.fail_map;
    gl.lose_unmap = c.lose_unmap;
    RetainedScene scene;
    ASSERT_TRUE(PrepareRetained(scene, map));
    gl.calls.clear();
    DrawRetained(&quiet_dc, scene, map, trot);
    const std::vector<GlCall> drawn = CallsNamed("glColor3fv");
    ASSERT_EQ(drawn.size(), 1u) << c.what;
    EXPECT_EQ(drawn[0].args, colors[2].args) << c.what;
    EXPECT_EQ(CallsNamed("glDrawArrays").size(), 3u) << c.what;
    EXPECT_TRUE(gl.mapped.empty()) << c.what;
    // The same camera again: kid's colours are lit now, and everything is drawn from buffers.
    gl.calls.clear();
    DrawRetained(&quiet_dc, scene, map, trot);
    EXPECT_EQ(ColourUploads(), 1u) << c.what;
    EXPECT_TRUE(CallsNamed("glColor3fv").empty()) << c.what;
    EXPECT_EQ(CallsNamed("glDrawArrays").size(), 4u) << c.what;
    const std::vector<uint8_t>& bytes = gl.buffers[scene.instances[1].colors];
    ASSERT_EQ(bytes.size(), 3 * 3 * sizeof(float)) << c.what;
    for (int corner = 0; corner < 3; ++corner) {
      float rgb[3];
      std::memcpy(rgb, bytes.data() + corner * sizeof rgb, sizeof rgb);
      EXPECT_EQ((std::vector<double>{rgb[0], rgb[1], rgb[2]}), colors[2].args) << c.what;
    }
    EXPECT_FALSE(gl.drew_mapped) << c.what;
    ReleaseRetained(scene);
  }
}

TEST(RetainedCalls, SeveralThreadsLightExactlyTheColoursOfOne) {
  Crowd crowd;
  MapData map{};
  map.root = crowd.root;
  const TransRot turns[] = {{0, 0, 50, 0, 0, 0}, {0, 0, 50, 0.1f, 0.3f, 0}, {2, 1, 40, -0.4f, 2.0f, 0}};
  std::vector<uint8_t> one;  // every colour buffer after each turn, lit on one thread
  for (int32_t threads : {1, 2, 15}) {
    ResetGl();
    RetainedScene scene;
    ASSERT_TRUE(PrepareRetained(scene, map));
    scene.threads = threads;
    std::vector<uint8_t> colors;
    for (const TransRot& trot : turns) {
      gl.calls.clear();
      DrawRetained(&quiet_dc, scene, map, trot);
      EXPECT_EQ(ColourUploads(), 12u) << threads;
      EXPECT_EQ(CallsNamed("glDrawArrays").size(), 24u) << threads;
      EXPECT_TRUE(gl.mapped.empty()) << threads;
      EXPECT_FALSE(gl.drew_mapped) << threads;
      for (const RetainedInstance& in : scene.instances) {
        const std::vector<uint8_t>& bytes = gl.buffers[in.colors];
        colors.insert(colors.end(), bytes.begin(), bytes.end());
      }
    }
    if (threads == 1) one = colors;
    else EXPECT_TRUE(colors == one) << threads << " threads";
    ReleaseRetained(scene);
  }
}

TEST(RetainedCalls, ATreeThatLeftTheRecordedOrderIsDrawnOnInImmediateModeFromWhereItLeft) {
  Tree tree, other;
  MapData map{};
  map.root = tree.root;
  const TransRot trot{0, 0, 50, 0, 0, 0};
  ResetGl();
  RetainedScene scene;
  ASSERT_TRUE(PrepareRetained(scene, map));
  MapData another{};
  another.root = other.root;
  struct Case {
    const char* what;
    const MapData* map;
    size_t arrays;  // glDrawArrays calls of the instances that still match
  };
  const Case cases[] = {{"another tree", &another, 0}, {"the root's first child gone", &map, 2}};
  for (const Case& c : cases) {
    if (c.map == &map) tree.root->child[0] = nullptr;
    gl.calls.clear();
    DrawScene(&quiet_dc, *c.map, trot);
    const std::vector<GlCall> colors = CallsNamed("glColor3fv");
    gl.calls.clear();
    DrawRetained(&quiet_dc, scene, *c.map, trot);
    const std::vector<GlCall> drawn = CallsNamed("glColor3fv");
    EXPECT_EQ(CallsNamed("glDrawArrays").size(), c.arrays) << c.what;
    // What the arrays drew is the root's two triangles; the rest went the immediate way.
    ASSERT_EQ(drawn.size() + (c.arrays == 0 ? 0 : 2), colors.size()) << c.what;
    for (size_t i = 0; i < drawn.size(); ++i)
      EXPECT_EQ(drawn[i].args, colors[colors.size() - drawn.size() + i].args) << c.what;
    EXPECT_EQ(gl.modelview.size(), 1u) << c.what;
    EXPECT_EQ(gl.bound, 0u) << c.what;
  }
  ReleaseRetained(scene);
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
    SceneMesh mesh;
    BoundAll(mesh, {lat});
    MapData map{};
    map.root = lat;
    for (bool cull : {true, false}) {
      RenderOptions options;
      options.culling = cull;
      ResetGl();
      RetainedScene scene;
      ASSERT_TRUE(PrepareRetained(scene, map, &mesh));
      gl.calls.clear();
      DrawScene(&quiet_dc, map, TransRot{}, &mesh, &options);
      const size_t drawn = c.drawn || !cull ? 1u : 0u;
      EXPECT_EQ(CallsNamed("glBegin").size(), drawn) << c.pos[0] << c.pos[1] << c.pos[2] << cull;
      gl.calls.clear();
      DrawRetained(&quiet_dc, scene, map, TransRot{}, &options);
      EXPECT_EQ(CallsNamed("glDrawArrays").size(), drawn) << c.pos[0] << c.pos[1] << c.pos[2];
      ReleaseRetained(scene);
    }
  }
}

// The calls of a frame that draw, leaving out those that make and fill buffers.
std::vector<GlCall> DrawingCalls() {
  std::vector<GlCall> out;
  for (const GlCall& call : gl.calls) {
    if (call.name != "glGenBuffers" && call.name != "glBufferData" &&
        call.name != "glBufferSubData" && call.name != "glBindBuffer" &&
        call.name != "glDeleteBuffers")
      out.push_back(call);
  }
  return out;
}

bool SameCalls(const std::vector<GlCall>& a, const std::vector<GlCall>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].args != b[i].args) return false;
  return true;
}

TEST(RetainedCalls, ADeferredInstanceIsMadeByTheFrameThatFirstSeesItAndDrawnAsIfMadeAtFirst) {
  // A root in the fake's view from the origin, over a child wholly beyond x = 1 from there; from
  // x = 1 both are in view. Buffers are asked for in the order root's corners, root's colours,
  // kid's corners, kid's colours, whether made while preparing or by the frames.
  SceneStore store;
  Lattice* root = store.Add();
  Lattice* kid = store.Add(2, 0, 0);
  kid->rot[1] = 0.3f;
  for (Lattice* lat : {root, kid}) {
    Triangle& t = store.Prepend(lat);
    const float v[3][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}};
    std::memcpy(t.v, v, sizeof v);
    for (int i = 0; i < 3; ++i) t.n[i][2] = 1;
    t.color[0] = 0.8f, t.color[1] = t.color[2] = 0.6f;
    t.ambient = 0.2f;
    t.diffuse = 0.8f;
  }
  store.Children(root, {kid});
  SceneMesh mesh;
  BoundAll(mesh, {root, kid});
  MapData map{};
  map.root = root;
  const TransRot first{}, second{1, 0, 0, 0, 0, 0};
  struct Case {
    int fail;                 // the first glBufferData that fails
    size_t made_first;        // glBufferData calls by the first frame
    size_t immediate_second;  // triangles drawn in immediate mode in the second frame
  };
  const Case cases[] = {{-1, 2, 0}, {0, 1, 2}, {1, 2, 2}, {2, 2, 1}, {3, 2, 1}};
  for (const Case& c : cases) {
    // As prepared with every buffer made at once.
    ResetGl();
    gl.fail_buffer_data = c.fail;
    RetainedScene eager;
    ASSERT_TRUE(PrepareRetained(eager, map, &mesh));
    gl.calls.clear();
    DrawRetained(&quiet_dc, eager, map, first);
    const std::vector<GlCall> want_first = DrawingCalls();
    gl.calls.clear();
    DrawRetained(&quiet_dc, eager, map, second);
    const std::vector<GlCall> want_second = DrawingCalls();
    const std::map<unsigned, std::vector<uint8_t>> want_buffers = gl.buffers;
    ReleaseRetained(eager);

    ResetGl();
    gl.fail_buffer_data = c.fail;
    RetainedScene scene;
    ASSERT_TRUE(PrepareRetained(scene, map, &mesh, nullptr, nullptr, 0, true)) << c.fail;
    EXPECT_TRUE(CallsNamed("glBufferData").empty()) << c.fail;
    gl.calls.clear();
    DrawRetained(&quiet_dc, scene, map, first);
    EXPECT_EQ(CallsNamed("glBufferData").size(), c.made_first) << c.fail;
    EXPECT_TRUE(SameCalls(DrawingCalls(), want_first)) << c.fail;
    gl.calls.clear();
    DrawRetained(&quiet_dc, scene, map, second);
    EXPECT_EQ(CallsNamed("glBegin").size(), c.immediate_second) << c.fail;
    EXPECT_TRUE(SameCalls(DrawingCalls(), want_second)) << c.fail;
    EXPECT_EQ(gl.buffers, want_buffers) << c.fail;
    EXPECT_EQ(scene.deferred, 0) << c.fail;
    // Nothing is left to make, and nothing is made twice.
    gl.calls.clear();
    UploadRest(scene);
    EXPECT_TRUE(gl.calls.empty()) << c.fail;
    ReleaseRetained(scene);
    EXPECT_TRUE(gl.buffers.empty()) << c.fail;
  }
}

TEST(RetainedCalls, UploadRestMakesWhatNoFrameSawAsPreparingWouldHave) {
  Tree tree;
  MapData map{};
  map.root = tree.root;
  for (int fail : {-1, 1, 3, 4}) {
    ResetGl();
    gl.fail_buffer_data = fail;
    RetainedScene eager;
    ASSERT_TRUE(PrepareRetained(eager, map));
    const std::vector<std::string> want = CallNames();
    const std::map<unsigned, std::vector<uint8_t>> want_buffers = gl.buffers;
    // All but the room kept for buffer names, which a frame making buffers does not grow.
    const int64_t want_bytes =
        eager.bytes - static_cast<int64_t>(eager.buffers.capacity() * sizeof(GLuint));
    ReleaseRetained(eager);
    ResetGl();
    gl.fail_buffer_data = fail;
    RetainedScene scene;
    ASSERT_TRUE(PrepareRetained(scene, map, nullptr, nullptr, nullptr, 0, true));
    UploadRest(scene);
    EXPECT_EQ(Without(CallNames(), {"glGetError", "glBindBuffer"}),
              Without(want, {"glGetError", "glBindBuffer"}))
        << fail;
    EXPECT_EQ(gl.buffers, want_buffers) << fail;
    EXPECT_EQ(scene.bytes - static_cast<int64_t>(scene.buffers.capacity() * sizeof(GLuint)),
              want_bytes)
        << fail;
    ReleaseRetained(scene);
  }
}

// Every call with its arguments, and every buffer's bytes, of preparing `map` with the driver
// refusing buffers from `fail` on, then drawing a frame, turning, and drawing another.
struct Recorded {
  std::vector<std::string> names;
  std::vector<std::vector<double>> args;
  std::map<unsigned, std::vector<uint8_t>> buffers;
};

Recorded PrepareAndDraw(MapData& map, SceneMesh& mesh, RetainedScene& scene, int fail) {
  ResetGl();
  gl.fail_buffer_data = fail;
  Recorded r;
  if (!PrepareRetained(scene, map, &mesh, &mesh)) return r;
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
  SceneMesh lists;
  BuildMesh(records.root, lists);
  // Buffers in the order made: root's corners and colours, the child's corners and colours, the
  // grandchild's, then the child's second instance and its grandchild's colours; from each on
  // the driver refuses them, and the instances from there are drawn from records.
  for (int fail = -1; fail <= 8; ++fail) {
    RetainedScene with_records, with_compact;
    const Recorded want = PrepareAndDraw(records, lists, with_records, fail);
    SceneMesh copies;
    ASSERT_TRUE(BuildSceneMesh(copies, compact.root, 1));
    const Recorded got = PrepareAndDraw(compact, copies, with_compact, fail);
    ASSERT_FALSE(want.names.empty());
    EXPECT_EQ(got.names, want.names) << fail;
    EXPECT_EQ(got.args, want.args) << fail;
    EXPECT_EQ(got.buffers, want.buffers) << fail;
    // Uploaded, a lattice's corners are dropped from the scene mesh and only its normals and
    // plane offsets are held; one not uploaded keeps its corners, and the scene has records for it. No lattice has a
    // list.
    int64_t held = 0;
    for (const LatticeMesh& m : copies.lats) {
      EXPECT_NE(m.normals, nullptr) << fail;
      held += m.ntris * static_cast<int64_t>(kCompactNormal);
      held += m.ntris * static_cast<int64_t>(m.corners != nullptr ? kCompactCorner : kCompactOffset);
      if (fail < 0) {
        EXPECT_EQ(m.corners, nullptr);
      }
      EXPECT_EQ(m.lat->tris, nullptr) << fail;
    }
    EXPECT_EQ(CompactBytesHeld(copies), held) << fail;
    ResetGl();
    ReleaseRetained(with_records);
    ReleaseRetained(with_compact);
    ReleaseSceneMesh(copies);
    EXPECT_EQ(CompactBytesHeld(copies), 0);
  }
  ReleaseSceneMesh(lists);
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
    SceneMesh mesh;
    ASSERT_TRUE(BuildSceneMesh(mesh, map.root, 1, nullptr, !c.compact));
    EXPECT_EQ(CompactBytesHeld(mesh) > 0, c.compact);
    if (c.prepared) {
      ASSERT_TRUE(PrepareRetained(scene, map, &mesh, &mesh));
      ASSERT_FALSE(gl.buffers.empty());
      gl.calls.clear();
      DrawRetained(&quiet_dc, scene, map, TransRot{});  // in the fake's view around the origin
      EXPECT_FALSE(CallsNamed("glDrawArrays").empty());
    }
    // AddressSanitizer's leak check at exit finds any block or record left over.
    ReleaseRetained(scene);
    ReleaseSceneMesh(mesh);
    FreeMap(map);
    EXPECT_EQ(CompactBytesHeld(mesh), 0);
    EXPECT_TRUE(mesh.lats.empty());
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

// Under an address-space limit the driver is given the frame's triangles in batches of at most
// 65536 (196608 corners), and never holds more than two batches not yet drawn: with sync objects
// each flushed batch is followed by a wait for the one before it, without them by glFinish. The
// frame gives every corner of the scene, and leaves no fence behind. Run in a process
// of its own (whether the queue is bounded is read once a process); 0, or says what failed.
int DrawCrowdUnderALimit(const char* version) {
  constexpr int64_t kBatch = 3 * 65536 + 3;  // and a batch's flat first triangle
  const bool syncs = std::string(version) == "3.2";
  auto fail = [](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return 1;
  };
  const TransRot trot{0, 0, 50, 0.1f, 0.3f, 0};
  auto frame = [&trot](RetainedScene& scene, const MapData& map) {
    gl.calls.clear();
    DrawRetained(&quiet_dc, scene, map, trot);
    int64_t corners = 0;
    for (const GlCall& c : CallsNamed("glDrawArrays")) corners += int64_t(c.args[2]);
    return corners;
  };
  const rlimit limit{rlim_t{1} << 46, RLIM_INFINITY};  // beyond any sanitizer's shadow
  if (setrlimit(RLIMIT_AS, &limit) != 0) return fail("no limit set");
  Crowd crowd;
  MapData map{};
  map.root = crowd.root;
  ResetGl();
  gl.version = version;
  RetainedScene scene;
  if (!PrepareRetained(scene, map)) return fail("not prepared");
  int64_t all = 0;  // what the frame draws, as it does without a limit
  for (const RetainedInstance& in : scene.instances) all += in.corners;
  if (all != 3 * 12 * 40000) return fail("not every instance recorded");
  if (frame(scene, map) != all) return fail("other corners drawn under the limit");
  std::map<double, int64_t> flushed;  // corners of each batch flushed and not known drawn, by fence
  std::map<double, bool> live;        // fences not deleted
  int64_t giving = 0, batches = 0;
  for (const GlCall& c : gl.calls) {
    if (c.name == "glDrawArrays") {
      giving += int64_t(c.args[2]);
      if (giving > kBatch) return fail("a batch of more than 65536 triangles");
      int64_t held = giving;
      for (const auto& batch : flushed) held += batch.second;
      if (held > 2 * kBatch) return fail("more than two batches held");
    } else if (c.name == "glFenceSync") {
      flushed[c.args[0]] = giving;
      live[c.args[0]] = true;
      giving = 0;
      ++batches;
    } else if (c.name == "glClientWaitSync") {
      flushed.erase(flushed.begin(), flushed.upper_bound(c.args[0]));
    } else if (c.name == "glDeleteSync") {
      live.erase(c.args[0]);
    } else if (c.name == "glFinish") {
      if (!syncs) ++batches;
      flushed.clear();
      giving = 0;
    }
  }
  if (batches < all / kBatch) return fail("too few batches");
  if (!live.empty()) return fail("a fence left behind");
  if (!syncs && !CallsNamed("glFenceSync").empty()) return fail("a fence without sync objects");
  ReleaseRetained(scene);
  return 0;
}

TEST(RetainedCalls, RangesTakeTriangleNumbersInOrderOrLeaveThemOut) {
  // Runs of four triangles in blocks 0, 1, 0, 2; block 0 drawn.
  LatticeMesh m;
  m.runs = {{0, 4, 0}, {4, 4, 1}, {8, 4, 0}, {12, 4, 2}};
  const uint8_t drawn[3] = {1, 0, 0}, none[3] = {0, 0, 0};
  using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    const uint8_t* mask;
    bool first_too;
    std::vector<uint32_t> extras;
    bool minus;
    Ranges want;
  };
  const Case cases[] = {
      {drawn, true, {5, 13}, false, {{0, 4}, {5, 1}, {8, 4}, {13, 1}}},
      {drawn, true, {4, 12, 15}, false, {{0, 5}, {8, 5}, {15, 1}}},  // joined where they touch
      {drawn, true, {2, 9}, false, {{0, 4}, {8, 4}}},                // in a drawn run already
      {none, true, {0, 1, 9}, false, {{0, 2}, {9, 1}}},              // the first triangle once
      {none, false, {3}, false, {{3, 1}}},
      {drawn, true, {}, false, {{0, 4}, {8, 4}}},
      {drawn, false, {2, 3, 8, 11}, true, {{0, 2}, {9, 2}}},  // drawn blocks less the extras
      {drawn, false, {0, 13}, true, {{1, 3}, {8, 4}}},
  };
  for (const Case& c : cases) {
    Ranges got;
    ForRangesWith(m, c.mask, 1, c.first_too, c.extras, c.minus,
                  [&](uint32_t first, uint32_t count) { got.emplace_back(first, count); });
    EXPECT_EQ(got, c.want) << c.extras.size() << " extras, minus " << c.minus;
  }
}

// The triangles the colour pass of the recorded calls draws (from its colour array), in order.
std::vector<uint32_t> ColourPassTriangles() {
  std::vector<uint32_t> drawn;
  bool colour = false;
  for (const GlCall& call : gl.calls) {
    if (call.name == "glColorPointer") colour = true;
    if (call.name == "glVertexPointer") colour = false;
    if (!colour) continue;
    std::vector<std::pair<double, double>> ranges;
    if (call.name == "glDrawArrays") ranges.emplace_back(call.args[1], call.args[2]);
    if (call.name == "glMultiDrawArrays")
      for (size_t i = 2; i + 1 < call.args.size(); i += 2) ranges.emplace_back(call.args[i], call.args[i + 1]);
    for (const auto& [first, count] : ranges)
      for (uint32_t t = static_cast<uint32_t>(first) / 3; t < (first + count) / 3; ++t) drawn.push_back(t);
    if (call.name == "glDrawElements") {
      // Whole triangles, each by its three corners in order.
      EXPECT_EQ(call.args[2], double(GL_UNSIGNED_INT));
      EXPECT_EQ(static_cast<size_t>(call.args[1]) % 3, 0u);
      for (size_t i = 3; i + 2 < call.args.size(); i += 3) {
        EXPECT_EQ(static_cast<uint32_t>(call.args[i]) % 3, 0u);
        EXPECT_EQ(call.args[i + 1], call.args[i] + 1);
        EXPECT_EQ(call.args[i + 2], call.args[i] + 2);
        drawn.push_back(static_cast<uint32_t>(call.args[i]) / 3);
      }
    }
  }
  return drawn;
}

// Checks that `drawn` runs in the lattice's order from its first triangle, and that every block
// of `m` is drawn whole or exactly its triangles `edge_on`; some blocks so, and some not at all.
void ExpectWholeOrEdgeOn(const LatticeMesh& m, const std::vector<uint32_t>& drawn,
                         const std::vector<bool>& edge_on) {
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn[0], 0u);
  EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end()) &&
              std::adjacent_find(drawn.begin(), drawn.end()) == drawn.end());
  std::vector<uint32_t> block_of(static_cast<size_t>(m.ntris));
  for (const MeshRun& run : m.runs)
    for (uint32_t t = run.first; t < run.first + run.count; ++t) block_of[t] = run.block;
  std::vector<int64_t> got(m.blocks.size(), 0), seen(m.blocks.size(), 0), whole(m.blocks.size(), 0);
  std::vector<bool> is_drawn(static_cast<size_t>(m.ntris), false);
  for (uint32_t t : drawn) is_drawn[t] = true;
  for (uint32_t t = 1; t < m.ntris; ++t) {
    got[block_of[t]] += is_drawn[t];
    whole[block_of[t]] += 1;
  }
  int partly = 0, left_out = 0;
  for (size_t b = 0; b < m.blocks.size(); ++b) {
    if (got[b] == whole[b]) continue;
    for (uint32_t t = 1; t < m.ntris; ++t)
      if (block_of[t] == b) {
        EXPECT_EQ(is_drawn[t], edge_on[t]) << "block " << b << ", triangle " << t;
      }
    for (uint32_t t = 1; t < m.ntris; ++t) seen[b] += block_of[t] == b && edge_on[t];
    (seen[b] > 0 ? partly : left_out) += 1;
  }
  EXPECT_GT(partly, 0);
  EXPECT_GT(left_out, 0);
}

// Meshes `lat` alone into compact copies cut into blocks and draws it from `camera` under
// `projection`, every box found hidden (the fake's queries pass no sample), then checks the colour
// pass with ExpectWholeOrEdgeOn, `edge_on` telling which triangles of the mesh are seen edge-on.
void ExpectHiddenBlocksDrawnByTheirEdgeOn(const LatticeDraft& lat, const std::array<float, 16>& projection,
                                          const TransRot& camera,
                                          const std::function<bool(const LatticeMesh&, uint32_t)>& edge_on) {
  MapDraft draft;
  draft.hdr[8] = 1;
  draft.lattices = {lat};
  LoadReport report;
  MapData map{};
  LoadBytes(MapBytes(draft), map, report);
  ASSERT_NE(map.root, nullptr);
  SceneMesh copies;
  ASSERT_TRUE(BuildSceneMesh(copies, map.root, 1));
  const LatticeMesh& m = *MeshOf(copies, map.root);
  ASSERT_GT(m.blocks.size(), 16u);
  std::vector<bool> seen(static_cast<size_t>(m.ntris));
  for (uint32_t t = 0; t < m.ntris; ++t) seen[t] = edge_on(m, t);

  ResetGl();
  gl.projection = projection;
  gl.viewport = {0, 0, 2560, 1920};  // so wide that no other plane passes near enough
  gl.samples = 0;
  RetainedScene scene;
  ASSERT_TRUE(PrepareRetained(scene, map, &copies));
  RenderOptions options;
  options.occlusion_from = 0;
  gl.calls.clear();
  DrawRetained(&quiet_dc, scene, map, camera, &options);
  ExpectWholeOrEdgeOn(m, ColourPassTriangles(), seen);
  ReleaseRetained(scene);
  ReleaseSceneMesh(copies);
  FreeMap(map);
}

TEST(RetainedCalls, ABlockLeftOutDrawsExactlyItsTrianglesSeenEdgeOnInTheLatticesOrder) {
  // Pillars one cell wide every second cell of a lattice cut into blocks (80 x 2 x 80 cells round
  // its position), seen from a camera that stands in the plane of a row of their faces (x = 1), a
  // cell from every other plane. With every box found hidden, the nearest blocks are drawn whole
  // as occluders and the others are left out but for their faces in that plane.
  LatticeDraft pillars = BlockDraft(80, 2, 80, 0);
  for (int k = 0; k < 80; ++k)
    for (int i = 0; i < 80; ++i)
      for (int j = 0; j < 2; ++j) pillars.cell[static_cast<size_t>((k * 80 + i) * 2 + j)] = i % 2 == 0 && k % 2 == 0;
  const float eye[3] = {1, 0, 45.5f};
  const float f = 1.7320508f, zn = 0.1f, zf = 1000;  // 60 degrees up and down, 4:3
  const std::array<float, 16> perspective = {f * 0.75f, 0, 0, 0, 0, f, 0, 0, 0, 0, (zf + zn) / (zn - zf), -1,
                                             0, 0, 2 * zf * zn / (zn - zf), 0};
  // Whether the triangle's plane holds the camera.
  ExpectHiddenBlocksDrawnByTheirEdgeOn(pillars, perspective, TransRot{eye[0], eye[1], eye[2], 0, 0, 0},
                                       [&eye](const LatticeMesh& m, uint32_t t) {
                                         const float* n = m.normals + 3 * t;
                                         const float* v = m.corners + 9 * t;
                                         double dist = 0;
                                         for (int k = 0; k < 3; ++k) dist += double{n[k]} * (eye[k] - v[k]);
                                         return std::fabs(dist) < 1e-4;
                                       });
}

TEST(RetainedCalls, InAnOrthographicViewTheTrianglesAlongTheViewAreTheOnesSeenEdgeOn) {
  // A slab of 160 x 1 x 160 cells cut into blocks, looked down on in an orthographic view: its side
  // faces, far from the camera but along the parallel rays, are the ones seen edge-on. With every
  // box found hidden, the blocks at its rim are left out but for their sides, the inner ones whole.
  LatticeDraft slab = BlockDraft(160, 1, 160, 0);
  slab.cell.assign(slab.cell.size(), 1);
  const float half = 100, zn = 0.1f, zf = 1000;  // 200 units high, 4:3
  const std::array<float, 16> ortho = {1 / (half * 4 / 3), 0, 0, 0, 0, 1 / half, 0, 0, 0, 0, -2 / (zf - zn), 0,
                                       0, 0, -(zf + zn) / (zf - zn), 1};
  ExpectHiddenBlocksDrawnByTheirEdgeOn(slab, ortho, TransRot{0, 50, 0, 1.5707964f, 0, 0},
                                       [](const LatticeMesh& m, uint32_t t) {
                                         return std::fabs(m.normals[3 * t + 1]) < 1e-3;
                                       });
}

TEST(RetainedCalls, UnderALimitTheDriverHoldsAtMostTwoBatchesOfTrianglesNotYetDrawn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* version : {"3.2", "1.5"})
    EXPECT_EXIT(std::exit(DrawCrowdUnderALimit(version)), testing::ExitedWithCode(0), "")
        << "OpenGL " << version;
}

}  // namespace

