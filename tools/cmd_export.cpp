// maptool export: writes the scene as the viewer places it, as OBJ or binary PLY.
#include <cstdio>
#include <memory>
#include <string>

#include "geom/budget.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/export.h"

namespace {

struct ExportArgs {
  std::string map;
  std::string out;
  std::string up = "y";
};

bool EndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = s[s.size() - tail.size() + i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != tail[i]) return false;
  }
  return true;
}

int RunExport(const ExportArgs& args) {
  MapData map{};
  bool damaged = false;
  if (!LoadForTool(args.map, map, nullptr, &damaged)) return 1;
  if (!MeshForTool(args.map, map, kAllLevels, "export")) return FreeMap(map), 1;
  const ExportFormat format = EndsWith(args.out, ".ply") ? kExportPly : kExportObj;
  ExportCounts counts;
  std::string error;
  const bool written = ExportScene(map.root, args.out, format, args.up == "z", counts, error);
  FreeMap(map);
  if (!written) {
    ToolError(args.out, error);
    return 1;
  }
  std::printf("wrote %lld lattices, %lld triangles, %lld vertices to %s",
              static_cast<long long>(counts.lattices), static_cast<long long>(counts.triangles),
              static_cast<long long>(counts.vertices), args.out.c_str());
  if (counts.skipped > 0) {
    std::printf(" (left out %lld triangles with no area)", static_cast<long long>(counts.skipped));
  }
  std::printf("\n");
  return damaged ? 1 : 0;
}

}  // namespace

Command AddExportCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "export", "Write the scene as the viewer places it, one object per drawn lattice, vertices\n"
                "welded within each: OUT.obj, or OUT.ply (binary little-endian)");
  auto args = std::make_shared<ExportArgs>();
  sub->add_option("MAP", args->map, "the map file")->required();
  sub->add_option("-o,--output", args->out, "the file to write, ending in .obj or .ply")
      ->required()
      ->check([](const std::string& out) {
        return EndsWith(out, ".obj") || EndsWith(out, ".ply") ? std::string()
                                                               : "must end in .obj or .ply";
      });
  sub->add_option("--up", args->up, "the up axis of the written scene (default y, the map's own)")
      ->check(CLI::IsMember({"y", "z"}));
  return {sub, [args] { return RunExport(*args); }};
}
