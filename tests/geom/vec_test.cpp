// Tests of the vector helpers, including where they round.
#include "geom/vec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Cross, UnitAxesGiveTheThirdAndSwappingNegates) {
  const float x[3] = {1, 0, 0};
  const float y[3] = {0, 1, 0};
  float out[3];
  Cross(x, y, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 1.0f);
  Cross(y, x, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], -1.0f);
}

TEST(Cross, FormsTheProductsInDoubleAndRoundsOnlyTheDifference) {
  // (1 + 2^-12)^2 - 1 is 2^-11 + 2^-24 exactly; rounding the product to float first loses 2^-24.
  const float e = 1.0f + std::ldexp(1.0f, -12);
  // The x result is e * e - 1 * 1. The square needs the bit 2^-24, half a float step above 1, so a
  // float product would drop it; the difference fits a float exactly.
  const float a[3] = {0, e, 1};
  const float b[3] = {0, 1, e};
  float out[3];
  Cross(a, b, out);
  EXPECT_EQ(out[0], std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24));
}

TEST(Dot, SumsInDoubleAndReturnsItUnrounded) {
  const float up[3] = {0, 1, 0};
  const float v[3] = {7.5f, -3.25f, 2};
  EXPECT_EQ(Dot(up, v), -3.25);
  // The square, 1 + 2^-22 + 2^-46, fits in a double's 53 bits, while a float result would lose the
  // 2^-46.
  const float e = 1.0f + std::ldexp(1.0f, -23);
  const float a[3] = {e, 0, 0};
  EXPECT_EQ(Dot(a, a), 1.0 + std::ldexp(1.0, -22) + std::ldexp(1.0, -46));
}

// (3, 0, 4) has length 5. The zero vector gives 0 / 0, so callers get NaN and not a vector left at
// zero.
TEST(Normalize, GivesUnitLengthAndNaNForTheZeroVector) {
  float v[3] = {3, 0, 4};
  Normalize(v);
  EXPECT_EQ(v[0], 0.6f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 0.8f);
  float zero[3] = {0, 0, 0};
  Normalize(zero);
  EXPECT_TRUE(std::isnan(zero[0]));
  EXPECT_TRUE(std::isnan(zero[1]));
  EXPECT_TRUE(std::isnan(zero[2]));
}

TEST(Normalize, DividesByTheLengthRoundedToFloat) {
  // |(1, 4, 0)| = sqrt 17: dividing by float(sqrt 17) gives 0.242535636 for x, one float step
  // away from the 0.242535621 that the exact root would give.
  float v[3] = {1, 4, 0};
  Normalize(v);
  const float len = static_cast<float>(std::sqrt(17.0));
  EXPECT_EQ(v[0], static_cast<float>(1.0 / len));
  EXPECT_NE(v[0], static_cast<float>(1.0 / std::sqrt(17.0)));
  EXPECT_EQ(v[1], static_cast<float>(4.0 / len));
  EXPECT_EQ(v[2], 0.0f);
}

TEST(MulRows, IdentityKeepsAndSwappedRowsExchange) {
  const float r0[3] = {1, 0, 0};
  const float r1[3] = {0, 1, 0};
  const float r2[3] = {0, 0, 1};
  float v[3] = {1.5f, -2, 3.25f};
  MulRows(v, r0, r1, r2);
  EXPECT_EQ(v[0], 1.5f);
  EXPECT_EQ(v[1], -2.0f);
  EXPECT_EQ(v[2], 3.25f);
  // The result replaces v, so all three inputs must be read before the first is written. Here v[0]
  // becomes -2 first, and v[1] still needs the old 1.5.
  MulRows(v, r1, r0, r2);
  EXPECT_EQ(v[0], -2.0f);
  EXPECT_EQ(v[1], 1.5f);
  EXPECT_EQ(v[2], 3.25f);
}

TEST(MulRows, RoundsTheRunningSumAfterEveryStep) {
  // 1 + 2^-24 ties back to 1 at each step; summed in double first it would be 1 + 2^-23.
  const float tiny = std::ldexp(1.0f, -24);
  const float ones[3] = {1, 1, 1};
  // The row sums are 1 + 2^-24 + 2^-24. Each addition lies halfway between 1 and the next float,
  // and the tie goes to the even one, 1.
  float v[3] = {1, tiny, tiny};
  MulRows(v, ones, ones, ones);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[1], 1.0f);
  EXPECT_EQ(v[2], 1.0f);
}

TEST(SwapFloat, ExchangesAndTwiceRestores) {
  float p = 1.25f;
  float q = -8;
  SwapFloat(&p, &q);
  EXPECT_EQ(p, -8.0f);
  EXPECT_EQ(q, 1.25f);
  // The second exchange starts from the swapped values, so it fails if either variable had merely
  // been copied over the other.
  SwapFloat(&p, &q);
  EXPECT_EQ(p, 1.25f);
  EXPECT_EQ(q, -8.0f);
}

}  // namespace
