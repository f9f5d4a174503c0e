// One lattice object read field by field, each counted array through one helper, and the rule
// for arrays too short for the lattice's dimensions.
#include "map/lattice.h"

#include <cinttypes>
#include <new>
#include <string>

namespace {

// One lattice read in progress: the stream and where the read stands, for the report.
struct Reader {
  MapStream& in;
  LatticeCut& cut;
};

// Names the field about to be read. Once a read has failed the cut keeps naming the field the
// bytes ran out in.
void Step(Reader& r, const char* field) {
  if (r.in.failed) return;
  r.cut.field = field;
  r.cut.at = StreamOffset(r.in);
}

// True when `bytes` are left; otherwise the stream fails. Checked before a count sizes anything.
bool Need(MapStream& in, int64_t bytes) {
  if (StreamLeft(in) < bytes) in.failed = true;
  return !in.failed;
}

// Reads the varint count of field `name`; `spot` gets the count's offset.
bool ReadCount(Reader& r, const char* name, int32_t& n, int64_t& spot) {
  Step(r, name);
  spot = r.cut.at;
  n = ReadVarint(r.in);
  return !r.in.failed;
}

template <typename T>
T* NewArray(int32_t n) {
  if (n <= 0) return nullptr;
  return new (std::nothrow) T[static_cast<size_t>(n)];
}

// How the elements of a counted array lie in the file.
enum class Coding {
  kPairs,    // x then z, one 32-bit float each, into two arrays
  kWords,    // four-byte values, copied in one read
  kVarints,  // one varint each, at least one byte
};

// Reads the `n` elements of the array `a` (with kPairs, of `a` and `b`), allocated with exactly
// `n` elements once the fewest bytes they can take are known to be there.
template <Coding coding, typename T>
bool ReadCounted(Reader& r, const char* name, int32_t n, T*& a, T** b = nullptr) {
  Step(r, name);
  const int64_t least = coding == Coding::kPairs ? 8 : coding == Coding::kWords ? 4 : 1;
  if (!Need(r.in, least * n)) return false;
  a = NewArray<T>(n);
  if constexpr (coding == Coding::kPairs) *b = NewArray<T>(n);
  if (n > 0 && (a == nullptr || (coding == Coding::kPairs && *b == nullptr))) {
    r.cut.nomem = true;
    return false;
  }
  if constexpr (coding == Coding::kPairs) {
    for (int32_t k = 0; k < n; ++k) {
      a[k] = ReadF32(r.in);
      (*b)[k] = ReadF32(r.in);
    }
  } else if constexpr (coding == Coding::kWords) {
    return ReadArray32(r.in, a, static_cast<size_t>(n));
  } else {
    for (int32_t k = 0; k < n; ++k) a[k] = ReadVarint(r.in);
  }
  return !r.in.failed;
}

// The fixed fields before the start pairs: code, placement and the nineteen extra words.
bool ReadPlacement(Reader& r, Lattice& lat) {
  Step(r, "the three bytes after its marker");
  if (!Need(r.in, 3) || !Move(r.in, 3)) return false;
  Step(r, "its code");
  lat.code = ReadVarint(r.in);
  Step(r, "its position, rotation and scale");
  if (!Need(r.in, 36)) return false;
  for (float& v : lat.pos) v = ReadF32(r.in);
  for (float& v : lat.rot) v = ReadF32(r.in);
  for (float& v : lat.scale) v = ReadF32(r.in);
  Step(r, "its nineteen extra words");
  return ReadArray32(r.in, lat.extra, 19);
}

// The start and end pairs, the dimensions, heights and cells.
bool ReadGrid(Reader& r, Lattice& lat, LatticeSpots& spots) {
  if (!ReadCount(r, "its start-pair count", lat.nstart, spots.nstart_at) ||
      !ReadCounted<Coding::kPairs>(r, "its start pairs", lat.nstart, lat.xstart, &lat.zstart) ||
      !ReadCount(r, "its end-pair count", lat.nend, spots.nend_at) ||
      !ReadCounted<Coding::kPairs>(r, "its end pairs", lat.nend, lat.xend, &lat.zend))
    return false;
  Step(r, "its dimensions and height count");
  spots.dims_at = r.cut.at;
  lat.nx = ReadVarint(r.in);
  lat.ny = ReadVarint(r.in);
  lat.nz = ReadVarint(r.in);
  lat.nheight = ReadVarint(r.in);
  if (r.in.failed || !ReadCounted<Coding::kWords>(r, "its height array", lat.nheight, lat.height))
    return false;
  Step(r, "its three words after the heights");
  if (!ReadArray32(r.in, lat.extra2, 3)) return false;
  return ReadCount(r, "its cell count", lat.ncell, spots.ncell_at) &&
         ReadCounted<Coding::kWords>(r, "its cell array", lat.ncell, lat.cell);
}

// The list, the child ids (with their unresolved child array) and the fields after them.
bool ReadLinksAndTail(Reader& r, Lattice& lat, LatticeSpots& spots) {
  int64_t listspot = 0;
  if (!ReadCount(r, "its list count", lat.nlist, listspot) ||
      !ReadCounted<Coding::kVarints>(r, "its list", lat.nlist, lat.list) ||
      !ReadCount(r, "its child count", lat.nlat, spots.nlat_at) ||
      !ReadCounted<Coding::kVarints>(r, "its child ids", lat.nlat, lat.tlat))
    return false;
  lat.child = NewArray<Lattice*>(lat.nlat);
  if (lat.nlat > 0 && lat.child == nullptr) {
    r.cut.nomem = true;
    return false;
  }
  for (int32_t k = 0; k < lat.nlat; ++k) lat.child[k] = nullptr;
  Step(r, "its four quad words");
  if (!ReadArray32(r.in, lat.quad, 4)) return false;
  Step(r, "its last word");
  lat.last = ReadU32(r.in);
  Step(r, "its flag byte");
  int b = ReadByte(r.in);
  if (r.in.failed) return false;
  lat.flag = static_cast<int8_t>(static_cast<uint8_t>(b));
  return true;
}

}  // namespace

ShortArrays FindShortArrays(const Lattice& lat) {
  ShortArrays s;
  if (lat.nx < 1 || lat.ny < 1 || lat.nz < 1) return s;
  const int64_t nx = lat.nx, ny = lat.ny, nz = lat.nz;
  s.starts = lat.nstart < ny + 1 || lat.xstart == nullptr || lat.zstart == nullptr;
  s.ends = lat.nend < ny + 1 || lat.xend == nullptr || lat.zend == nullptr;
  s.heights = lat.nheight < (nx + 1) * (nz + 1) || lat.height == nullptr;
  // Checked in two steps so that the product never overflows.
  s.cells = lat.ncell < nx * ny || lat.ncell < nx * ny * nz || lat.cell == nullptr;
  return s;
}

bool HasShortArrays(const Lattice& lat) {
  const ShortArrays s = FindShortArrays(lat);
  return s.starts || s.ends || s.heights || s.cells;
}

Lattice* ReadLattice(MapStream& in, LatticeCut& cut, LatticeSpots& spots) {
  Lattice* lat = new (std::nothrow) Lattice{};
  if (lat == nullptr) {
    cut.nomem = true;
    return nullptr;
  }
  Reader r{in, cut};
  if (ReadPlacement(r, *lat) && ReadGrid(r, *lat, spots) && ReadLinksAndTail(r, *lat, spots))
    return lat;
  FreeLattice(lat);
  return nullptr;
}

void CheckShape(Lattice* lat, int64_t index, const LatticeSpots& spots, CappedReporter& shorts,
                LoadReport& report) {
  const ShortArrays s = FindShortArrays(*lat);
  if (!(s.starts || s.ends || s.heights || s.cells)) return;
  // Counts come from varints here, so these products stay far inside 64 bits.
  const int64_t nx = lat->nx, ny = lat->ny, nz = lat->nz;
  std::string what;
  auto add = [&](const std::string& part) {
    if (!what.empty()) what += "; ";
    what += part;
  };
  if (s.starts)
    add(Format("it has %d start pairs but %" PRId64 " layers need %" PRId64 ", at byte %" PRId64,
               lat->nstart, ny, ny + 1, spots.nstart_at));
  if (s.ends)
    add(Format("it has %d end pairs but %" PRId64 " layers need %" PRId64 ", at byte %" PRId64,
               lat->nend, ny, ny + 1, spots.nend_at));
  if (s.heights)
    add(Format("height array holds %d values but %" PRId64 " x %" PRId64 " cells need %" PRId64
               ", at byte %" PRId64,
               lat->nheight, nx, nz, (nx + 1) * (nz + 1), spots.dims_at));
  if (s.cells)
    add(Format("cell array holds %d values but %" PRId64 " x %" PRId64 " x %" PRId64
               " cells need %" PRId64 ", at byte %" PRId64,
               lat->ncell, nx, ny, nz, nx * ny * nz, spots.ncell_at));
  lat->damaged = true;
  report.damaged = true;
  if (!Tell(shorts)) return;
  report.problems.push_back(
      Format("lattice %" PRId64 " (id %d): ", index + 1, lat->id) + what + "; it gets no triangles");
}

void CloseShapeReport(const CappedReporter& shorts, LoadReport& report) {
  CloseReport(shorts, report,
              "more lattice has arrays too short for its dimensions; it gets no triangles",
              "more lattices have arrays too short for their dimensions; they get no triangles");
}

void FreeLattice(Lattice* lat) {
  delete[] lat->xstart;
  delete[] lat->zstart;
  delete[] lat->xend;
  delete[] lat->zend;
  delete[] lat->height;
  delete[] lat->cell;
  delete[] lat->list;
  delete[] lat->tlat;
  delete[] lat->child;
  delete lat;
}
