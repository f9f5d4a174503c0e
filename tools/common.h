// What maptool's subcommands share: the record of one command's run (its progress line and -q),
// loading and meshing a map path with the messages of what went wrong, freeing it, and the lines
// on standard error and checks of standard output that every command writes the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geom/budget.h"
#include "map/loader.h"
#include "sys/progress.h"

// One run of a maptool command: the progress line on standard error that main starts (quiet with
// -q, or where standard error is no terminal) and the Progress that reports into it, and whether
// -q was given, which also silences the summary lines. Made once by main and handed to the
// command; not copied, as `progress` points at `line`.
struct ToolRun {
  ProgressLine line;
  Progress progress = ProgressInto(line);
  bool quiet = false;
  ToolRun() = default;
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;
};

// Loads `path` into `map`, writing the load log to `logpath` (null: none). Prints
// "maptool: PATH: problem" to standard error for every problem found, and "maptool: LOG ..." first
// when the log cannot be written. Returns false when the file did not open or is not a map file
// at all (`map` then holds nothing to free);
// sets *damaged when the load reported any problem (damage in the file, or a load log that could
// not be written), and copies the problems, the log's first, into *problems when given.
bool LoadForTool(ToolRun& run, const std::string& path, MapData& map, const char* logpath, bool* damaged,
                 std::vector<std::string>* problems = nullptr);

// Meshes the tree of `map`, loaded from `path`, once it is counted. Says on standard error
// "PATH: cannot VERB it: ..." for a scene that would draw far more than it holds (SceneRefusal,
// walking `levels` deep; a null `verb` refuses none, and `levels` may then be 0) and
// "PATH: not enough memory for it: needs N MiB, has M MiB" before meshing when the meshes and what
// the command holds beside them (drawing buffers for "draw", a tenth of the meshes for "export")
// exceed what the machine gives, and
// "PATH: not enough memory to mesh it (needs N MiB)" when meshing runs out of memory. False when
// the map is not meshed; the caller still frees it. The count it made goes to `counted` when given.
// With `compact` the meshes are the drawing path's compact copies (for OpenFrame's buffers), and
// the figure is theirs and the colour buffers'; a "draw" without it holds records alone.
bool MeshForTool(ToolRun& run, const std::string& path, MapData& map, int32_t levels, const char* verb,
                 SceneCount* counted = nullptr, bool compact = false);

// Frees a map that MeshForTool may have given compact copies: those not uploaded, then the map.
void FreeDrawnMap(MapData& map);

// Prints "maptool: WHAT: message" to standard error, on a line of its own (after erasing the
// progress line).
void ToolError(ToolRun& run, const std::string& what, const std::string& message);

// Flushes standard output; false, after saying "maptool: stdout: cannot write the WHAT", when
// some of what was printed there did not reach it (a full disk, a closed pipe): a write that
// failed on the way sets the error flag even when the last flush succeeds.
bool StdoutWritten(ToolRun& run, const char* what);

// Names the step now under way on the progress line and gives what to report it into.
const Progress* ToolStep(ToolRun& run, const char* step);
