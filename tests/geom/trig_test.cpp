// Sine and cosine against values worked out to 90 digits and rounded once.
#include "geom/trig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Case {
  double radians, sin, cos;
};

// The first four are angles whose sine or cosine the GNU C library rounds the other way; the
// others cover the quadrants, exact multiples of π/2 as doubles, a large angle and a tiny one.
constexpr Case kCases[] = {
    {0x1.f561c3c12d541p-12, 0x1.f561c280a4807p-12, 0x1.fffffc2a0833bp-1},
    {0x1.0a22a69f09db7p-10, 0x1.0a22a3a009585p-10, 0x1.ffffeeb53fa9bp-1},
    {0x1.234c8b1741c1cp-6, 0x1.23489d5200377p-6, 0x1.ffeb48b2120fep-1},
    {0x1.25cbef9ba0be9p-6, 0x1.25c7e7be96314p-6, 0x1.ffeaed5db2bb1p-1},
    {0x1.0c152382d7365p-1, 0x1.fffffffffffffp-2, 0x1.bb67ae8584cabp-1},     // 30° as Turn makes it
    {0x1.921fb54442d15p-1, 0x1.6a09e667f3bcap-1, 0x1.6a09e667f3bcfp-1},     // just under π/4
    {-0x1.921fb54442d18p+0, -0x1.0000000000000p+0, 0x1.1a62633145c07p-54},  // -π/2
    {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -0x1.0000000000000p+0},   // π
    {0x1.f400000000000p+9, 0x1.a75cc150a206bp-1, 0x1.1ff026793f1bbp-1},     // 1000
    {-0x1.e240c9fbe76c9p+16, 0x1.ff50e60ab53f9p-1, 0x1.a74d27c41b22ap-5},   // -123456.789
    {0x1.56e1fc2f8f359p-997, 0x1.56e1fc2f8f359p-997, 0x1.0000000000000p+0},  // 1e-300
};

TEST(SinCos, IsTheNearestDoubleToTheTrueValue) {
  for (const Case& c : kCases) {
    const SineCosine sc = SinCos(c.radians);
    EXPECT_EQ(sc.sin, c.sin) << std::hexfloat << c.radians;
    EXPECT_EQ(sc.cos, c.cos) << std::hexfloat << c.radians;
  }
}

TEST(SinCos, KeepsTheSignOfZeroAndGivesNaNForWhatHasNoAngle) {
  EXPECT_TRUE(std::signbit(SinCos(-0.0).sin));
  EXPECT_EQ(SinCos(-0.0).cos, 1.0);
  for (double x : {INFINITY, -INFINITY, NAN}) {
    EXPECT_TRUE(std::isnan(SinCos(x).sin)) << x;
    EXPECT_TRUE(std::isnan(SinCos(x).cos)) << x;
  }
  // Past the reduction's range the angle is taken modulo 2π first: finite, and on the circle.
  const SineCosine huge = SinCos(3e38);
  EXPECT_NEAR(huge.sin * huge.sin + huge.cos * huge.cos, 1.0, 1e-15);
}

}  // namespace
