// The placement of a lattice in its parent's frame.
#include "geom/place.h"

float Degrees(float radians) { return static_cast<float>(radians * kDegrees); }

Placement PlacementOf(const Lattice& lat) {
  return {{lat.pos[0], lat.pos[1], lat.pos[2]},
          {{2, Degrees(lat.rot[2])}, {1, Degrees(lat.rot[1])}, {0, Degrees(lat.rot[0])}}};
}

bool Mirrored(const Lattice& lat) {
  return ((lat.scale[0] < 0) + (lat.scale[1] < 0) + (lat.scale[2] < 0)) % 2 == 1;
}
