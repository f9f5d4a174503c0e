// The viewer's orbit, speed, views, kept pick and notices: plain functions, no display.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/controls.h"
#include "app/input.h"
#include "geom/mesh.h"
#include "map/writer.h"
#include "render/bounds.h"
#include "render/camera.h"
#include "render/orbit.h"
#include "tests/support/maps.h"

namespace {

// Window messages made by hand drive the viewer's controls against a small scene built in memory,
// and the tests compare the camera, the pivot, the notices and the pick that result. A frame takes
// its messages into the input state, settles the camera mode from them, moves the camera and then
// carries out the requested actions, all on state that one test's viewer keeps from frame to
// frame. The notice and kept-pick tests skip that path and call their functions directly, with
// times and ids given by the test.
MSG Message(UINT message, WPARAM wParam, LPARAM lParam = 0) {
  MSG msg{};
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  return msg;
}
MSG KeyDown(int vk) { return Message(WM_KEYDOWN, static_cast<WPARAM>(vk)); }
MSG KeyUp(int vk) { return Message(WM_KEYUP, static_cast<WPARAM>(vk)); }
MSG Mouse(UINT message, int x, int y) { return Message(message, 0, MAKELPARAM(x, y)); }

// A 3 x 2 x 3 block of 4-unit cells with a child block above it, loaded and meshed into compact
// copies, as the viewer meshes what it draws from buffers.
struct TestScene {
  MapData map{};
  SceneMesh mesh;
  // The mesh is built from the records that LoadBytes put into `map`, so loading has to come
  // first.
  TestScene() {
    MapDraft draft;
    draft.hdr[8] = 1;
    LatticeDraft root = BlockDraft(3, 2, 3);
    root.scale[0] = root.scale[1] = root.scale[2] = 4;
    root.tlat = {2};
    LatticeDraft top = BlockDraft(1, 1, 1);
    top.pos[1] = 10;
    draft.lattices = {root, top};
    LoadReport report;
    LoadBytes(MapBytes(draft), map, report);
    BuildSceneMesh(mesh, map.root, 1, nullptr, false);
  }
  // The scene owns its map: lattice pointers taken from it, such as those in a PickHit's path, are
  // good only while the scene lives.
  ~TestScene() { FreeMap(map); }
};

// One viewer without a window: input, controls, camera, scene and pick persist between calls of
// Frame, so a key left down in one frame is still held in the next.
struct Viewer {
  ViewerInput in;
  ViewerControls controls;
  TransRot trot{0, 0, 50, 0, 0, 0};
  TestScene scene;
  PickHit picked;
  Viewer() { std::memset(&in, 0, sizeof in); }
  // Made afresh for each use, but it points at `picked` and the mesh, so a test that assigns
  // `picked` changes what the next frame sees.
  ControlScene Seen() const { return ControlScene{scene.map.root, &picked, 640, 480, &scene.mesh}; }
  // Takes the messages, acts on what they asked, and makes one camera step.
  void Frame(std::initializer_list<MSG> msgs) {
    for (const MSG& m : msgs) TakeInput(in, m);
    // The mode is settled after the messages are in and before the camera moves, so a button
    // pressed in this frame already decides how its drag is applied.
    const CameraMode mode = ModeFor(controls, in, Seen(), trot);
    ApplyInput(in, trot, 1, 640, &mode);
    ActControls(controls, in.actions, in.opposite, Seen(), trot, 0);
    // Without this the next frame would carry out the same actions again; a switch such as O would
    // flip back.
    in.actions = 0;
  }
};

// Where `p` appears: its eye coordinates.
void Eye(const TransRot& t, const double p[3], double eye[3]) {
  // Projects the offset from the camera onto its right, up and forward axes. With the starting
  // camera at z = 50 looking along -z, the origin gets eye[2] = 50; a point behind the camera gets
  // a negative value.
  double r[3], u[3], f[3];
  CameraAxes(t, r, u, f);
  const double d[3] = {p[0] - t.x, p[1] - t.y, p[2] - t.z};
  eye[0] = r[0] * d[0] + r[1] * d[1] + r[2] * d[2];
  eye[1] = u[0] * d[0] + u[1] * d[1] + u[2] * d[2];
  eye[2] = f[0] * d[0] + f[1] * d[1] + f[2] * d[2];
}

TEST(Orbit, ALeftDragTurnsRoundThePointUnderTheCursorWhichKeepsItsPlace) {
  Viewer v;
  v.Frame({KeyDown('O'), KeyUp('O')});
  ASSERT_TRUE(v.controls.orbit);
  // The drag begins on the block, a little off the middle of the window.
  v.Frame({Mouse(WM_LBUTTONDOWN, 350, 250)});
  // Picks again with the starting camera written out: pressing the button alone moves nothing, so
  // the pivot has to be exactly this point.
  const PickHit under = PickAt(v.scene.map.root, TransRot{0, 0, 50, 0, 0, 0}, 350, 250, 640, 480, &v.scene.mesh);
  ASSERT_FALSE(under.path.empty());
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(v.controls.pivot[i], under.point[i]);
  double before[3];
  Eye(v.trot, v.controls.pivot, before);
  // Across the window and down, in several frames, far enough to meet the pitch clamp.
  for (int step = 1; step <= 20; ++step) {
    // Ends at (850, 1050), outside the 640 x 480 window. At the plain drag's rate of 1.5708 per
    // 640 pixels, 800 pixels down would pitch about 1.96, beyond the clamp, so the later steps
    // check that the pivot also holds while the pitch is stopped.
    v.Frame({Mouse(WM_MOUSEMOVE, 350 + 25 * step, 250 + 40 * step)});
    double now[3];
    Eye(v.trot, v.controls.pivot, now);
    // All three eye coordinates must hold: the first two with the depth fix the place on the
    // screen, the third keeps the orbit's radius.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(now[i], before[i], 1e-3) << "step " << step << " axis " << i;
  }
  EXPECT_GT(v.trot.rx, 1.5f) << "looking down at the clamp";
  EXPECT_GT(v.trot.y, 30.0f) << "gone round and above";
  v.Frame({Mouse(WM_LBUTTONUP, 850, 1050)});
  EXPECT_EQ(v.in.actions & kActPick, 0u) << "a drag picks nothing";
}

TEST(Orbit, WithNothingUnderTheCursorThePivotIsThePickThenTheScenesCentre) {
  Viewer v;
  v.Frame({KeyDown('O')});
  const WorldBox box = SceneBounds(v.scene.map.root, &v.scene.mesh);
  // One bound is widened to double before the sum, so the centre is not rounded to float on the
  // way.
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(v.controls.pivot[i], (double{box.lo[i]} + box.hi[i]) / 2);
  // Set by hand in place of a click. The press in the corner then finds nothing under it and has
  // to fall back on this point instead of the centre.
  v.picked = PickAt(v.scene.map.root, v.trot, 320, 240, 640, 480, &v.scene.mesh);
  ASSERT_FALSE(v.picked.path.empty());
  v.Frame({Mouse(WM_RBUTTONDOWN, 5, 5)});  // empty space in the corner
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(v.controls.pivot[i], v.picked.point[i]);
  // A right drag pans: the pivot moves with the hand, across the view only.
  double before[3], after[3];
  Eye(v.trot, v.controls.pivot, before);
  v.Frame({Mouse(WM_MOUSEMOVE, 45, 5), Mouse(WM_RBUTTONUP, 45, 5)});
  Eye(v.trot, v.controls.pivot, after);
  // The pivot shows further right after a pull of 40 pixels to the right, while its height and
  // depth in the view stay as they were.
  EXPECT_GT(after[0], before[0]);
  EXPECT_NEAR(after[1], before[1], 1e-4);
  EXPECT_NEAR(after[2], before[2], 1e-4);
  // The wheel moves by a share of the distance to the pivot, never past it.
  for (int notch = 0; notch < 50; ++notch)
    v.Frame({Message(WM_MOUSEWHEEL, static_cast<WPARAM>(WHEEL_DELTA) << 16)});
  Eye(v.trot, v.controls.pivot, after);
  EXPECT_GT(after[2], 0.0);
  // Fifty notches that each take a share s leave (1 - s)^50 of the distance, so this holds only
  // when s is above roughly 9%; a positive depth shows that the pivot was not passed.
  EXPECT_LT(after[2], 0.01 * before[2]);
}

TEST(Speed, PlusDoublesAndMinusHalvesEveryStep) {
  struct Case {
    const char* what;
    std::vector<int> keys;  // pressed and released before E is held for a frame
    double step;
  } const cases[] = {
      {"as it was", {}, 1},
      {"+ on the main row", {VK_OEM_PLUS}, 2},
      {"+ on the keypad, twice", {VK_ADD, VK_ADD}, 4},
      {"- on the main row", {VK_OEM_MINUS}, 0.5},
      {"+ then - on the keypad", {VK_ADD, VK_SUBTRACT}, 1},
  };
  for (const Case& c : cases) {
    Viewer v;
    // Each press gets a frame of its own, because `actions` is a set of bits and Frame acts on it
    // once: two presses of + in one frame would double the speed only once.
    for (int key : c.keys) v.Frame({KeyDown(key), KeyUp(key)});
    const float z = v.trot.z;
    v.Frame({KeyDown('E')});
    EXPECT_FLOAT_EQ(z - v.trot.z, static_cast<float>(c.step)) << c.what;
    // The speed is expected without trailing zeros, as in "x2" or "x0.5"; std::to_string of a
    // double would give "2.000000".
    EXPECT_NE(ControlsStatus(v.controls).find("speed x" + std::string(c.step == 0.5 ? "0.5" : std::to_string(static_cast<int>(c.step)))),
              std::string::npos) << ControlsStatus(v.controls);
  }
  int n = 0;
  // Forty doublings would give 2^40; the exponent has to stop at 10, since 2^10 = 1024.
  for (int i = 0; i < 40; ++i) n = StepSpeed(n, 1);
  EXPECT_EQ(SpeedOf(n), 1024.0) << "bounded";
}

TEST(Views, KeypadKeysLookFromTheirSideWithCtrlFromTheOppositeAndFrameTheScene) {
  struct Case {
    int key;
    bool ctrl;
    ViewName view;
  } const cases[] = {
      {VK_NUMPAD0 + 1, false, ViewName::kFront}, {VK_NUMPAD0 + 1, true, ViewName::kBack},
      {VK_NUMPAD0 + 3, false, ViewName::kRight}, {VK_NUMPAD0 + 3, true, ViewName::kLeft},
      {VK_NUMPAD0 + 7, false, ViewName::kTop},   {VK_NUMPAD0 + 7, true, ViewName::kBottom},
  };
  for (const Case& c : cases) {
    Viewer v;
    v.trot = TransRot{100, 3, -40, 0.4f, 2.0f, 0};  // anywhere
    if (c.ctrl) v.Frame({KeyDown(VK_CONTROL)});
    v.Frame({KeyDown(c.key), KeyUp(c.key)});
    // Only the angles of this copy are replaced, so the comparison concerns the direction alone;
    // the position is judged by the two framing checks that follow.
    TransRot want = v.trot;
    SetViewAngles(c.view, want);
    EXPECT_EQ(v.trot.rx, want.rx) << ViewLabel(c.view);
    EXPECT_EQ(v.trot.ry, want.ry) << ViewLabel(c.view);
    EXPECT_TRUE(SceneInView(v.scene.map.root, v.trot, 640, 480, &v.scene.mesh)) << ViewLabel(c.view);
    EXPECT_NE(v.trot.x, 100.0f) << "framed: " << ViewLabel(c.view);
    EXPECT_EQ(v.controls.notice.text, std::string("view: ") + ViewLabel(c.view));
  }
  // V steps from the front through every view and back.
  Viewer v;
  ViewName seen = ViewName::kFront;
  for (int i = 0; i < kViewCount; ++i) {
    v.Frame({KeyDown('V'), KeyUp('V')});
    seen = NextView(seen);
    EXPECT_EQ(v.controls.view, seen);
  }
  EXPECT_EQ(v.controls.view, ViewName::kFront);
}

TEST(Options, TheirKeysSwitchThePictureOptionsAndSaySo) {
  Viewer v;
  v.Frame({KeyDown('L'), KeyDown('T'), KeyDown('G'), KeyDown('X'), KeyDown('A'), KeyDown('B')});
  const Look& l = v.controls.look;
  EXPECT_EQ(l.light, LightKind::kStudio);
  EXPECT_TRUE(l.edges && l.grid && l.axes);
  EXPECT_GE(l.samples, 2);
  EXPECT_EQ(l.background, Backdrop::kGradient);
  EXPECT_EQ(v.controls.notice.text, "background: grey gradient") << "the last one said";
  // The keys are still down from the frame before, so each is let go before it is pressed again.
  for (int key : {'L', 'T', 'G', 'X', 'A', 'B'}) v.Frame({KeyUp(key), KeyDown(key)});
  EXPECT_TRUE(IsPlain(&v.controls.look)) << "all off again";
}

TEST(Notices, ALoadSaysWhatItToldAndHowLongItTookAndTheLineGoesAfterAWhile) {
  ViewerControls c;
  // With nothing told, the last argument alone decides whether a clean load is announced. Once
  // something has been told, the notice comes even with false, as the third call shows.
  EXPECT_EQ(LoadNotice(c, "a.map", 0.25, false), "") << "a clean first load leaves the frame alone";
  EXPECT_EQ(LoadNotice(c, "a.map", 0.25, true), "a.map loaded in 0.25 s");
  // Two lines are told: the load's notice quotes the first without its "mapview: " and only counts
  // the second.
  Tell(c, "mapview: a.map: lattice 2 is cut short (at byte 300)");
  Tell(c, "mapview: a.map: another");
  EXPECT_EQ(LoadNotice(c, "a.map", 1.5, false),
            "a.map loaded in 1.50 s: a.map: lattice 2 is cut short (at byte 300) (and 1 more on "
            "standard error)");
  Notify(c, "screenshot: x.png", 1000);
  // The end is exclusive: a notice set at 1000 still shows one nanosecond before its time is up
  // and is gone at exactly that time.
  EXPECT_EQ(NoticeAt(c, 1000 + kNoticeNanoseconds - 1), "screenshot: x.png");
  EXPECT_EQ(NoticeAt(c, 1000 + kNoticeNanoseconds), "");
  Tell(c, "said later");
  EXPECT_EQ(NoticeAt(c, 5 * kNoticeNanoseconds), "said later");
}

TEST(KeepPick, APickSurvivesALoadWhileItsLatticeIsStillThere) {
  TestScene before;
  // The camera stands at y = 30 and looks straight down, so the middle of the window meets the
  // child before the root beneath it.
  const PickHit hit =
      PickAt(before.map.root, TransRot{0, 30, 0, 1.5707964f, 0, 0}, 320, 240, 640, 480, &before.mesh);
  ASSERT_EQ(hit.path.size(), 2u) << "the child on top";
  std::vector<int32_t> ids;
  // Ids outlast a load, while the pointers in `hit.path` belong to the old map's records.
  for (const Lattice* lat : hit.path) ids.push_back(lat->id);
  TestScene after;  // the same file loaded again: new records
  const PickHit kept = KeepPick(ids, hit, after.map.root);
  ASSERT_EQ(kept.path.size(), 2u);
  // Compared as pointers: the kept path has to lead to the new map's records, not to equal ones in
  // the old map.
  EXPECT_EQ(kept.path[0], after.map.root);
  EXPECT_EQ(kept.path[1], after.map.root->child[0]);
  EXPECT_EQ(kept.triangle, hit.triangle);
  EXPECT_TRUE(KeepPick({1, 9}, hit, after.map.root).path.empty()) << "a lattice no longer there";
  EXPECT_TRUE(KeepPick({5}, hit, after.map.root).path.empty()) << "another root";
}

}  // namespace
