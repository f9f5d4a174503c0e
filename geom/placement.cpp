// The lattice placement in double, shared by the export and the scene's bounds.
#include "geom/placement.h"

#include <cmath>

// Places a lattice by right-multiplying single-axis turns onto its translation; the resulting map
// then carries points into the parent's frame.
Affine Mul(const Affine& a, const Affine& b) {
  Affine r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
      // The bottom row, not stored, is 0 0 0 1, so a's translation enters column 3 alone.
      r.m[i][j] = j == 3 ? s + a.m[i][3] : s;
    }
  }
  return r;
}

Affine Turn(int axis, float rad) {
  const float deg = static_cast<float>(rad * kDegrees);
  const double t = deg * (3.14159265358979323846 / 180.0);
  const double c = std::cos(t);
  const double s = std::sin(t);
  Affine r = kIdentity;
  // Cyclic order keeps the turn's sign right: axis 1 gives p = 2, q = 0, so -s lands in m[2][0].
  const int p = (axis + 1) % 3;
  const int q = (axis + 2) % 3;
  r.m[p][p] = c;
  r.m[p][q] = -s;
  r.m[q][p] = s;
  r.m[q][q] = c;
  return r;
}

Affine LatticeAffine(const Lattice* lat) {
  Affine r = kIdentity;
  r.m[0][3] = lat->pos[0];
  r.m[1][3] = lat->pos[1];
  r.m[2][3] = lat->pos[2];
  r = Mul(r, Turn(2, lat->rot[2]));
  r = Mul(r, Turn(1, lat->rot[1]));
  return Mul(r, Turn(0, lat->rot[0]));
}

void ApplyPoint(const Affine& a, const double* p, double* out) {
  // `out` must not overlap `p`: out[0] is written before later rows read p[0].
  for (int i = 0; i < 3; ++i)
    out[i] = a.m[i][0] * p[0] + a.m[i][1] * p[1] + a.m[i][2] * p[2] + a.m[i][3];
}
