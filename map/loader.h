// Reads a map file into MapData: header, type table, lattices with resolved child links, and the
// load log. Damage never crashes or hangs the load; it is described in a LoadReport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "map/files.h"
#include "map/records.h"
#include "sys/progress.h"

// What a load found wrong, for the caller to show (the load log never carries it).
struct LoadReport {
  bool opened = false;                // false: the map file did not open, `error` says why
  std::string error;                  // the reason the file did not open
  // One plain sentence per defect, naming lattice and byte offset; a defect repeated in a file is
  // told for a few lattices, a few times each, and the rest counted in a line beginning "and N".
  // Lattices, entities, objects and entries are counted from 1.
  std::vector<std::string> problems;
  // Set when a problem is in the file itself: the load was cut short, a lattice's arrays were too
  // short or a child link closed a cycle.
  bool damaged = false;
  // Why the load log is not written, or stops part way, as one sentence naming it ("LoadMap.log
  // is a symbolic link; the load log is not written"); empty when it is whole or none was asked.
  std::string logerror;
};

// The open map file, read through a window of its bytes. Every read knows where the file ends: a
// read or a move past the end sets `failed`, and from then on reads give zeros and move nothing.
// Over a file the window is a block of our own refilled with fread; over memory it is all of it.
struct MapStream {
  std::FILE* file = nullptr;     // null for a stream over memory
  int64_t size = 0;              // bytes in the file
  FileId id;                     // which file it is, so that no log is written over it
  bool failed = false;
  const uint8_t* start = nullptr;  // first byte of the window
  const uint8_t* cur = nullptr;    // next byte to read
  const uint8_t* end = nullptr;    // one past the window's last byte
  int64_t filepos = 0;           // file offset of `end`
  size_t blocksize = 0;          // bytes per refill
  std::vector<uint8_t> block;    // the window's storage over a file
};

// Opens `path` for reading in binary mode, refilling `blocksize` bytes at a time. Never waits on
// a FIFO or a device. False with a reason in `error` (as strerror gives it, or "not a regular
// file") when it does not open or is not a regular file.
bool OpenMapStream(MapStream& in, const char* path, std::string& error, size_t blocksize = 1 << 16);

// A stream over `size` bytes at `data`, which must outlive it.
void OpenMemoryStream(MapStream& in, const uint8_t* data, size_t size);

// Closes the file, if any, and leaves `in` empty.
void CloseMapStream(MapStream& in);

// File offset of the next byte to be read.
inline int64_t StreamOffset(const MapStream& in) { return in.filepos - (in.end - in.cur); }

// Bytes between the read position and the end of the file.
inline int64_t StreamLeft(const MapStream& in) { return in.size - StreamOffset(in); }

// Loads `path` into `map`, whose earlier content is ignored, and writes "LoadMap.log" in the
// working directory. Problems are dropped; use the other form to see them.
void LoadMap(const char* path, MapData& map);

// As above, reporting into `report`. `logpath` names the load log; null writes none. The log is
// opened once, never through a symbolic link, over anything but a regular file or over the map
// itself; where it cannot be written `report.logerror` says why and the load goes on. On a
// damaged file the lattices read whole before the damage are kept, linked and logged; `map.root`
// may be null. Everything allocated belongs to `map` until FreeMap. A file that does not open
// leaves `map` empty, `report.opened` false and the log untouched. The bytes read of the file's
// size go to `progress` as the lattices are read.
void LoadMap(const char* path, MapData& map, LoadReport& report, const char* logpath = "LoadMap.log",
             const Progress* progress = nullptr);

// The load itself, from an open stream standing at the file's first byte; `report.opened` is set.
// The stream is left open for the caller to close.
void LoadMapStream(MapStream& in, MapData& map, LoadReport& report, const char* logpath,
                   const Progress* progress = nullptr);

// Releases every type entry, lattice, array and link of `map` (not the triangles, which the mesher
// owns) and leaves it empty. The viewer never calls it; tools and tests do.
void FreeMap(MapData& map);

// Reads until the last four bytes read by this call are "CTNR"; the stream is left just after the
// marker. Running out of bytes first sets `in.failed`.
void ScanMarker(MapStream& in);

// Reads a one- or two-byte variable-length integer, 0 to 32767; 0 with `in.failed` set when the
// bytes run out.
int32_t ReadVarint(MapStream& in);

// Word 2 of the first entry whose name is exactly `name`, 0 when none is. Never reads past an
// entry's 32 name bytes; a name with no zero byte among them matches nothing.
int32_t TypeCount(const TypeEntry* types, const char* name);

// The move of the read position after the type table that header word 1 gives: its low four bits
// shifted into the top of a signed 32-bit value, so 0 or a multiple of 268435456 bytes either way.
int32_t HeaderMove(int32_t word1);

// Index in the file's lattice order of the lattice whose id is `id`, given the entity count and
// the number of lattices: ids are entity count + index + 1, so no search is needed. -1 when none.
int64_t LatticeIndex(int32_t id, int32_t nent, int64_t nlat);
