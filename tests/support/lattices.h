// Lattices built in memory for the tests of the mesher, the export and the benchmarks: the arrays
// live in vectors beside the record.
#pragma once

#include <cstdint>
#include <vector>

#include "map/records.h"

// A lattice record and the arrays it points into. Keep it at a fixed address once bound.
struct OwnedLattice {
  Lattice lat{};
  std::vector<float> xstart, zstart, xend, zend, height;
  std::vector<int32_t> cell;
  std::vector<Lattice*> child;
};

// Points the record's arrays and counts at the vectors; call again after resizing any of them.
inline void Bind(OwnedLattice& o) {
  Lattice& l = o.lat;
  l.nstart = static_cast<int32_t>(o.xstart.size());
  l.nend = static_cast<int32_t>(o.xend.size());
  l.xstart = o.xstart.data();
  l.zstart = o.zstart.data();
  l.xend = o.xend.data();
  l.zend = o.zend.data();
  l.nheight = static_cast<int32_t>(o.height.size());
  l.height = o.height.data();
  l.ncell = static_cast<int32_t>(o.cell.size());
  l.cell = o.cell.data();
  l.nlat = static_cast<int32_t>(o.child.size());
  l.child = o.child.data();
}

// An nx × ny × nz block: every array at its needed length, offsets and heights 0, scale 1 and
// every cell word set to `solid`.
inline void MakeBlock(OwnedLattice& o, int32_t nx, int32_t ny, int32_t nz, int32_t solid = 1) {
  o.lat = Lattice{};
  o.lat.nx = nx;
  o.lat.ny = ny;
  o.lat.nz = nz;
  o.lat.scale[0] = o.lat.scale[1] = o.lat.scale[2] = 1.0f;
  const std::size_t nb = ny > 0 ? static_cast<std::size_t>(ny) + 1 : 0;
  o.xstart.assign(nb, 0.0f);
  o.zstart.assign(nb, 0.0f);
  o.xend.assign(nb, 0.0f);
  o.zend.assign(nb, 0.0f);
  const bool some = nx > 0 && ny > 0 && nz > 0;
  o.height.assign(some ? static_cast<std::size_t>(nx + 1) * (nz + 1) : 0, 0.0f);
  o.cell.assign(some ? static_cast<std::size_t>(nx) * ny * nz : 0, solid);
  o.child.clear();
  Bind(o);
}

// The triangles of a list, in order.
inline std::vector<const Triangle*> Triangles(const Lattice& lat) {
  std::vector<const Triangle*> out;
  for (const Triangle* t = lat.tris; t != nullptr; t = t->next) out.push_back(t);
  return out;
}
