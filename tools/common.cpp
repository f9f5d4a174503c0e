// Loading a map for a subcommand and reporting what the loader found.
#include "tools/common.h"

#include <cstdio>

#include "geom/budget.h"

void ToolError(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "maptool: %s: %s\n", what.c_str(), message.c_str());
}

bool LoadForTool(const std::string& path, MapData& map, const char* logpath, bool* damaged,
                 std::vector<std::string>* problems) {
  LoadReport report;
  LoadMap(path.c_str(), map, report, logpath);
  if (damaged != nullptr) *damaged = !report.problems.empty() || !report.logerror.empty();
  if (problems != nullptr) {
    *problems = report.problems;
    if (!report.logerror.empty()) problems->insert(problems->begin(), report.logerror);
  }
  if (!report.opened) {
    ToolError(path, report.error);
    return false;
  }
  // A file that is not a map gets its one line and nothing else.
  if (report.notmap) {
    ToolError(path, report.problems.front());
    return false;
  }
  if (!report.logerror.empty()) std::fprintf(stderr, "maptool: %s\n", report.logerror.c_str());
  for (const std::string& problem : report.problems) ToolError(path, problem);
  return true;
}

bool MeshForTool(const std::string& path, MapData& map, int32_t levels, const char* verb,
                 SceneCount* counted) {
  const SceneCount count = CountScene(map.root, levels);
  if (counted != nullptr) *counted = count;
  std::string error = verb != nullptr ? SceneRefusal(count) : "";
  if (!error.empty()) {
    ToolError(path, std::string("cannot ") + verb + " it: " + error);
    return false;
  }
  if (!MeshScene(map.root, count, error)) {
    ToolError(path, error);
    return false;
  }
  return true;
}
