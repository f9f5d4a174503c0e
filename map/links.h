// Child links between lattices: resolving each child id to its lattice, and nulling the links that
// would close a cycle. Internal to map/.
#pragma once

#include <cstdint>
#include <vector>

#include "map/load_log.h"
#include "map/records.h"
#include "map/report.h"

// Points every child link of the lattices in `list` (whose lattices are `lats`, in file order) at
// the lattice its id names, or leaves it null, and writes each lattice's log lines as it goes.
void ResolveChildren(LatticeLink* list, const std::vector<Lattice*>& lats, int32_t nent,
                     LoadLog& log);

// Nulls every child link that leads back to a lattice on the current path: a depth-first walk from
// the root (`rootindex`, -1 for none), then from every lattice not yet reached, in file order.
// Each nulled link is told (capped) with the offset of its lattice's child list in `tlatspot`.
void BreakCycles(const std::vector<Lattice*>& lats, int64_t rootindex, int32_t nent,
                 const std::vector<int64_t>& tlatspot, LoadReport& report);
