// Affine maps and rotations for placing lattices as the renderer places them, in double: the
// export and the scene bounds share them.
#pragma once

#include <array>

#include "geom/place.h"
#include "map/records.h"

// An affine map of 3-space: a 3 × 3 linear part and a translation in column 3.
struct Affine {
  double m[3][4];
};

extern const Affine kIdentity;
// y up to z up: (x, y, z) becomes (x, −z, y), a quarter turn about x that keeps handedness.
extern const Affine kZUp;

// a · b: b applied first.
Affine Mul(const Affine& a, const Affine& b);

// The turn glRotatef makes for `t`, whose angle is already the float it is handed.
Affine Turn(const AxisTurn& t);

// The lattice's placement in its parent's frame (geom/place.h) as glTranslatef and glRotatef
// multiply it onto the matrix.
Affine Local(const Lattice* lat);

// `a` applied to the point (or, with `point` false, the direction) `v`, rounded to float.
std::array<float, 3> Apply(const Affine& a, const float* v, bool point);

// `a` applied to the point `p`, kept in double.
void ApplyPoint(const Affine& a, const double* p, double* out);

// The rotation part of Local(lat) as a unit quaternion x, y, z, w; NaN where an angle is not finite.
std::array<double, 4> Rotation(const Lattice* lat);
