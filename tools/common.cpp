// Loading a map for a subcommand and reporting what the loader found.
#include "tools/common.h"

#include <cstdio>

#include "geom/budget.h"
#include "geom/mesh.h"
#include "sys/machine.h"

const Progress* ToolStep(ToolRun& run, const char* step) {
  ProgressStep(run.line, step);
  return &run.progress;
}

void ToolError(ToolRun& run, const std::string& what, const std::string& message) {
  EndProgress(run.line);
  std::fprintf(stderr, "maptool: %s: %s\n", what.c_str(), message.c_str());
}

bool StdoutWritten(ToolRun& run, const char* what) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  ToolError(run, "stdout", std::string("cannot write the ") + what);
  return false;
}

bool LoadForTool(ToolRun& run, const std::string& path, MapData& map, const char* logpath, bool* damaged,
                 std::vector<std::string>* problems) {
  LoadReport report;
  LoadMap(path.c_str(), map, report, logpath, ToolStep(run, "loading"));
  PhaseDone("maptool", "load");
  if (damaged != nullptr) *damaged = !report.problems.empty() || !report.logerror.empty();
  if (problems != nullptr) {
    *problems = report.problems;
    if (!report.logerror.empty()) problems->insert(problems->begin(), report.logerror);
  }
  if (!report.opened) {
    ToolError(run, path, report.error);
    return false;
  }
  // A file that is not a map gets its one line and nothing else.
  if (report.notmap) {
    ToolError(run, path, report.problems.front());
    return false;
  }
  if (!report.logerror.empty()) {
    EndProgress(run.line);
    std::fprintf(stderr, "maptool: %s\n", report.logerror.c_str());
  }
  for (const std::string& problem : report.problems) ToolError(run, path, problem);
  return true;
}

void FreeDrawnMap(MapData& map) {
  DropCompactMeshes(map);
  FreeMap(map);
}

bool MeshForTool(ToolRun& run, const std::string& path, MapData& map, int32_t levels, const char* verb,
                 SceneCount* counted, bool compact) {
  const SceneCount count = CountScene(map.root, levels);
  PhaseDone("maptool", CountPhase(count).c_str());
  if (counted != nullptr) *counted = count;
  std::string error = verb != nullptr ? SceneRefusal(count) : "";
  if (!error.empty()) {
    ToolError(run, path, std::string("cannot ") + verb + " it: " + error);
    return false;
  }
  // Drawing from buffers holds their colours beside the compact meshes, whose corners the vertex
  // buffers take over; an export holds a share of the meshes.
  const std::string what = verb != nullptr ? verb : "";
  const int64_t held = what == "draw" ? (compact ? ColourBytes(count) : 0)
                       : what == "export" ? count.bytes / 10
                                          : 0;
  if (!MeshScene(map.root, count, held, error, ToolStep(run, "meshing"), compact)) {
    ToolError(run, path, error);
    return false;
  }
  PhaseDone("maptool", "mesh");
  return true;
}
