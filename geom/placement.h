// Where a lattice lands: the renderer's placement of a lattice in its parent's frame, in double.
#pragma once

#include "map/records.h"

// Radians to degrees as the renderer hands angles to glRotatef: this exact value, not 180/pi.
constexpr double kDegrees = 57.29578;

// An affine map of 3-space: a 3 × 3 linear part and a translation in column 3.
struct Affine {
  double m[3][4];
};

constexpr Affine kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// a · b: b applied first.
Affine Mul(const Affine& a, const Affine& b);

// The turn glRotatef makes about one axis (0 x, 1 y, 2 z) when the renderer hands it `rad`
// radians: rad × kDegrees rounded to float, taken back to radians in double.
Affine Turn(int axis, float rad);

// T(pos) · Rz · Ry · Rx of `lat`, the order in which the renderer multiplies them onto its
// parent's matrix.
Affine LatticeAffine(const Lattice* lat);

// a applied to the point p, in double.
void ApplyPoint(const Affine& a, const double* p, double* out);
