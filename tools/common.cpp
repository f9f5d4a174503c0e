// Loading a map for a subcommand and reporting what the loader found.
#include "tools/common.h"

#include <cstdio>

#include "sys/machine.h"

namespace {

ProgressLine line;
Progress progress = ProgressInto(line);
bool quiet = false;

}  // namespace

ProgressLine& ToolProgress() { return line; }

bool& ToolQuiet() { return quiet; }

const Progress* ToolStep(const char* step) {
  ProgressStep(line, step);
  return &progress;
}

void ToolError(const std::string& what, const std::string& message) {
  EndProgress(line);
  std::fprintf(stderr, "maptool: %s: %s\n", what.c_str(), message.c_str());
}

bool StdoutWritten(const char* what) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  ToolError("stdout", std::string("cannot write the ") + what);
  return false;
}

namespace {

void SayLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  EndProgress(line);
  for (const std::string& each : lines) std::fprintf(stderr, "maptool: %s\n", each.c_str());
}

}  // namespace

OpenAsk ToolAsk(Purpose purpose, bool compact, const Progress* progress) {
  OpenAsk ask;
  ask.program = "maptool";
  ask.purpose = purpose;
  ask.compact = compact;
  ask.progress = progress;
  return ask;
}

bool LoadForTool(Scene& scene, const std::string& path, const OpenAsk& ask, bool* damaged,
                 std::vector<std::string>* problems) {
  ProgressStep(line, "loading");
  const Opened said = LoadScene(scene, path, ask);
  if (damaged != nullptr) *damaged = said.damaged;
  if (problems != nullptr) *problems = said.problems;
  SayLines(said.lines);
  return said.refusal.empty();
}

bool OpenForTool(Scene& scene, const std::string& path, const OpenAsk& ask, bool* damaged,
                 bool* nothing) {
  ProgressStep(line, "loading");
  Opened said = LoadScene(scene, path, ask);
  if (damaged != nullptr) *damaged = said.damaged;
  if (nothing != nullptr) *nothing = said.nothing;
  SayLines(said.lines);
  if (!said.refusal.empty()) return false;
  said.lines.clear();
  ProgressStep(line, "meshing");
  MeshLoaded(scene, ask, said);
  SayLines(said.lines);
  return said.refusal.empty();
}
