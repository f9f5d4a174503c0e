// Loading a map for a subcommand and reporting what the loader found.
#include "tools/common.h"

#include <cstdio>

#include "geom/budget.h"
#include "sys/machine.h"

void ToolError(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "maptool: %s: %s\n", what.c_str(), message.c_str());
}

bool LoadForTool(const std::string& path, MapData& map, const char* logpath, bool* damaged,
                 std::vector<std::string>* problems) {
  LoadReport report;
  LoadMap(path.c_str(), map, report, logpath);
  PhaseDone("maptool", "load");
  if (damaged != nullptr) *damaged = !report.problems.empty() || !report.logerror.empty();
  if (problems != nullptr) {
    *problems = report.problems;
    if (!report.logerror.empty()) problems->insert(problems->begin(), report.logerror);
  }
  if (!report.opened) {
    ToolError(path, report.error);
    return false;
  }
  if (!report.logerror.empty()) std::fprintf(stderr, "maptool: %s\n", report.logerror.c_str());
  for (const std::string& problem : report.problems) ToolError(path, problem);
  return true;
}

bool MeshForTool(const std::string& path, MapData& map, int32_t levels, const char* verb,
                 SceneCount* counted) {
  const SceneCount count = CountScene(map.root, levels);
  PhaseDone("maptool", CountPhase(count).c_str());
  if (counted != nullptr) *counted = count;
  std::string error = verb != nullptr ? SceneRefusal(count) : "";
  if (!error.empty()) {
    ToolError(path, std::string("cannot ") + verb + " it: " + error);
    return false;
  }
  // Drawing holds the retained path's buffers beside the meshes; an export holds a share of them.
  const std::string what = verb != nullptr ? verb : "";
  const int64_t held = what == "draw" ? BufferBytes(count) : what == "export" ? count.bytes / 10 : 0;
  if (!MeshScene(map.root, count, held, error)) {
    ToolError(path, error);
    return false;
  }
  PhaseDone("maptool", "mesh");
  return true;
}
