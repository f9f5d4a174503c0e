// Sine and cosine in double-double arithmetic: the angle reduced by a 152-bit π/2, the Taylor
// series summed to about 2^-104, then rounded once. Only additions and multiplications that IEEE
// arithmetic rounds the same everywhere (SSE2, no fused multiply-add), so no system can differ.
#include "geom/trig.h"

#include <cmath>

namespace {

// hi + lo with |lo| at most half an ulp of hi.
struct Twofold {
  double hi;
  double lo;
};

Twofold QuickTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

Twofold TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

Twofold Split(double a) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  const double hi = t - (t - a);
  return {hi, a - hi};
}

Twofold TwoProduct(double a, double b) {
  const double p = a * b;
  const Twofold x = Split(a), y = Split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

Twofold Add(Twofold a, Twofold b) {
  Twofold s = TwoSum(a.hi, b.hi);
  return QuickTwoSum(s.hi, s.lo + a.lo + b.lo);
}

Twofold Multiply(Twofold a, Twofold b) {
  Twofold p = TwoProduct(a.hi, b.hi);
  return QuickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// π/2 in pieces: the first three of 33 bits, so that n times each is exact for n below 2^20.
constexpr double kHalfPi1 = 0x1.921fb544p+0;
constexpr double kHalfPi2 = 0x1.0b4611a6p-34;
constexpr double kHalfPi3 = 0x1.3198a2ep-69;
constexpr double kHalfPi4 = 0x1.b839a252049c1p-104;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kTwoPi = 2 * 0x1.921fb54442d18p+1;
constexpr double kMostQuarters = 1048576;  // 2^20

// (-1)^k / (2k+1)! and (-1)^k / (2k)!, each as the nearest pair of doubles.
constexpr Twofold kSinTerms[] = {
    {0x1.0000000000000p+0, 0x0.0p+0},                    // +1/1!
    {-0x1.5555555555555p-3, -0x1.5555555555555p-57},     // -1/3!
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},       // +1/5!
    {-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73},    // -1/7!
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},     // +1/9!
    {-0x1.ae64567f544e4p-26, 0x1.c062e06d1f209p-80},     // -1/11!
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},      // +1/13!
    {-0x1.ae7f3e733b81fp-41, -0x1.1d8656b0ee8cbp-97},    // -1/15!
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},     // +1/17!
    {-0x1.2f49b46814157p-57, -0x1.2650f61dbdcb4p-112},   // -1/19!
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},    // +1/21!
    {-0x1.761b41316381ap-75, 0x1.3423c7d91404fp-130},    // -1/23!
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},    // +1/25!
    {-0x1.d1ab1c2dccea3p-94, -0x1.054d0c78aea14p-149},   // -1/27!
    {0x1.259f98b4358adp-103, 0x1.eaf8c39dd9bc5p-157},    // +1/29!
    {-0x1.434d2e783f5bcp-113, -0x1.0b87b91be9affp-167},  // -1/31!
};
constexpr Twofold kCosTerms[] = {
    {0x1.0000000000000p+0, 0x0.0p+0},                    // +1/0!
    {-0x1.0000000000000p-1, 0x0.0p+0},                   // -1/2!
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},       // +1/4!
    {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65},     // -1/6!
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},      // +1/8!
    {-0x1.27e4fb7789f5cp-22, -0x1.cbbc05b4fa99ap-76},    // -1/10!
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},     // +1/12!
    {-0x1.93974a8c07c9dp-37, -0x1.05d6f8a2efd1fp-92},    // -1/14!
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},     // +1/16!
    {-0x1.6827863b97d97p-53, -0x1.eec01221a8b0bp-107},   // -1/18!
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},     // +1/20!
    {-0x1.0ce396db7f853p-70, 0x1.aebcdbd20331cp-124},    // -1/22!
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},    // +1/24!
    {-0x1.88e85fc6a4e5ap-89, 0x1.71c37ebd16540p-143},    // -1/26!
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},     // +1/28!
    {-0x1.3932c5047d60ep-108, -0x1.832b7b530a627p-162},  // -1/30!
};

// The sum of terms[k] z^k, by Horner's rule.
template <int N>
Twofold Series(const Twofold (&terms)[N], Twofold z) {
  Twofold s = terms[N - 1];
  for (int k = N - 2; k >= 0; --k) s = Add(Multiply(s, z), terms[k]);
  return s;
}

}  // namespace

SineCosine SinCos(double radians) {
  if (!std::isfinite(radians)) return {std::nan(""), std::nan("")};
  if (radians == 0) return {radians, 1};  // keeps the sign of a zero
  double a = radians;
  if (std::fabs(a) * kTwoOverPi >= kMostQuarters) a = std::fmod(a, kTwoPi);
  const double n = std::nearbyint(a * kTwoOverPi);
  // a − n·π/2: the first difference is exact, for a and n·kHalfPi1 lie within a factor of two.
  Twofold r = TwoSum(a - n * kHalfPi1, -n * kHalfPi2);
  r = Add(r, {-n * kHalfPi3, 0});
  const Twofold tail = TwoProduct(n, kHalfPi4);
  r = Add(r, {-tail.hi, -tail.lo});
  const Twofold z = Multiply(r, r);
  const double s = Multiply(r, Series(kSinTerms, z)).hi;
  const double c = Series(kCosTerms, z).hi;
  switch (static_cast<long long>(n) & 3) {
    case 0: return {s, c};
    case 1: return {c, -s};
    case 2: return {-s, -c};
    default: return {-c, s};
  }
}
