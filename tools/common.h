// What every maptool subcommand does with a map path: load it and say what went wrong.
#pragma once

#include <string>
#include <vector>

#include "map/loader.h"

// Loads `path` into `map`, writing the load log to `logpath` (null: none). Prints
// "maptool: PATH: problem" to standard error for every problem found, and "maptool: LOG ..." first
// when the log cannot be written. Returns false when the file did not open (`map` is then empty);
// sets *damaged when the load reported any problem (damage in the file, or a load log that could
// not be written), and copies the problems, the log's first, into *problems when given.
bool LoadForTool(const std::string& path, MapData& map, const char* logpath, bool* damaged,
                 std::vector<std::string>* problems = nullptr);

// Prints "maptool: WHAT: message" to standard error.
void ToolError(const std::string& what, const std::string& message);
