// Reads a map file into MapData: header, type table, lattices with resolved child links, and the
// load log. Damage never crashes or hangs the load; it is described in a LoadReport.
#pragma once

#include <cstdint>

#include "map/records.h"
#include "map/report.h"
#include "map/stream.h"
#include "sys/progress.h"

// Loads `path` into `map`, whose earlier content is ignored, and writes "LoadMap.log" in the
// working directory. Problems are dropped; use the other form to see them.
void LoadMap(const char* path, MapData& map);

// As above, reporting into `report`. `logpath` names the load log; null writes none. The log is
// opened once, never through a symbolic link, over anything but a regular file or over the map
// itself; where it cannot be written `report.logerror` says why and the load goes on. On a
// damaged file the lattices read whole before the damage are kept, linked and logged; `map.root`
// may be null. Everything allocated belongs to `map` until FreeMap. A file that does not open
// leaves `map` empty, `report.opened` false and the log untouched. The bytes read of the file's
// size go to `progress` as the entities are passed and the lattices read; once its stop flag is
// raised the load ends at the next entity or lattice, as at damage ("the load was stopped").
void LoadMap(const char* path, MapData& map, LoadReport& report, const char* logpath = "LoadMap.log",
             const Progress* progress = nullptr);

// The load itself, from an open stream standing at the file's first byte; `report.opened` is set.
// The stream is left open for the caller to close.
void LoadMapStream(MapStream& in, MapData& map, LoadReport& report, const char* logpath,
                   const Progress* progress = nullptr);

// Releases every type entry, lattice, array and link of `map` (not the triangles, which the mesher
// owns) and leaves it empty. The viewer calls it when a reload replaces the shown map, tools and
// tests when they are done with one.
void FreeMap(MapData& map);

// Word 2 of the first entry whose name is exactly `name`, 0 when none is. Never reads past an
// entry's 32 name bytes; a name with no zero byte among them matches nothing.
int32_t TypeCount(const TypeEntry* types, const char* name);

// The move of the read position after the type table that header word 1 gives: its low four bits
// shifted into the top of a signed 32-bit value, so 0 or a multiple of 268435456 bytes either way.
int32_t HeaderMove(int32_t word1);

// Index in the file's lattice order of the lattice whose id is `id`, given the entity count and
// the number of lattices: ids are entity count + index + 1, so no search is needed. -1 when none.
int64_t LatticeIndex(int32_t id, int32_t entities, int64_t lattices);
