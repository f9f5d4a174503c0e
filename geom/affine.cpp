// Affine maps and quaternions of the lattice placement.
#include "geom/affine.h"

#include <cmath>

#include "geom/place.h"
#include "geom/trig.h"

// Turns a lattice's position and axis turns into a 3 × 4 matrix or a unit quaternion, and applies
// such matrices to points and directions. Local and Rotation read the same PlacementOf result and
// multiply its turns in the same order, so matrix and quaternion must be changed together.
const Affine kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
const Affine kZUp = {{{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}}};

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

Affine Turn(const AxisTurn& t) {
  const double a = t.degrees * (kPi / 180.0);
  const SineCosine sc = SinCos(a);
  const double c = sc.cos;
  const double s = sc.sin;
  Affine r = kIdentity;
  // The two axes after the turning one, cyclically, which keeps the turn right-handed: axis 1
  // gives p = 2, q = 0, so 90 degrees takes z to x.
  const int p = (t.axis + 1) % 3;
  const int q = (t.axis + 2) % 3;
  r.m[p][p] = c;
  r.m[p][q] = -s;
  r.m[q][p] = s;
  r.m[q][q] = c;
  return r;
}

namespace {

// The half-angle quaternion of Turn(t).
std::array<double, 4> HalfTurn(const AxisTurn& t) {
  const double a = t.degrees * (kPi / 360.0);
  const SineCosine sc = SinCos(a);
  std::array<double, 4> q = {0, 0, 0, sc.cos};
  q[static_cast<std::size_t>(t.axis)] = sc.sin;
  return q;
}

}  // namespace

// Hamilton product, scalar last; like Mul, b acts first.
std::array<double, 4> QuatMul(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

Affine Mul(const Affine& a, const Affine& b) {
  Affine r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
      // The unstored bottom row is 0 0 0 1, so only column 3 picks up a's translation.
      r.m[i][j] = j == 3 ? s + a.m[i][3] : s;
    }
  }
  return r;
}

Affine Local(const Lattice* lat) {
  const Placement p = PlacementOf(*lat);
  Affine r = kIdentity;
  for (int i = 0; i < 3; ++i) r.m[i][3] = p.pos[i];
  // Multiplying on the right makes the last turn act on a point first and the translation last.
  for (const AxisTurn& t : p.turns) r = Mul(r, Turn(t));
  return r;
}

std::array<float, 3> Apply(const Affine& a, const float* v, bool point) {
  std::array<float, 3> r;
  for (int i = 0; i < 3; ++i) {
    double s = a.m[i][0] * v[0] + a.m[i][1] * v[1] + a.m[i][2] * v[2];
    r[i] = static_cast<float>(point ? s + a.m[i][3] : s);
  }
  return r;
}

// `out` must not overlap `p`, which is read again after out[0] is written.
void ApplyPoint(const Affine& a, const double* p, double* out) {
  for (int i = 0; i < 3; ++i)
    out[i] = a.m[i][0] * p[0] + a.m[i][1] * p[1] + a.m[i][2] * p[2] + a.m[i][3];
}

std::array<double, 4> Rotation(const Lattice* lat) {
  const Placement p = PlacementOf(*lat);
  std::array<double, 4> q =
      QuatMul(QuatMul(HalfTurn(p.turns[0]), HalfTurn(p.turns[1])), HalfTurn(p.turns[2]));
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Takes out the rounding left by the sines, cosines and products.
  for (double& c : q) c /= len;
  return q;
}
