// The maps the export is tried on, made by our writer: shared by the export's tests and by the
// program that writes them out for comparing two builds.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>

#include "map/writer.h"

// Root (id 1): a 2 × 1 × 1 block at (10, 0, 0), a quarter turn about z, with children A and B.
// A (id 2): a unit cube at (1, 0, 0). B (id 3): a unit cube at (0, 5, 0) whose child is A again.
inline MapDraft SceneDraft() {
  MapDraft d;
  d.hdr[8] = 1;
  LatticeDraft root = BlockDraft(2, 1, 1);
  root.pos[0] = 10;
  root.rot[2] = 1.5707964f;
  root.tlat = {2, 3};
  LatticeDraft a = BlockDraft(1, 1, 1);
  a.pos[0] = 1;
  LatticeDraft b = BlockDraft(1, 1, 1);
  b.pos[1] = 5;
  b.tlat = {2};
  d.lattices = {root, a, b};
  return d;
}

// The maps every format is tried on.
struct MapCase {
  const char* name;
  std::function<MapDraft()> draft;
  bool closed;        // every exported object bounds a solid
  int64_t nonfinite;  // triangles left out for a non-finite corner
  int64_t own;        // glTF meshes beyond one per distinct lattice
};

// Rotations about every axis at two levels, and a lattice drawn under two parents.
inline MapDraft NestedDraft() {
  MapDraft d = SceneDraft();
  d.lattices[0].rot[0] = 0.4f;
  d.lattices[0].rot[1] = -0.9f;
  d.lattices[1].rot[0] = 0.2f;
  d.lattices[1].rot[1] = 0.3f;
  d.lattices[1].rot[2] = -1.2f;
  d.lattices[2].rot[0] = 2.5f;
  return d;
}

// Lattice 2 drawn four times: twice under the root, twice under lattice 3.
inline MapDraft SharedDraft() {
  MapDraft d;
  d.hdr[8] = 1;
  LatticeDraft root = BlockDraft(1, 1, 1);
  root.tlat = {2, 2, 3};
  LatticeDraft two = BlockDraft(2, 1, 1);
  two.pos[0] = 3;
  two.rot[1] = 0.5f;
  LatticeDraft three = BlockDraft(1, 2, 1);
  three.pos[1] = 4;
  three.rot[0] = 0.7f;
  three.tlat = {2, 2};
  d.lattices = {root, two, three};
  return d;
}

// One, two and three negative scale components, under a turned parent and under each other.
inline MapDraft MirroredDraft() {
  MapDraft d;
  d.hdr[8] = 1;
  LatticeDraft root = BlockDraft(1, 1, 1);
  root.rot[1] = 0.8f;
  root.tlat = {2, 3, 4, 5};
  LatticeDraft one = BlockDraft(2, 1, 2);
  one.scale[0] = -1;
  one.pos[0] = 3;
  LatticeDraft two = BlockDraft(2, 2, 1);
  two.scale[0] = -1;
  two.scale[1] = -2;
  two.pos[1] = 4;
  LatticeDraft three = BlockDraft(1, 2, 2);
  three.scale[0] = three.scale[1] = three.scale[2] = -0.5f;
  three.rot[2] = 1.0f;
  three.pos[2] = -4;
  LatticeDraft deep = BlockDraft(1, 1, 3);
  deep.scale[2] = -1.5f;
  deep.pos[0] = -5;
  deep.tlat = {2};
  d.lattices = {root, one, two, three, deep};
  return d;
}

// Every boundary, width and column moved a little, an empty corner cell and a hollow centre.
inline MapDraft DeformedDraft() {
  MapDraft d;
  d.hdr[8] = 1;
  LatticeDraft lat = BlockDraft(3, 3, 3);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> off(-0.3f, 0.3f);
  for (auto* arr : {&lat.xstart, &lat.zstart, &lat.xend, &lat.zend, &lat.height}) {
    for (float& f : *arr) f = off(rng);
  }
  lat.cell[(1 * 3 + 1) * 3 + 1] = 0;  // the centre: a cavity
  lat.cell[0] = 0;                    // a corner
  lat.scale[0] = 1.5f;
  lat.rot[0] = 0.3f;
  d.lattices = {lat};
  return d;
}

// A flattened lattice and one whose lowest boundary has no width: triangles with no area.
inline MapDraft DegenerateDraft() {
  MapDraft d;
  d.hdr[8] = 1;
  LatticeDraft root = BlockDraft(2, 2, 2);
  root.tlat = {2, 3};
  LatticeDraft flat = BlockDraft(2, 1, 1);
  flat.scale[1] = 0;
  flat.pos[0] = 4;
  LatticeDraft pinched = BlockDraft(1, 1, 1);
  pinched.xstart[0] = 0.5f;
  pinched.xend[0] = -0.5f;
  pinched.pos[2] = 4;
  d.lattices = {root, flat, pinched};
  return d;
}

inline constexpr int kChain = 40;

// A chain of unit cubes nested deeper than the viewer's matrix stack, each a step and a turn on.
inline MapDraft DeepDraft() {
  MapDraft d;
  d.hdr[8] = 1;
  for (int i = 0; i < kChain; ++i) {
    LatticeDraft lat = BlockDraft(1, 1, 1);
    lat.pos[0] = 1.25f;
    lat.rot[2] = 0.1f;
    if (i + 1 < kChain) lat.tlat = {i + 2};
    d.lattices.push_back(lat);
  }
  return d;
}

// Lattices placed at a NaN, an infinite scale, an angle too large for a float in degrees, beyond
// float range by two large steps, and one (lattice 6) partly beyond it in its first instance only.
inline MapDraft NonFiniteDraft() {
  MapDraft d;
  d.hdr[8] = 1;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  LatticeDraft root = BlockDraft(1, 1, 1);
  root.tlat = {2, 4, 5, 6, 7, 8};
  LatticeDraft a = BlockDraft(1, 1, 1);  // 2, with 3 below it
  a.pos[1] = nan;
  a.tlat = {3};
  LatticeDraft b = BlockDraft(1, 1, 1);  // 3
  LatticeDraft c = BlockDraft(1, 1, 1);  // 4
  c.scale[0] = std::numeric_limits<float>::infinity();
  LatticeDraft e = BlockDraft(1, 1, 1);  // 5
  e.rot[0] = 1e38f;
  LatticeDraft big = BlockDraft(3, 1, 1);  // 6: x from 0.5e38 to 3.5e38 under the root
  big.scale[0] = 1e38f;
  big.pos[0] = 2e38f;
  LatticeDraft back = BlockDraft(1, 1, 1, 0);  // 7: brings 6 back to the origin
  back.pos[0] = -2e38f;
  back.tlat = {6};
  LatticeDraft far = BlockDraft(1, 1, 1, 0);  // 8: twice 3e38 is beyond float range
  far.pos[0] = 3e38f;
  far.tlat = {9};
  LatticeDraft farther = BlockDraft(1, 1, 1);  // 9
  farther.pos[0] = 3e38f;
  d.lattices = {root, a, b, c, e, big, back, far, farther};
  return d;
}

inline const MapCase kMaps[] = {
    {"nested", NestedDraft, true, 0, 0},
    {"shared", SharedDraft, true, 0, 0},
    {"mirrored", MirroredDraft, true, 0, 0},
    {"deformed", DeformedDraft, true, 0, 0},
    {"degenerate", DegenerateDraft, false, 0, 0},
    {"deep", DeepDraft, true, 0, 0},
    // 12 each for lattices 2, 3, 4, 5 and 9; the 10 of 6's last cell in its first instance.
    {"nonfinite", NonFiniteDraft, false, 70, 1},
};

// A case by its name, in the names of the tests.
inline void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }
