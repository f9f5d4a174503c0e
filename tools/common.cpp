// Opening a map for a subcommand and reporting what the opening found.
#include "tools/common.h"

#include <cstdio>

#include "sys/machine.h"

// Names the step on the progress line; the pointer handed back points into `run` and is good only
// as long as `run` lives.
const Progress* ToolStep(ToolRun& run, const char* step) {
  ProgressStep(run.line, step);
  return &run.progress;
}

void ToolError(ToolRun& run, const std::string& what, const std::string& message) {
  EndProgress(run.line);
  std::fprintf(stderr, "maptool: %s: %s\n", what.c_str(), message.c_str());
}

bool StdoutWritten(ToolRun& run, const char* what) {
  // The flush comes first because buffered output may fail only when it is written out; ferror
  // also catches an earlier failed write that a later flush would not report.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  ToolError(run, "stdout", std::string("cannot write the ") + what);
  return false;
}

namespace {

void SayLines(ToolRun& run, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  EndProgress(run.line);
  for (const std::string& each : lines) std::fprintf(stderr, "maptool: %s\n", each.c_str());
}

}  // namespace

OpenAsk ToolAsk(ToolRun& run, Purpose purpose, bool compact) {
  OpenAsk ask;
  ask.program = "maptool";
  ask.purpose = purpose;
  ask.compact = compact;
  // Points into `run`, which must therefore outlive the ask.
  ask.progress = &run.progress;
  return ask;
}

// Loads without meshing. The outputs are filled on refusal too, and the caller releases `scene`
// either way.
bool LoadForTool(ToolRun& run, Scene& scene, const std::string& path, const OpenAsk& ask,
                 bool* damaged, std::vector<std::string>* problems) {
  ProgressStep(run.line, "loading");
  const Opened said = LoadScene(scene, path, ask);
  if (damaged != nullptr) *damaged = said.damaged;
  if (problems != nullptr) *problems = said.problems;
  SayLines(run, said.lines);
  return said.refusal.empty();
}

bool OpenForTool(ToolRun& run, Scene& scene, const std::string& path, const OpenAsk& ask,
                 bool* damaged, bool* nothing) {
  ProgressStep(run.line, "loading");
  Opened said = LoadScene(scene, path, ask);
  if (damaged != nullptr) *damaged = said.damaged;
  if (nothing != nullptr) *nothing = said.nothing;
  SayLines(run, said.lines);
  if (!said.refusal.empty()) return false;
  // These lines are already printed; left in, the second SayLines would repeat them.
  said.lines.clear();
  ProgressStep(run.line, "meshing");
  MeshLoaded(scene, ask, said);
  SayLines(run, said.lines);
  // Tested again because MeshLoaded is handed `said` and can refuse as well.
  return said.refusal.empty();
}
