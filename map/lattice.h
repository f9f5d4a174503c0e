// One lattice object: reading it field by field from the stream, and the rule for when its arrays
// are too short for its dimensions (the loader reports such a lattice, the mesher skips it).
#pragma once

#include <cstdint>

#include "map/records.h"
#include "map/report.h"
#include "map/stream.h"

// Which of a lattice's arrays hold fewer elements than nx, ny and nz need (or none at all). When a
// dimension is below 1 none of them is read, so none is short.
struct ShortArrays {
  bool starts = false;   // xstart, zstart: ny + 1 layer boundaries
  bool ends = false;     // xend, zend: ny + 1
  bool heights = false;  // height: (nx + 1) x (nz + 1) vertex columns
  bool cells = false;    // cell: nx x ny x nz
};

// The shape rule, for any lattice record, whatever its counts (nothing overflows).
ShortArrays FindShortArrays(const Lattice& lat);

// True when any array is short by FindShortArrays.
bool HasShortArrays(const Lattice& lat);

// Where a lattice read stopped, for the report.
struct LatticeCut {
  const char* field = "";  // "its cell array"
  int64_t at = 0;          // file offset where that field begins
  bool nomem = false;      // memory ran out, rather than the file
};

// File offsets of the counts inside one lattice object, for the reports that follow the read:
// where its nstart, nend, dimensions, ncell and nlat stand.
struct LatticeSpots {
  int64_t nstart_at = 0, nend_at = 0, dims_at = 0, ncell_at = 0, nlat_at = 0;
};

// Reads one lattice's fields, the stream standing just after its marker; every count is checked
// against the bytes left before it sizes an array. Null when the file ends inside it (or memory
// runs out), `cut` then saying where. The caller owns the lattice (FreeLattice); `id` and
// `damaged` are left for it to set.
Lattice* ReadLattice(MapStream& in, LatticeCut& cut, LatticeSpots& spots);

// Marks `lat` (lattice `index` counted from 0) damaged when its arrays are short, and tells why
// through `shorts`, naming the offsets in `spots`.
void CheckShape(Lattice* lat, int64_t index, const LatticeSpots& spots, CappedReporter& shorts,
                LoadReport& report);

// The closing line for the short lattices `shorts` did not tell one by one.
void CloseShapeReport(const CappedReporter& shorts, LoadReport& report);

// Releases a lattice and its arrays (not its triangles or children).
void FreeLattice(Lattice* lat);
