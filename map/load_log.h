// The load log "LoadMap.log": opened and emptied once per load, then one write per line (or pair
// of lines). Internal to map/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/files.h"
#include "map/records.h"
#include "map/report.h"
#include "map/stream.h"

// The log of one load. The first failure ends the logging and is told in `report->logerror`;
// the load goes on.
struct LoadLog {
  const char* path = nullptr;  // null: no log is written
  LogFile file;
  bool open = false;
  LoadReport* report = nullptr;
  ~LoadLog();
};

// Opens and empties the log at `path` for the load reading `in`, unless it is that very file:
// emptying it would destroy the map before it is read.
void StartLog(LoadLog& log, const char* path, const MapStream& in, LoadReport& report);

// "nlat=%d nent=%d", once after the type table.
void LogCounts(LoadLog& log, int32_t nlat, int32_t nent);

// "nlat=%d", once after the lattices.
void LogLatticeCount(LoadLog& log, int32_t nlat);

// The two lines of one lattice's link, its lattice, child count and child array.
void LogLattice(LoadLog& log, const LatticeLink* link);

// "lat->tlat[%d]=%d" for child id `k`.
void LogChildId(LoadLog& log, int32_t k, int32_t id);
