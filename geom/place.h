// How a lattice is placed in its parent's frame, the one rule that drawing and exporting share.
#pragma once

#include <cstdint>

#include "map/records.h"

// Radians to degrees: this exact value and not 180/pi, for the pictures and exports depend on it.
constexpr double kDegrees = 57.29578;

// `radians` × kDegrees rounded to float, the angle glRotatef is handed.
float Degrees(float radians);

// The most levels a drawn tree nests, the root being level 1: OpenGL guarantees a modelview stack
// of 32 matrices, and one is the camera's. Deeper lattices are left out whatever more the driver's
// stack holds, so that what a frame draws is known before any context exists.
constexpr int32_t kDrawLevels = 31;

// A turn of `degrees` about coordinate axis `axis` (0 x, 1 y, 2 z), as glRotatef makes it.
struct AxisTurn {
  int axis;
  float degrees;
};

// A lattice in its parent's frame: the translation by `pos`, then turns[0], turns[1] and turns[2]
// multiplied on the right in that order, so that a vertex is turned about x, then y, then z, and
// then moved. The lattice's scale is already in its triangles.
struct Placement {
  float pos[3];
  AxisTurn turns[3];
};

// The placement of `lat` from its pos and rot.
Placement PlacementOf(const Lattice& lat);

// Whether the scale baked into the triangles mirrors them: an odd number of negative components.
bool Mirrored(const Lattice& lat);
