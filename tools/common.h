// What maptool's subcommands share: the record of one command's run (its progress line and -q),
// opening a map path with the messages of what went wrong, and the lines
// on standard error and checks of standard output that every command writes the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map/loader.h"
#include "scene/open.h"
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

// Loads `path` into `scene` as `ask` says (OpenScene's first half), printing "maptool: LINE" on
// standard error for everything the load has to say. False when it was refused (the file did not
// open, is not a map, or for drawing kept nothing to show: `ask`'s refusals); `scene` is then
// released by the caller all the same. *damaged tells whether the load reported any problem (of
// the file, or a load log that could not be written); *problems gets them, the log's first.
bool LoadForTool(ToolRun& run, Scene& scene, const std::string& path, const OpenAsk& ask,
                 bool* damaged, std::vector<std::string>* problems = nullptr);

// LoadForTool, then the counting, the budget, the memory rule and the meshing of OpenScene, with
// what they say: false when the scene is refused or not meshed. With `nothing`, tells whether the
// refusal was that nothing of a damaged file can be shown.
bool OpenForTool(ToolRun& run, Scene& scene, const std::string& path, const OpenAsk& ask,
                 bool* damaged, bool* nothing = nullptr);

// The OpenAsk of a maptool command: its purpose, compact copies for drawing from buffers, and the
// run's progress line.
OpenAsk ToolAsk(ToolRun& run, Purpose purpose, bool compact);

// Prints "maptool: WHAT: message" to standard error, on a line of its own (after erasing the
// progress line).
void ToolError(ToolRun& run, const std::string& what, const std::string& message);

// Flushes standard output; false, after saying "maptool: stdout: cannot write the WHAT", when
// some of what was printed there did not reach it (a full disk, a closed pipe): a write that
// failed on the way sets the error flag even when the last flush succeeds.
bool StdoutWritten(ToolRun& run, const char* what);

// Names the step now under way on the progress line and gives what to report it into.
const Progress* ToolStep(ToolRun& run, const char* step);
