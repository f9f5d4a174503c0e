// maptool export: writes the scene as the viewer places it, as OBJ, binary PLY or glTF 2.0.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "geom/budget.h"
#include "geom/place.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "sys/output.h"
#include "tools/export_file.h"

namespace {

// The command builder binds the options to a shared ExportArgs, and the callback it returns hands
// them to RunExport once the command line is parsed. RunExport settles the format and refuses bad
// combinations with status 2 before it loads the map. It then loads, meshes and exports, frees the
// map, and reports from the counts that ExportFile filled in. Status 1 stands for a failed step,
// and also for a damaged map whose file was still written.
struct ExportArgs {
  std::string map;
  std::string out;
  std::string up = "y";
};

constexpr const char* kAdvice =
    "Which file for which tool:\n"
    "  glTF (.glb, or .gltf with its .bin beside it) for Blender and game engines: the lattice\n"
    "    tree as nodes, each lattice's mesh stored once, y up, one map unit one metre.\n"
    "  OBJ as written (y up) for Blender's default OBJ importer, which turns y up into z up\n"
    "    itself: --up z would lay the scene on its side there.\n"
    "  PLY with --up z for Blender's PLY importer, which takes the axes as they are.\n"
    "Faces run counter-clockwise about normals that point out of the solids. Triangles with no\n"
    "area or a non-finite corner are left out and counted. A scene with no triangle writes no\n"
    "file and exits 1.";

// Starts with a space because the caller prints it straight after the path. With skipped 3 and
// nonfinite 2 it gives " (left out 3 triangles with no area and 2 with a non-finite corner)"; the
// second count names the triangles only when it stands alone.
std::string LeftOut(const ExportCounts& counts) {
  if (counts.skipped == 0 && counts.nonfinite == 0) return "";
  std::string s = " (left out ";
  if (counts.skipped > 0) s += std::to_string(counts.skipped) + " triangles with no area";
  if (counts.skipped > 0 && counts.nonfinite > 0) s += " and ";
  if (counts.nonfinite > 0) {
    s += std::to_string(counts.nonfinite) +
         (counts.skipped > 0 ? " with a non-finite corner" : " triangles with a non-finite corner");
  }
  return s + ")";
}

int RunExport(const ExportArgs& args) {
  ExportFormat format = kExportObj;
  if (!ExportFormatOf(args.out, format)) return 2;  // the option's check has said why
  const bool gltf = format == kExportGlb || format == kExportGltf;
  if (gltf && args.up == "z") {
    ToolError(args.out, "glTF is y up by definition; --up z is for .obj and .ply");
    return 2;
  }
  std::vector<std::string> targets = {args.out};
  // A .gltf export has a second output, so the .bin path must also pass the check against the map
  // below.
  if (format == kExportGltf) targets.push_back(GltfBinPath(args.out));
  for (const std::string& target : targets) {
    if (SameFile(target, args.map)) {
      ToolError(target, "is the map being read; it is not written over");
      return 2;
    }
  }

  MapData map{};
  bool damaged = false;
  if (!LoadForTool(args.map, map, nullptr, &damaged)) return 1;
  // Meshes with kAllLevels where bench and render use kDrawLevels, so the export can hold lattices
  // deeper than the viewer draws; toodeep counts them for the notice at the end.
  if (!MeshForTool(args.map, map, kAllLevels, "export")) return FreeMap(map), 1;
  ExportCounts counts;
  std::string error;
  const ExportResult result = ExportFile(map.root, args.out, format, args.up == "z", counts, error);
  // From here on only the counts and the error text are used, so no later return has to free the
  // map.
  FreeMap(map);
  // An empty scene is reported against the map's path, the other failures against the output's.
  if (result == kExportNothing) {
    ToolError(args.map, error);
    return 1;
  }
  if (result != kExportWritten) {
    ToolError(args.out, error);
    return 1;
  }
  std::printf("wrote %lld lattices, %lld triangles, %lld vertices",
              static_cast<long long>(counts.lattices), static_cast<long long>(counts.triangles),
              static_cast<long long>(counts.vertices));
  if (gltf) std::printf(" in %lld meshes", static_cast<long long>(counts.meshes));
  std::printf(" to %s%s\n", args.out.c_str(), LeftOut(counts).c_str());
  // A notice only: the exit status stays as it is.
  if (counts.toodeep > 0) {
    ToolError(args.map,
              std::to_string(counts.toodeep) + " of the exported lattices lie more than " +
                  std::to_string(kDrawLevels) +
                  " levels deep, where the viewer's matrix stack ends: the viewer does not "
                  "draw them");
  }
  return damaged ? 1 : 0;
}

}  // namespace

Command AddExportCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "export", "Write the scene as the viewer places it, one object per drawn lattice: OUT.obj,\n"
                "OUT.ply (binary little-endian), OUT.glb or OUT.gltf (glTF 2.0)");
  sub->footer(kAdvice);
  // The options hold references into this object and are filled after this function returns; the
  // callback's copy of the pointer keeps it alive until then.
  auto args = std::make_shared<ExportArgs>();
  sub->add_option("MAP", args->map, "the map file")->required();
  sub->add_option("-o,--output", args->out,
                  "the file to write, ending in .obj, .ply, .glb or .gltf")
      ->required()
      ->check([](const std::string& out) {
        // CLI11 takes an empty string as a pass and other text as the error. The format found here
        // is dropped, and RunExport derives it again.
        ExportFormat format;
        return ExportFormatOf(out, format) ? std::string()
                                           : "must end in .obj, .ply, .glb or .gltf";
      });
  sub->add_option("--up", args->up,
                  "the up axis of an OBJ or PLY (default y, the map's own; glTF is always y up)")
      ->check(CLI::IsMember({"y", "z"}));
  return {sub, [args] { return RunExport(*args); }};
}
