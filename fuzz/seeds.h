// The fuzz targets' seed maps, which the Windows tests also draw their random maps from.
#pragma once

#include <string>
#include <vector>

#include "map/writer.h"

// One seed map and the stem of its file's name.
struct SeedMap {
  std::string name;
  MapDraft draft;
};

// Every seed map, in a fixed order: damaged ones (short arrays, a cycle, odd header words) too.
std::vector<SeedMap> SeedMaps();
