// What every maptool subcommand does with a map path: load it and say what went wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map/loader.h"
#include "scene/open.h"
#include "sys/progress.h"

// Loads `path` into `scene` as `ask` says (OpenScene's first half), printing "maptool: LINE" on
// standard error for everything the load has to say. False when it was refused (the file did not
// open, is not a map, or for drawing kept nothing to show: `ask`'s refusals); `scene` is then
// released by the caller all the same. *damaged tells whether the load reported any problem (of
// the file, or a load log that could not be written); *problems gets them, the log's first.
bool LoadForTool(Scene& scene, const std::string& path, const OpenAsk& ask, bool* damaged,
                 std::vector<std::string>* problems = nullptr);

// LoadForTool, then the counting, the budget, the memory rule and the meshing of OpenScene, with
// what they say: false when the scene is refused or not meshed. With `nothing`, tells whether the
// refusal was that nothing of a damaged file can be shown.
bool OpenForTool(Scene& scene, const std::string& path, const OpenAsk& ask, bool* damaged,
                 bool* nothing = nullptr);

// The OpenAsk of a maptool command: its purpose, and compact copies for drawing from buffers.
OpenAsk ToolAsk(Purpose purpose, bool compact, const Progress* progress);

// Prints "maptool: WHAT: message" to standard error, on a line of its own.
void ToolError(const std::string& what, const std::string& message);

// Flushes standard output; false, after saying "maptool: stdout: cannot write the WHAT", when
// some of what was printed there did not reach it (a full disk, a closed pipe): a write that
// failed on the way sets the error flag even when the last flush succeeds.
bool StdoutWritten(const char* what);

// maptool's progress line on standard error, started by main (quiet with -q, or where standard
// error is no terminal), and whether -q was given, which also silences the summary lines.
ProgressLine& ToolProgress();
bool& ToolQuiet();

// Names the step now under way on the progress line and gives what to report it into.
const Progress* ToolStep(const char* step);
