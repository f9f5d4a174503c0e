// Reads a map file into MapData: header, type table, lattices with resolved child links, and the
// load log. Damage never crashes or hangs the load; it is described in a LoadReport.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "map/records.h"

// What a load found wrong, for the caller to show (the load log never carries it).
struct LoadReport {
  bool opened = false;                // false: the map file did not open, `error` says why
  std::string error;                  // the reason the file did not open
  std::vector<std::string> problems;  // one plain sentence per defect, naming lattice and byte offset
};

// The open map file. Every read knows where the file ends: a read or a move past the end sets
// `failed`, and from then on reads give zeros and move nothing.
struct MapStream {
  std::FILE* file = nullptr;
  int64_t size = 0;    // bytes in the file
  int64_t offset = 0;  // file offset of the next byte
  bool failed = false;
};

// Loads `path` into `map`, whose earlier content is ignored, and writes "LoadMap.log" in the
// working directory. Problems are dropped; use the other form to see them.
void LoadMap(const char* path, MapData& map);

// As above, reporting into `report`. `logpath` names the load log; null writes none. On a damaged
// file the lattices read whole before the damage are kept, linked and logged; `map.root` may be
// null. Everything allocated belongs to `map` until FreeMap.
void LoadMap(const char* path, MapData& map, LoadReport& report, const char* logpath = "LoadMap.log");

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
// entry's 32 name bytes.
int32_t TypeCount(const TypeEntry* types, const char* name);
