// The camera step's rounding, clamp and wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/camera.h"
#include "platform/win32.h"

namespace {

// Each test builds a pose, marks held keys in a table and passes both to CameraStep, which changes
// the pose in place. Most expected values repeat the step's own arithmetic, a sum in double stored
// back to float, so that they can be compared for exact equality rather than within a tolerance.
// The pose returned here differs from zero only in z.
TransRot Start() {
  TransRot t{};
  t.z = 50;
  return t;
}

// Indexed by virtual key code, with a nonzero byte for a held key. Letters go in under their
// upper-case character code, which is their virtual key code. Codes must lie in 0 to 255, as the
// constructor writes them unchecked.
struct Keys {
  uint8_t key[256] = {};
  Keys(std::initializer_list<int> held) {
    for (int k : held) key[k] = 1;
  }
};

TEST(CameraStep, NoKeysChangesNothing) {
  TransRot t = Start();
  // There is no default constructor, so the empty braces call the list constructor with no codes
  // and the table stays all zero.
  Keys none{};
  CameraStep(t, none.key);
  EXPECT_EQ(t.x, 0.0f);
  EXPECT_EQ(t.y, 0.0f);
  EXPECT_EQ(t.z, 50.0f);
  EXPECT_EQ(t.rx, 0.0f);
  EXPECT_EQ(t.ry, 0.0f);
  EXPECT_EQ(t.rz, 0.0f);
}

TEST(CameraStep, LeftFromYawZeroWrapsTheStoredFloatInTheSameIteration) {
  TransRot t = Start();
  Keys left{VK_LEFT};
  CameraStep(t, left.key);
  // The turn is rounded to float before 6.2832 is added, and the sum is rounded again: about
  // -0.05, then about 6.2332.
  const float turned = static_cast<float>(0.0 - 0.05);
  EXPECT_EQ(t.ry, static_cast<float>(static_cast<double>(turned) + 6.2832));
  EXPECT_NEAR(t.ry, 6.2332, 1e-6);
}

TEST(CameraStep, RightFromJustBelowTheBoundWrapsDownward) {
  TransRot t = Start();
  t.ry = 6.25f;
  Keys right{VK_RIGHT};
  CameraStep(t, right.key);
  // In double the sum is 6.3 itself, but the nearest float is about 6.3000002, so the value passes
  // 6.3 only once it is stored. Less 6.2832, that leaves about 0.0168.
  const float turned = static_cast<float>(static_cast<double>(6.25f) + 0.05);
  EXPECT_GT(static_cast<double>(turned), 6.3);
  EXPECT_EQ(t.ry, static_cast<float>(static_cast<double>(turned) - 6.2832));
  EXPECT_NEAR(t.ry, 0.0168, 1e-6);
}

TEST(CameraStep, DownClampsThePitchInTheThirtySecondIterationAndHoldsIt) {
  TransRot t = Start();
  Keys down{VK_DOWN};
  // After 31 steps of 0.05 the pitch is about 1.55, still under 1.5708; one more would make it
  // 1.60, so the next call is the first to clamp.
  for (int i = 0; i < 31; i++) CameraStep(t, down.key);
  EXPECT_LT(static_cast<double>(t.rx), 1.5708);
  EXPECT_GT(t.rx, 1.5f);
  CameraStep(t, down.key);
  // This is the float nearest to 1.5708, written out as a double, so the clamped pitch must be
  // exactly that float.
  EXPECT_EQ(static_cast<double>(t.rx), 1.5707999467849731);
  for (int i = 0; i < 10; i++) CameraStep(t, down.key);
  EXPECT_EQ(static_cast<double>(t.rx), 1.5707999467849731);
}

TEST(CameraStep, UpClampsAtTheNegativeLimit) {
  TransRot t = Start();
  Keys up{VK_UP};
  // Unclamped, 40 steps would reach about -2.0, well past the limit.
  for (int i = 0; i < 40; i++) CameraStep(t, up.key);
  EXPECT_EQ(static_cast<double>(t.rx), -1.5707999467849731);
}

TEST(CameraStep, PitchAndYawAccumulateInStoredFloats) {
  // Each step rounds to float before the next adds to it.
  TransRot t = Start();
  Keys down{VK_DOWN};
  float expect = 0.0f;
  // Twenty steps end near 1.0, short of the clamp, so rounding alone decides the result.
  for (int i = 0; i < 20; i++) {
    CameraStep(t, down.key);
    expect = static_cast<float>(static_cast<double>(expect) + 0.05);
    ASSERT_EQ(t.rx, expect) << "iteration " << i;
  }
}

TEST(CameraStep, ForwardFromTheStartDecreasesZOnly) {
  TransRot t = Start();
  Keys e{'E'};
  // At yaw 0 the forward direction is (0, -1) in x and z, and whole numbers this small are exact
  // in float, so no tolerance is needed.
  for (float z : {49.0f, 48.0f, 47.0f}) {
    CameraStep(t, e.key);
    EXPECT_EQ(t.z, z);
    EXPECT_EQ(t.x, 0.0f);
  }
}

TEST(CameraStep, RightFromTheStartIncreasesXOnly) {
  TransRot t = Start();
  Keys f{'F'};
  for (float x : {1.0f, 2.0f, 3.0f}) {
    CameraStep(t, f.key);
    EXPECT_EQ(t.x, x);
    EXPECT_EQ(t.z, 50.0f);
  }
}

TEST(CameraStep, MovesFollowTheWrappedYaw) {
  // Left from 0 wraps first; E then walks along (sin ry, -cos ry) of the wrapped yaw.
  TransRot t = Start();
  Keys keys{VK_LEFT, 'E'};
  CameraStep(t, keys.key);
  // The yaw is read back after the step because the move must use the wrapped value, about 6.2332.
  // Its sine is near -0.05 and its cosine near 0.9988, which puts x near -0.05 and z near 49.0012.
  const double ry = t.ry;
  EXPECT_EQ(t.z, static_cast<float>(50.0 - std::cos(ry)));
  EXPECT_EQ(t.x, static_cast<float>(0.0 + std::sin(ry)));
  EXPECT_LT(t.x, 0.0f);  // turned left, so forward leans toward -x
}

TEST(CameraStep, RAndWMoveStraightUpAndDownWhateverThePitch) {
  TransRot t = Start();
  // With the view pitched, a move along the camera's own up axis would also shift x or z; both
  // must stay put.
  t.rx = 1.0f;
  Keys r{'R'};
  Keys w{'W'};
  CameraStep(t, r.key);
  CameraStep(t, r.key);
  EXPECT_EQ(t.y, 2.0f);
  CameraStep(t, w.key);
  EXPECT_EQ(t.y, 1.0f);
  EXPECT_EQ(t.x, 0.0f);
  EXPECT_EQ(t.z, 50.0f);
}

TEST(CameraStep, OppositeKeysTogetherCancelUpToFloatRounding) {
  struct Case {
    const char* name;
    std::initializer_list<int> keys;
  };
  for (const Case& c : {Case{"E+D", {'E', 'D'}}, Case{"S+F", {'S', 'F'}}, Case{"R+W", {'R', 'W'}},
                        Case{"Left+Right", {VK_LEFT, VK_RIGHT}}, Case{"Up+Down", {VK_UP, VK_DOWN}}}) {
    TransRot t = Start();
    t.x = 3;
    // Yaw and pitch start far enough from the wrap and the clamp that neither cuts in, since
    // either one would keep the opposite steps from cancelling.
    t.ry = 0.7f;
    t.rx = 0.3f;
    const TransRot before = t;
    Keys held(c.keys);
    for (int i = 0; i < 50; i++) CameraStep(t, held.key);
    EXPECT_NEAR(t.x, before.x, 1e-4) << c.name;
    EXPECT_NEAR(t.y, before.y, 1e-4) << c.name;
    EXPECT_NEAR(t.z, before.z, 1e-4) << c.name;
    EXPECT_NEAR(t.rx, before.rx, 1e-5) << c.name;
    EXPECT_NEAR(t.ry, before.ry, 1e-5) << c.name;
  }
}

TEST(CameraStep, LettersOtherThanTheBindingsAndLowerCaseCodesDoNothing) {
  TransRot t = Start();
  // The character 'e' is 101 while 'E' is 69, so lower-case letters mark other entries of the
  // table than the bound keys.
  Keys others{'e', 'd', 'A', 'Q', VK_ESCAPE, VK_SPACE};
  CameraStep(t, others.key);
  EXPECT_EQ(t.x, 0.0f);
  EXPECT_EQ(t.y, 0.0f);
  EXPECT_EQ(t.z, 50.0f);
  EXPECT_EQ(t.rx, 0.0f);
  EXPECT_EQ(t.ry, 0.0f);
}

}  // namespace
