// The viewer's input: taps, held keys at slow frames, Shift and Ctrl, drags, clicks and the wheel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/input.h"
#include "render/camera.h"

namespace {

// Made-up window messages are fed to the viewer's input code, and the tests check the actions it
// asks for and the camera movement that follows. Messages gather in one input state, many to a
// frame; a step then turns what has gathered into movement, scaled by the number of refresh
// periods the frame lasted. What happened between two steps therefore has to survive until the
// next one, even when a key or button is already up again. Counting periods, repeating actions and
// turning the camera are also tested by direct calls.
constexpr int64_t kPeriod = 16666667;  // 60 Hz

MSG Message(UINT message, WPARAM wParam, LPARAM lParam = 0) {
  MSG msg{};
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  return msg;
}

// Bit 30 of a key message's lParam says that the key was already down, which is how Windows marks
// the repeats of a held key.
MSG KeyDown(int vk, bool repeat = false) {
  return Message(WM_KEYDOWN, static_cast<WPARAM>(vk), repeat ? LPARAM{1} << 30 : 0);
}
MSG KeyUp(int vk) { return Message(WM_KEYUP, static_cast<WPARAM>(vk)); }
MSG Mouse(UINT message, int x, int y) { return Message(message, 0, MAKELPARAM(x, y)); }

// The camera starts at z = 50 with no rotation, so forward is -z and a step of E shows in `trot.z`
// alone.
struct Fixture {
  ViewerInput in;
  TransRot trot{0, 0, 50, 0, 0, 0};
  Fixture() { std::memset(&in, 0, sizeof in); }
  // Drops what TakeInput returns, so messages after an Escape would still be taken here; the test
  // of Escape calls TakeInput itself.
  void Take(std::initializer_list<MSG> msgs) {
    for (const MSG& m : msgs) TakeInput(in, m);
  }
  // One call is one frame. The 640 is the window's width, by which drags are turned into angles.
  void Step(int periods = 1) { ApplyInput(in, trot, periods, 640); }
};

TEST(PeriodsPassed, CountsWholeRefreshPeriodsFromOneUpToThirty) {
  struct Case {
    int64_t elapsed;
    int periods;
  };
  // The count is rounded to the nearest and kept within 1 to 30: 1.4 periods give 1 and 1.6 give
  // 2, half a second is just under 30 periods and gives 30, and ten seconds would be 600.
  for (const Case& c : {Case{0, 1}, Case{kPeriod / 2, 1}, Case{kPeriod, 1},
                        Case{kPeriod * 14 / 10, 1},  // a frame a little late is still one
                        Case{kPeriod * 16 / 10, 2}, Case{kPeriod * 3, 3},
                        Case{500000000, 30},  // 2 frames a second
                        Case{10000000000, 30}})
    EXPECT_EQ(PeriodsPassed(c.elapsed, kPeriod), c.periods) << c.elapsed;
  // A period of 0 cannot be divided by; the frame then counts as one period.
  EXPECT_EQ(PeriodsPassed(500000000, 0), 1) << "no period known";
}

TEST(ApplyInput, HeldKeysStepOncePerPeriodAndShiftAndCtrlScaleThem) {
  struct Case {
    const char* why;
    std::initializer_list<int> held;
    int periods;
    float z;
  };
  // From z = 50 the step is periods times scale: two periods with Shift give 50 - 2 * 4 = 42, and
  // one with Ctrl gives 50 - 0.25 = 49.75. These values are exact in a float, so they can be
  // compared with EXPECT_EQ.
  for (const Case& c : {Case{"one frame at the display's pace", {'E'}, 1, 49.0f},
                        Case{"a frame three periods long", {'E'}, 3, 47.0f},
                        Case{"two frames a second, capped at 30", {'E'}, 30, 20.0f},
                        Case{"Shift: four times faster", {'E', VK_SHIFT}, 1, 46.0f},
                        Case{"Ctrl: four times slower", {'E', VK_CONTROL}, 1, 49.75f},
                        Case{"both cancel", {'E', VK_SHIFT, VK_CONTROL}, 1, 49.0f},
                        Case{"Shift on a slow frame", {'E', VK_SHIFT}, 2, 42.0f}}) {
    Fixture f;
    for (int vk : c.held) f.Take({KeyDown(vk)});
    f.Step(c.periods);
    EXPECT_EQ(f.trot.z, c.z) << c.why;
    EXPECT_EQ(f.trot.x, 0.0f) << c.why;
  }
  Fixture shifted;
  shifted.Take({KeyDown(VK_SHIFT), KeyDown(VK_RIGHT)});
  shifted.Step();
  EXPECT_EQ(shifted.trot.ry, static_cast<float>(0.05 * 4)) << "turning scales too";
}

TEST(ApplyInput, ATapWithinOneFrameMovesOnceAndTheLatestMessageSaysWhatIsHeld) {
  Fixture f;
  // The key is up again before the step, so a step that looked only at which keys are down now
  // would miss the tap.
  f.Take({KeyDown('E'), KeyUp('E')});
  f.Step();
  EXPECT_EQ(f.trot.z, 49.0f) << "a press and release in one frame still move once";
  f.Step();
  EXPECT_EQ(f.trot.z, 49.0f) << "released: no more movement";

  // A burst of presses of one key within a frame is one step, not one per press.
  for (int i = 0; i < 300; i++) f.Take({KeyDown(VK_LEFT), KeyUp(VK_LEFT)});
  f.Step();
  // One step left from 0 gives -0.05, which is wrapped by adding 6.2832, about 6.2332. The casts
  // repeat the narrowing to float before and after the sum, since the comparison is exact.
  EXPECT_EQ(f.trot.ry, static_cast<float>(static_cast<double>(static_cast<float>(-0.05)) + 6.2832));
  EXPECT_EQ(f.in.key[VK_LEFT], 0);

  Fixture shifted;
  shifted.Take({KeyDown(VK_SHIFT), KeyDown('E'), KeyUp('E'), KeyUp(VK_SHIFT)});
  shifted.Step();
  EXPECT_EQ(shifted.trot.z, 46.0f) << "Shift tapped with the key in one frame counts too";
}

TEST(TakeInput, EscapeEndsTheMessagesOfTheFrameAndKeysAskForTheirActionOncePerPress) {
  Fixture f;
  EXPECT_FALSE(TakeInput(f.in, KeyDown('E')));
  EXPECT_TRUE(TakeInput(f.in, KeyDown(VK_ESCAPE)));
  // The key table has 256 entries, so code 300 must not be used as an index.
  EXPECT_FALSE(TakeInput(f.in, Message(WM_KEYDOWN, 300))) << "a code outside the table is ignored";

  struct Case {
    int vk;
    uint32_t action;
    bool extended = false;  // bit 24: Home, End and Page Down beside the main block
  };
  // Bit 24 separates keys that share a code: Home with it asks for kActHome, without it, from the
  // keypad, for kActTop; End with it asks for nothing, without it for kActFront.
  for (const Case& c : {Case{'H', kActHelp}, Case{VK_F1, kActHelp}, Case{'I', kActStatus},
                        Case{VK_HOME, kActHome, true}, Case{'C', kActFrame}, Case{VK_F12, kActShot},
                        Case{VK_F5, kActReload}, Case{'P', kActPose}, Case{'E', 0u},
                        // The keypad without Num Lock gives its keys' other names.
                        Case{VK_END, kActFront}, Case{VK_NEXT, kActRight}, Case{VK_HOME, kActTop},
                        Case{VK_CLEAR, kActProjection}, Case{VK_END, 0u, true}}) {
    Fixture g;
    const LPARAM extended = c.extended ? LPARAM{1} << 24 : 0;
    // A press, one repeat with bit 30 set, and the release: the repeat must add no action, and the
    // release must clear the same key that the press set.
    g.Take({Message(WM_KEYDOWN, static_cast<WPARAM>(c.vk), extended),
            Message(WM_KEYDOWN, static_cast<WPARAM>(c.vk), extended | LPARAM{1} << 30),
            Message(WM_KEYUP, static_cast<WPARAM>(c.vk), extended)});
    EXPECT_EQ(g.in.actions, c.action) << c.vk << ": a held key's repeats ask nothing more";
    EXPECT_EQ(std::count(g.in.key, g.in.key + 256, 1), 0) << c.vk << ": released";
  }
  Fixture sys;
  sys.Take({Message(WM_SYSKEYDOWN, 'H')});
  EXPECT_EQ(sys.in.actions, 0u) << "keys with Alt held are not the viewer's";
}

TEST(TakeAgain, PressesOfOneKeyInOneFrameActAsOftenAsTheyCame) {
  Fixture f;
  // V three times, + twice, P twice and F12 once, all before one frame; a held V's repeat is no
  // press.
  for (int vk : std::initializer_list<int>{'V', 'V', VK_ADD, 'P', 'V', VK_ADD, 'P', VK_F12})
    f.Take({KeyDown(vk), KeyUp(vk)});
  f.Take({KeyDown('V'), KeyDown('V', true), KeyUp('V')});
  // The bits show which actions were asked for but not how often; the further presses are handed
  // out by the TakeAgain calls.
  EXPECT_EQ(f.in.actions, kActNextView | kActFaster | kActPose | kActShot);
  EXPECT_EQ(TakeAgain(f.in, kActRepeatable), kActNextView | kActFaster) << "the second round";
  EXPECT_EQ(TakeAgain(f.in, kActRepeatable), kActNextView);
  EXPECT_EQ(TakeAgain(f.in, kActRepeatable), kActNextView);
  // V came four times, so it acts in the first round and in three more, and + in one more. The
  // second press of P is never handed out, because kActPose is not among the repeatable actions.
  EXPECT_EQ(TakeAgain(f.in, kActRepeatable), 0u) << "four presses of V, twice + , P once a frame";
  EXPECT_EQ(TakeAgain(f.in, kActRepeatable), 0u);
  // P's unused press must be gone too, or it would be carried into the next frame.
  EXPECT_EQ(std::count(f.in.presses, f.in.presses + 32, 0), 32) << "counted from 0 again";
}

TEST(TakeInput, AClickPicksWhereItWasAndADragTurnsInstead) {
  Fixture click;
  click.Take({Mouse(WM_LBUTTONDOWN, 100, 80), Mouse(WM_MOUSEMOVE, 102, 81), Mouse(WM_LBUTTONUP, 102, 81)});
  EXPECT_EQ(click.in.actions, kActPick) << "a jiggle within a few pixels is still a click";
  // The pick is taken where the button came up, (102, 81), not where it went down, (100, 80).
  EXPECT_EQ(click.in.pickx, 102);
  EXPECT_EQ(click.in.picky, 81);
  click.Step();
  EXPECT_EQ(click.trot.ry, 0.0f);

  Fixture drag;
  // The first move, 10 pixels, is already too far for a click. The turn is still measured from x =
  // 100, so the pixels that decided it are not lost: 420 - 100 = 320.
  drag.Take({Mouse(WM_LBUTTONDOWN, 100, 80), Mouse(WM_MOUSEMOVE, 110, 80),
             Mouse(WM_MOUSEMOVE, 420, 80), Mouse(WM_LBUTTONUP, 420, 80)});
  EXPECT_EQ(drag.in.actions, 0u);
  drag.Step();
  // The whole way from where it went down: 320 of 640 pixels, an eighth of a turn.
  EXPECT_FLOAT_EQ(drag.trot.ry, static_cast<float>(320 * 1.5708 / 640));
  EXPECT_EQ(drag.trot.z, 50.0f);

  Fixture shifted;
  shifted.Take({KeyDown(VK_SHIFT), Mouse(WM_LBUTTONDOWN, 0, 0), Mouse(WM_MOUSEMOVE, 0, 10),
                Mouse(WM_MOUSEMOVE, 0, 30)});
  shifted.Step();
  EXPECT_FLOAT_EQ(shifted.trot.rx, static_cast<float>(30 * 1.5708 / 640 * 4)) << "Shift turns faster";

  // Shift held from an earlier frame and let go right behind the button, before the next step:
  // the drag was made with it and counts four times.
  Fixture quick;
  quick.Take({KeyDown(VK_SHIFT)});
  quick.Step();
  quick.Take({Mouse(WM_LBUTTONDOWN, 0, 0), Mouse(WM_MOUSEMOVE, 25, 0), Mouse(WM_LBUTTONUP, 25, 0),
              KeyUp(VK_SHIFT)});
  quick.Step();
  // 25 * 1.5708 / 640 is about 0.061, and four times that about 0.245. Looking at Shift only when
  // the step is made would give the smaller turn.
  EXPECT_FLOAT_EQ(quick.trot.ry, static_cast<float>(25 * 1.5708 / 640 * 4));
}

TEST(TakeInput, RightDragSlidesAndTheWheelMovesAlongTheView) {
  Fixture slide;
  slide.Take({Mouse(WM_RBUTTONDOWN, 100, 100), Mouse(WM_MOUSEMOVE, 140, 80), Mouse(WM_RBUTTONUP, 140, 80)});
  slide.Step();
  // The camera moves against the hand, 0.05 a pixel: 40 to the right gives x = -2. Window y grows
  // downwards, so 20 up gives y = -1, and the lowered camera makes the scene rise.
  EXPECT_FLOAT_EQ(slide.trot.x, -40 * 0.05f) << "the scene follows the hand";
  EXPECT_FLOAT_EQ(slide.trot.y, -20 * 0.05f);
  EXPECT_EQ(slide.trot.z, 50.0f);
  slide.Take({Mouse(WM_MOUSEMOVE, 300, 300)});
  slide.Step();
  EXPECT_FLOAT_EQ(slide.trot.x, -40 * 0.05f) << "released: moving the mouse slides nothing";

  Fixture wheel;
  wheel.trot.rx = 0.5f;  // looking down: the wheel follows the view, unlike E
  wheel.Take({Message(WM_MOUSEWHEEL, static_cast<WPARAM>(WHEEL_DELTA) << 16)});
  wheel.Step();
  // A notch is 2 units along the view, here split by the pitch of 0.5: z falls by about 1.755 and
  // y by about 0.959.
  EXPECT_NEAR(wheel.trot.z, 50 - 2 * std::cos(0.5), 1e-5);
  EXPECT_NEAR(wheel.trot.y, -2 * std::sin(0.5), 1e-5);
  // The wheel's signed delta travels in the high word of wParam; the cast to WORD cuts the
  // negative value to 16 bits before it is shifted there.
  wheel.Take({Message(WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<WORD>(-2 * WHEEL_DELTA)) << 16)});
  wheel.Step();
  // One notch forward and two back leave the camera one notch behind its start.
  EXPECT_NEAR(wheel.trot.z, 50 + 2 * std::cos(0.5), 1e-5) << "two notches back";
}

TEST(TurnCamera, KeepsThePitchClampAndTheYawWrap) {
  struct Case {
    float rx, ry;
    double pitch, yaw;
    double want_rx, want_ry;
  };
  // 1.5707999467849731 is 1.5708 as a float holds it. For the yaw, 0.1 - 0.3 = -0.2 wraps up to
  // 6.0832, while 6 + 20 = 26 has to lose four whole turns and leaves about 0.867, so taking off a
  // single turn would not do.
  for (const Case& c : {Case{0, 0, 3.0, 0, 1.5707999467849731, 0},
                        Case{0, 0, -3.0, 0, -1.5707999467849731, 0},
                        Case{0, 0.1f, 0, -0.3, 0, 0.1 - 0.3 + 6.2832},
                        Case{0, 6.0f, 0, 20.0, 0, std::fmod(26.0, 6.2832)}}) {
    TransRot t{0, 0, 50, c.rx, c.ry, 0};
    TurnCamera(t, c.pitch, c.yaw);
    EXPECT_NEAR(t.rx, c.want_rx, 1e-6);
    EXPECT_NEAR(t.ry, c.want_ry, 1e-5);
    EXPECT_GE(t.ry, 0.0f);
    // The upper end is allowed: a tiny negative yaw plus 6.2832 can round to 6.2832f itself.
    EXPECT_LE(t.ry, 6.2832f);
  }
}

}  // namespace
