// Reads map files: the stream, the lattice objects, child links and the load log.
#include "map/loader.h"

#include <bit>
#include <cstdarg>
#include <cinttypes>
#include <cstring>
#include <new>

namespace {

// Refills the window from the file. False at the end of the file or over memory.
bool Refill(MapStream& in) {
  if (in.file == nullptr) return false;
  size_t got = std::fread(in.block.data(), 1, in.blocksize, in.file);
  in.start = in.cur = in.block.data();
  in.end = in.start + got;
  in.filepos += static_cast<int64_t>(got);
  return got > 0;
}

// Copies `n` bytes to `dst`. On a short read sets `failed`, zeroes `dst` and consumes nothing more.
bool ReadBytes(MapStream& in, void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  if (in.failed) {
    std::memset(out, 0, n);
    return false;
  }
  size_t want = n;
  while (n > 0) {
    size_t have = static_cast<size_t>(in.end - in.cur);
    if (have == 0) {
      // Large arrays go straight into their destination, past our block.
      if (in.file != nullptr && n >= in.blocksize) {
        size_t got = std::fread(out, 1, n, in.file);
        in.filepos += static_cast<int64_t>(got);
        in.start = in.cur = in.end;  // the block no longer holds the bytes just before filepos
        out += got;
        n -= got;
        if (n > 0) break;
        continue;
      }
      if (!Refill(in)) break;
      continue;
    }
    size_t take = have < n ? have : n;
    std::memcpy(out, in.cur, take);
    in.cur += take;
    out += take;
    n -= take;
  }
  if (n > 0) {
    in.failed = true;
    std::memset(static_cast<uint8_t*>(dst), 0, want);
    return false;
  }
  return true;
}

inline int ReadByte(MapStream& in) {
  if (in.failed || (in.cur == in.end && !Refill(in))) {
    in.failed = true;
    return -1;
  }
  return *in.cur++;
}

inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t ReadU32(MapStream& in) {
  if (!in.failed && in.end - in.cur >= 4) {
    uint32_t v = LoadLE32(in.cur);
    in.cur += 4;
    return v;
  }
  uint8_t b[4];
  ReadBytes(in, b, 4);
  return LoadLE32(b);
}

inline int32_t ReadI32(MapStream& in) { return static_cast<int32_t>(ReadU32(in)); }
inline float ReadF32(MapStream& in) { return std::bit_cast<float>(ReadU32(in)); }

// Reads `n` four-byte little-endian values into `dst` in one copy.
bool ReadArray32(MapStream& in, void* dst, size_t n) {
  if (!ReadBytes(in, dst, 4 * n)) return false;
  if constexpr (std::endian::native == std::endian::big) {
    auto* w = static_cast<uint32_t*>(dst);
    for (size_t k = 0; k < n; ++k) w[k] = LoadLE32(reinterpret_cast<const uint8_t*>(&w[k]));
  }
  return true;
}

// Moves the read position by `delta`. A move that would leave the file sets `failed`.
bool Move(MapStream& in, int64_t delta) {
  if (in.failed) return false;
  int64_t target = StreamOffset(in) + delta;
  if (target < 0 || target > in.size) {
    in.failed = true;
    return false;
  }
  int64_t winstart = in.filepos - (in.end - in.start);
  if (target >= winstart && target <= in.filepos) {
    in.cur = in.end - (in.filepos - target);
    return true;
  }
  if (fseeko(in.file, static_cast<off_t>(target), SEEK_SET) != 0) {
    in.failed = true;
    return false;
  }
  in.filepos = target;
  in.start = in.cur = in.end = in.block.data();
  return true;
}

// Reads until `count` zero bytes have been read. False when the file ends first.
bool SkipZeros(MapStream& in, int64_t count) {
  if (in.failed) return false;
  while (count > 0) {
    if (in.cur == in.end && (in.failed || !Refill(in))) {
      in.failed = true;
      return false;
    }
    const void* z = std::memchr(in.cur, 0, static_cast<size_t>(in.end - in.cur));
    if (z == nullptr) {
      in.cur = in.end;
      continue;
    }
    in.cur = static_cast<const uint8_t*>(z) + 1;
    --count;
  }
  return true;
}

template <typename T>
T* NewArray(int32_t n) {
  if (n <= 0) return nullptr;
  return new (std::nothrow) T[static_cast<size_t>(n)];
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

#ifdef __MINGW32__
// MinGW's own printf family (see cmake/mingw.cmake), not the system's, formats these.
std::string Format(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
std::string Format(const char* fmt, ...) {
  // Sized by a first pass: reports carry paths, which may be long.
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int len = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(len > 0 ? static_cast<size_t>(len) : 0, '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

// The load log: opened and emptied once, then each line appended in one write. The first
// failure ends the logging and is reported; the load goes on.
struct Log {
  const char* path = nullptr;
  LogFile file;
  bool open = false;
  LoadReport* report = nullptr;

  void Fail(const std::string& why, const char* outcome) {
    if (open) CloseLog(file);
    open = false;
    report->logerror = std::string(path) + why + outcome;
  }
  // Opens and empties the log, unless it is the file being read: emptying that would destroy the
  // map before it is read.
  void Start(const MapStream& in) {
    if (path == nullptr) return;
    std::string why;
    if (!OpenLog(file, path, why)) return Fail(why, "; the load log is not written");
    open = true;
    if (in.file != nullptr && SameFileId(file.id, in.id))
      return Fail(" is the map file itself", "; the load log is not written");
    if (!EmptyLog(file, why)) return Fail(why, "; the load log is not written");
  }
  void Write(const char* text, size_t len) {
    if (!open) return;
    std::string why;
    if (!WriteLog(file, text, len, why)) Fail(why, "; the rest of the load log is not written");
  }
  ~Log() {
    if (open) CloseLog(file);
  }
};

inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A file can repeat one defect millions of times; the report names the first few of a kind in a
// lattice and the first few lattices with it, and counts the rest in one closing line.
constexpr int64_t kReportsPerLattice = 3;
constexpr int64_t kLatticesPerKind = 8;

// "1 more link" / "5 more links".
std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Where a lattice read stopped, for the report.
struct Cut {
  const char* field = "";
  int64_t at = 0;
  bool nomem = false;
};

// File offsets inside one lattice object, for the reports that follow the read.
struct LatticeSpots {
  int64_t nstart = 0, nend = 0, dims = 0, ncell = 0, nlat = 0;
};

// Reads one lattice's fields, the stream standing just after its marker. Null when the file ends
// inside it (or memory runs out); `cut` then says where.
Lattice* ReadLattice(MapStream& in, Cut& cut, LatticeSpots& spots) {
  Lattice* lat = new (std::nothrow) Lattice{};
  if (lat == nullptr) {
    cut.nomem = true;
    return nullptr;
  }
  // Once a read has failed, the report keeps naming the field the bytes ran out in.
  auto step = [&](const char* field) {
    if (in.failed) return;
    cut.field = field;
    cut.at = StreamOffset(in);
  };
  auto fail = [&]() -> Lattice* {
    FreeLattice(lat);
    return nullptr;
  };
  // Checks that `bytes` are there before anything is sized by the count behind them.
  auto need = [&](int64_t bytes) {
    if (StreamLeft(in) < bytes) in.failed = true;
    return !in.failed;
  };
  auto nomem = [&]() -> Lattice* {
    cut.nomem = true;
    return fail();
  };

  step("the three bytes after its marker");
  if (!need(3) || !Move(in, 3)) return fail();
  step("its code");
  lat->code = ReadVarint(in);
  step("its position, rotation and scale");
  if (!need(36)) return fail();
  for (float& v : lat->pos) v = ReadF32(in);
  for (float& v : lat->rot) v = ReadF32(in);
  for (float& v : lat->scale) v = ReadF32(in);
  step("its nineteen extra words");
  if (!ReadArray32(in, lat->extra, 19)) return fail();

  // Start and end pairs alternate x and z, so they are read in pairs rather than in one copy.
  auto pairs = [&](int32_t& n, float*& xs, float*& zs, const char* countname,
                   const char* arrayname, int64_t& spot) -> bool {
    step(countname);
    spot = cut.at;
    n = ReadVarint(in);
    if (in.failed) return false;
    step(arrayname);
    if (!need(8 * static_cast<int64_t>(n))) return false;
    xs = NewArray<float>(n);
    zs = NewArray<float>(n);
    if (n > 0 && (xs == nullptr || zs == nullptr)) {
      cut.nomem = true;
      return false;
    }
    for (int32_t k = 0; k < n; ++k) {
      xs[k] = ReadF32(in);
      zs[k] = ReadF32(in);
    }
    return true;
  };
  if (!pairs(lat->nstart, lat->xstart, lat->zstart, "its start-pair count", "its start pairs",
             spots.nstart))
    return fail();
  if (!pairs(lat->nend, lat->xend, lat->zend, "its end-pair count", "its end pairs", spots.nend))
    return fail();

  step("its dimensions and height count");
  spots.dims = cut.at;
  lat->nx = ReadVarint(in);
  lat->ny = ReadVarint(in);
  lat->nz = ReadVarint(in);
  lat->nheight = ReadVarint(in);
  if (in.failed) return fail();
  // Four-byte arrays are copied in one read, once their bytes are known to be there.
  auto words = [&]<typename T>(int32_t n, T*& values, const char* arrayname) -> bool {
    step(arrayname);
    if (!need(4 * static_cast<int64_t>(n))) return false;
    values = NewArray<T>(n);
    if (n > 0 && values == nullptr) {
      cut.nomem = true;
      return false;
    }
    return ReadArray32(in, values, static_cast<size_t>(n));
  };
  if (!words(lat->nheight, lat->height, "its height array")) return fail();
  step("its three words after the heights");
  if (!ReadArray32(in, lat->extra2, 3)) return fail();

  step("its cell count");
  spots.ncell = cut.at;
  lat->ncell = ReadVarint(in);
  if (in.failed) return fail();
  if (!words(lat->ncell, lat->cell, "its cell array")) return fail();

  // Each varint takes at least one byte, so the count is checked against that before allocating.
  auto varints = [&](int32_t& n, int32_t*& values, const char* countname,
                     const char* arrayname, int64_t& spot) -> bool {
    step(countname);
    spot = cut.at;
    n = ReadVarint(in);
    if (in.failed) return false;
    step(arrayname);
    if (!need(n)) return false;
    values = NewArray<int32_t>(n);
    if (n > 0 && values == nullptr) {
      cut.nomem = true;
      return false;
    }
    for (int32_t k = 0; k < n; ++k) values[k] = ReadVarint(in);
    return !in.failed;
  };
  int64_t listspot = 0;
  if (!varints(lat->nlist, lat->list, "its list count", "its list", listspot)) return fail();
  if (!varints(lat->nlat, lat->tlat, "its child count", "its child ids", spots.nlat)) return fail();
  lat->child = NewArray<Lattice*>(lat->nlat);
  if (lat->nlat > 0 && lat->child == nullptr) return nomem();
  for (int32_t k = 0; k < lat->nlat; ++k) lat->child[k] = nullptr;

  step("its four quad words");
  if (!ReadArray32(in, lat->quad, 4)) return fail();
  step("its last word");
  lat->last = ReadU32(in);
  step("its flag byte");
  int b = ReadByte(in);
  if (in.failed) return fail();
  lat->flag = static_cast<int8_t>(static_cast<uint8_t>(b));
  return lat;
}

// Marks a lattice whose arrays are shorter than its dimensions need, and says why for the first
// kLatticesPerKind such lattices; `nshort` counts them all.
void CheckShape(Lattice* lat, int64_t index, const LatticeSpots& spots, LoadReport& report,
                int64_t& nshort) {
  if (lat->nx < 1 || lat->ny < 1 || lat->nz < 1) return;
  int64_t nx = lat->nx, ny = lat->ny, nz = lat->nz;
  std::string what;
  auto add = [&](const std::string& s) {
    if (!what.empty()) what += "; ";
    what += s;
  };
  if (lat->nstart < ny + 1)
    add(Format("it has %d start pairs but %" PRId64 " layers need %" PRId64 ", at byte %" PRId64,
               lat->nstart, ny, ny + 1, spots.nstart));
  if (lat->nend < ny + 1)
    add(Format("it has %d end pairs but %" PRId64 " layers need %" PRId64 ", at byte %" PRId64,
               lat->nend, ny, ny + 1, spots.nend));
  if (lat->nheight < (nx + 1) * (nz + 1))
    add(Format("height array holds %d values but %" PRId64 " x %" PRId64 " cells need %" PRId64
               ", at byte %" PRId64,
               lat->nheight, nx, nz, (nx + 1) * (nz + 1), spots.dims));
  if (lat->ncell < nx * ny * nz)
    add(Format("cell array holds %d values but %" PRId64 " x %" PRId64 " x %" PRId64
               " cells need %" PRId64 ", at byte %" PRId64,
               lat->ncell, nx, ny, nz, nx * ny * nz, spots.ncell));
  if (what.empty()) return;
  lat->damaged = true;
  report.damaged = true;
  if (nshort++ >= kLatticesPerKind) return;
  report.problems.push_back(
      Format("lattice %" PRId64 " (id %d): ", index + 1, lat->id) + what + "; it gets no triangles");
}

// Nulls every child link that leads back to a lattice on the current path: a depth-first walk
// from the root, then from every lattice not yet reached, in file order. Iterative, since a file
// can chain very many lattices.
void BreakCycles(const std::vector<Lattice*>& lats, int64_t rootindex, int32_t nent,
                 const std::vector<int64_t>& tlatspot, LoadReport& report) {
  int64_t n = static_cast<int64_t>(lats.size());
  std::vector<uint8_t> state(lats.size(), 0);  // 0 unseen, 1 on the path, 2 done
  struct Frame {
    int64_t index;
    int32_t k;
    int64_t ncycle;  // links of this lattice found closing a cycle so far
    bool said;       // its links are among those reported one by one
  };
  int64_t nlatcycle = 0;   // lattices with a link closing a cycle
  int64_t unsaidlinks = 0;  // links of the lattices past kLatticesPerKind
  std::vector<Frame> stack;
  auto walk = [&](int64_t start) {
    state[static_cast<size_t>(start)] = 1;
    stack.push_back({start, 0, 0, false});
    while (!stack.empty()) {
      Frame& top = stack.back();
      Lattice* lat = lats[static_cast<size_t>(top.index)];
      if (top.k >= lat->nlat) {
        // Every link of a lattice is seen while it is on the path, so its count is whole here.
        if (top.said && top.ncycle > kReportsPerLattice)
          report.problems.push_back(
              "and " + Count(top.ncycle - kReportsPerLattice, "more link", "more links") +
              " of lattice " + std::to_string(top.index + 1) +
              (top.ncycle - kReportsPerLattice == 1 ? " closes a cycle" : " close a cycle"));
        else if (!top.said)
          unsaidlinks += top.ncycle;
        state[static_cast<size_t>(top.index)] = 2;
        stack.pop_back();
        continue;
      }
      int32_t k = top.k++;
      if (lat->child[k] == nullptr) continue;
      int64_t j = LatticeIndex(lat->tlat[k], nent, n);
      if (state[static_cast<size_t>(j)] == 1) {
        lat->child[k] = nullptr;
        report.damaged = true;
        if (top.ncycle++ == 0) top.said = nlatcycle++ < kLatticesPerKind;
        if (top.said && top.ncycle <= kReportsPerLattice)
          report.problems.push_back(
              Format("lattice %" PRId64
                     " (id %d): child id %d (entry %d of the child list counted at "
                     "byte %" PRId64 ") leads back to lattice %" PRId64
                     " above it, closing a cycle; the "
                     "link is left null",
                     top.index + 1, lat->id, lat->tlat[k], k + 1,
                     tlatspot[static_cast<size_t>(top.index)], j + 1));
      } else if (state[static_cast<size_t>(j)] == 0) {
        state[static_cast<size_t>(j)] = 1;
        stack.push_back({j, 0, 0, false});  // `top` is not used past this point
      }
    }
  };
  if (rootindex >= 0) walk(rootindex);
  for (int64_t i = 0; i < n; ++i)
    if (state[static_cast<size_t>(i)] == 0) walk(i);
  if (nlatcycle > kLatticesPerKind)
    report.problems.push_back(
        "and " + Count(unsaidlinks, "more link", "more links") + " of " +
        Count(nlatcycle - kLatticesPerKind, "more lattice", "more lattices") +
        (unsaidlinks == 1 ? " closes a cycle" : " close a cycle") + "; those links are left null");
}

}  // namespace

bool OpenMapStream(MapStream& in, const char* path, std::string& error, size_t blocksize) {
  CloseMapStream(in);
  int64_t size = 0;
  FileId id;
  std::FILE* f = OpenMapFile(path, size, id, error);
  if (f == nullptr) return false;
  // Our own block is the buffer; a second one inside the FILE would only add a copy.
  std::setvbuf(f, nullptr, _IONBF, 0);
  in.file = f;
  in.size = size;
  in.id = id;
  in.blocksize = blocksize < 16 ? 16 : blocksize;
  in.block.assign(in.blocksize, 0);
  in.start = in.cur = in.end = in.block.data();
  in.filepos = 0;
  in.failed = false;
  return true;
}

void OpenMemoryStream(MapStream& in, const uint8_t* data, size_t size) {
  CloseMapStream(in);
  in.size = static_cast<int64_t>(size);
  in.start = in.cur = data;
  in.end = data + size;
  in.filepos = in.size;
  in.failed = false;
}

void CloseMapStream(MapStream& in) {
  if (in.file != nullptr) std::fclose(in.file);
  in = MapStream{};
}

void ScanMarker(MapStream& in) {
  static const uint8_t marker[4] = {'C', 'T', 'N', 'R'};
  int matched = 0;
  if (in.failed) return;
  while (matched < 4) {
    if (in.cur == in.end && (in.failed || !Refill(in))) {
      in.failed = true;
      return;
    }
    uint8_t b = *in.cur++;
    // "CTNR" has no proper prefix that is also a suffix, so a broken match restarts at 'C'.
    if (b == marker[matched])
      ++matched;
    else
      matched = b == 'C' ? 1 : 0;
  }
}

int32_t ReadVarint(MapStream& in) {
  int b0 = ReadByte(in);
  if (b0 < 0) return 0;
  if (b0 <= 127) return b0;
  int b1 = ReadByte(in);
  if (b1 < 0) return 0;
  return (b0 - 128) + 128 * b1;
}

int32_t TypeCount(const TypeEntry* types, const char* name) {
  for (const TypeEntry* t = types; t != nullptr; t = t->next) {
    size_t k = 0;
    while (k < sizeof t->name && t->name[k] == name[k] && name[k] != '\0') ++k;
    if (k < sizeof t->name && t->name[k] == name[k]) return t->word[2];
  }
  return 0;
}

int32_t HeaderMove(int32_t word1) {
  // Only the low four bits survive the shift; done unsigned so that nothing overflows.
  return static_cast<int32_t>(static_cast<uint32_t>(word1) << 28);
}

int64_t LatticeIndex(int32_t id, int32_t nent, int64_t nlat) {
  // Ids wrap in 32 bits like the sum that makes them, so the index is taken modulo 2^32 too.
  uint32_t index = static_cast<uint32_t>(id) - static_cast<uint32_t>(nent) - 1u;
  return static_cast<int64_t>(index) < nlat ? static_cast<int64_t>(index) : -1;
}

void LoadMapStream(MapStream& in, MapData& map, LoadReport& report, const char* logpath,
                   const Progress* progress) {
  map = MapData{};
  report.opened = true;
  Log log;
  log.path = logpath;
  log.report = &report;
  log.Start(in);
  char line[256];  // the longest pair of lattice lines takes 159 bytes

  bool ok = true;
  auto stop = [&](std::string problem) {
    report.problems.push_back(std::move(problem));
    report.damaged = true;
    ok = false;
  };

  if (StreamLeft(in) < 64) {
    stop(Format("file ends inside the header: it holds %" PRId64 " bytes, the header needs 64",
                in.size));
  } else {
    ReadArray32(in, map.hdr.word, 16);
  }

  int32_t ntypes = map.hdr.word[6];
  TypeEntry** tail = &map.types;
  for (int32_t t = 0; ok && t < ntypes; ++t) {
    int64_t at = StreamOffset(in);
    if (StreamLeft(in) < 64) {
      stop(Format("file ends inside type-table entry %d of %d, at byte %" PRId64, t + 1, ntypes,
                  at));
      break;
    }
    auto* e = new (std::nothrow) TypeEntry{};
    if (e == nullptr) {
      stop(Format("out of memory reading type-table entry %d, at byte %" PRId64, t + 1, at));
      break;
    }
    ReadArray32(in, e->word, 8);
    ReadBytes(in, e->name, 32);
    *tail = e;
    tail = &e->next;
  }

  int32_t nlat = TypeCount(map.types, "LandFrameStore");
  int32_t nent = TypeCount(map.types, "DetailEntityStore");
  int len = std::snprintf(line, sizeof line, "nlat=%d nent=%d\r\n", nlat, nent);
  log.Write(line, static_cast<size_t>(len));

  if (ok) {
    int64_t move = HeaderMove(map.hdr.word[1]);
    int64_t at = StreamOffset(in);
    if (!Move(in, move))
      stop(Format("header word 1 (%d) moves the read position by %" PRId64 " bytes from byte %" PRId64
                  ", out of the file (%" PRId64 " bytes)",
                  map.hdr.word[1], move, at, in.size));
  }
  int32_t nstrs = 0;
  if (ok) {
    int64_t at = StreamOffset(in);
    if (StreamLeft(in) < 4) {
      stop(Format("file ends inside the word before the string count, at byte %" PRId64, at));
    } else if (StreamLeft(in) < 8) {
      stop(Format("file ends inside the string count, at byte %" PRId64, at + 4));
    } else {
      Move(in, 4);
      nstrs = ReadI32(in);
      int64_t skip = static_cast<int32_t>(4u * static_cast<uint32_t>(nstrs) + 4u);
      int64_t from = StreamOffset(in);
      if (!Move(in, skip))
        stop(Format("the string count %d moves the read position by %" PRId64 " bytes from byte "
                    "%" PRId64 ", out of the file (%" PRId64 " bytes)",
                    nstrs, skip, from, in.size));
    }
  }
  if (ok && nstrs > 0) {
    int64_t at = StreamOffset(in);
    if (!SkipZeros(in, nstrs))
      stop(Format("file ends inside the string block of %d strings that starts at byte %" PRId64,
                  nstrs, at));
  }
  // The scans only find the first lattice; with no lattice to read they are not needed.
  if (ok && nlat > 0) {
    for (int64_t obj = 0; ok && obj <= static_cast<int64_t>(nent < 0 ? 0 : nent); ++obj) {
      int64_t at = StreamOffset(in);
      Advance(progress, at, in.size);
      ScanMarker(in);
      if (!in.failed) continue;
      if (obj < nent)
        stop(Format("file ends while looking for the marker of entity %" PRId64 " of %d (object %"
                    PRId64 "), from byte %" PRId64,
                    obj + 1, nent, obj + 1, at));
      else
        stop(Format("file ends while looking for the marker of the first lattice (object %" PRId64
                    "), from byte %" PRId64,
                    obj + 1, at));
    }
  }

  std::vector<Lattice*> lats;
  std::vector<int64_t> tlatspot;
  int64_t nshort = 0;  // lattices whose arrays are too short for their dimensions
  for (int64_t i = 0; ok && i < nlat; ++i) {
    int32_t id = static_cast<int32_t>(static_cast<uint32_t>(nent) + static_cast<uint32_t>(i) + 1u);
    if (i > 0) {
      int64_t at = StreamOffset(in);
      ScanMarker(in);
      if (in.failed) {
        stop(Format("file ends while looking for the marker of lattice %" PRId64 " (id %d), from "
                    "byte %" PRId64,
                    i + 1, id, at));
        break;
      }
    }
    Advance(progress, StreamOffset(in), in.size);
    Cut cut;
    LatticeSpots spots;
    int64_t objat = StreamOffset(in) - 4;
    Lattice* lat = ReadLattice(in, cut, spots);
    if (lat == nullptr) {
      if (cut.nomem)
        stop(Format("out of memory reading lattice %" PRId64 " (id %d) at %s, at byte %" PRId64,
                    i + 1, id, cut.field, cut.at));
      else
        stop(Format("file ends inside lattice %" PRId64 " (id %d, object at byte %" PRId64
                    ") while reading %s, at byte %" PRId64,
                    i + 1, id, objat, cut.field, cut.at));
      break;
    }
    lat->id = id;
    CheckShape(lat, i, spots, report, nshort);
    lats.push_back(lat);
    tlatspot.push_back(spots.nlat);
  }
  if (nshort > kLatticesPerKind)
    report.problems.push_back(
        "and " + std::to_string(nshort - kLatticesPerKind) +
        (nshort - kLatticesPerKind == 1
             ? " more lattice has arrays too short for its dimensions; it gets no triangles"
             : " more lattices have arrays too short for their dimensions; they get no triangles"));
  LatticeLink** ltail = &map.lats;
  for (size_t i = 0; i < lats.size(); ++i) {
    auto* link = new (std::nothrow) LatticeLink{lats[i], nullptr};
    if (link == nullptr) {
      stop(Format("out of memory keeping lattice %zu (id %d)", i + 1, lats[i]->id));
      for (size_t j = i; j < lats.size(); ++j) FreeLattice(lats[j]);
      lats.resize(i);
      break;
    }
    *ltail = link;
    ltail = &link->next;
  }

  len = std::snprintf(line, sizeof line, "nlat=%d\r\n",
                      ok ? nlat : static_cast<int32_t>(lats.size()));
  log.Write(line, static_cast<size_t>(len));

  int64_t n = static_cast<int64_t>(lats.size());
  int64_t rootindex = LatticeIndex(map.hdr.word[8], nent, n);
  for (LatticeLink* link = map.lats; link != nullptr; link = link->next) {
    Lattice* lat = link->data;
    len = std::snprintf(line, sizeof line,
                        "latl=%" PRIuPTR " latl->next=%" PRIuPTR " latl->data=%" PRIuPTR "\r\n"
                        "latl->data->nlat=%d latl->data->tlat=%" PRIuPTR "\r\n",
                        Addr(link), Addr(link->next), Addr(lat), lat->nlat, Addr(lat->tlat));
    log.Write(line, static_cast<size_t>(len));
    for (int32_t k = 0; k < lat->nlat; ++k) {
      len = std::snprintf(line, sizeof line, "lat->tlat[%d]=%d\r\n", k, lat->tlat[k]);
      log.Write(line, static_cast<size_t>(len));
      int64_t j = LatticeIndex(lat->tlat[k], nent, n);
      if (j >= 0) lat->child[k] = lats[static_cast<size_t>(j)];
    }
  }
  if (rootindex >= 0) map.root = lats[static_cast<size_t>(rootindex)];
  BreakCycles(lats, rootindex, nent, tlatspot, report);
}

void LoadMap(const char* path, MapData& map, LoadReport& report, const char* logpath,
             const Progress* progress) {
  report = LoadReport{};
  map = MapData{};
  MapStream in;
  if (!OpenMapStream(in, path, report.error)) return;
  LoadMapStream(in, map, report, logpath, progress);
  CloseMapStream(in);
}

void LoadMap(const char* path, MapData& map) {
  LoadReport report;
  LoadMap(path, map, report, "LoadMap.log");
}

void FreeMap(MapData& map) {
  for (TypeEntry* t = map.types; t != nullptr;) {
    TypeEntry* next = t->next;
    delete t;
    t = next;
  }
  for (LatticeLink* link = map.lats; link != nullptr;) {
    LatticeLink* next = link->next;
    FreeLattice(link->data);
    delete link;
    link = next;
  }
  map = MapData{};
}
