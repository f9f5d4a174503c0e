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

// Turns a map into one 3D file in the format the output name's ending selects. AddExportCommand
// registers the options and hands back a callback; RunExport, run by it, refuses bad combinations
// before the map is opened, then loads the scene, writes it, releases it and reports from the
// counts that remain. Exit code 2 means the request was refused before any reading, 1 that loading
// or writing failed or the map was damaged, 0 that the export is whole.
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
    "    itself: --up z would lay the scene on its side there. Its materials go into a .mtl\n"
    "    beside it.\n"
    "  PLY with --up z for Blender's PLY importer, which takes the axes as they are.\n"
    "Faces run counter-clockwise about normals that point out of the solids. Triangles with no\n"
    "area, an overflowed normal or a non-finite corner are left out and counted. A scene with no\n"
    "triangle writes no file and exits 1.";

// Builds the tail of the summary line from the counts above zero, in the fixed order of the table.
// Only the first part carries the word "triangles": skipped 3, overflowed 0 and nonfinite 2 give "
// (left out 3 triangles with no area and 2 with a non-finite corner)".
std::string LeftOut(const ExportCounts& counts) {
  const struct {
    int64_t n;
    const char* what;
  } kinds[] = {{counts.skipped, "with no area"},
               {counts.overflowed, "whose normal overflowed float range"},
               {counts.nonfinite, "with a non-finite corner"}};
  std::vector<std::string> parts;
  for (const auto& k : kinds) {
    if (k.n > 0) {
      parts.push_back(std::to_string(k.n) + (parts.empty() ? " triangles " : " ") + k.what);
    }
  }
  if (parts.empty()) return "";
  std::string s = " (left out " + parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // The last part is joined with "and", those before it with a comma, so three parts read "a, b
    // and c".
    s += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  }
  return s + ")";
}

int RunExport(const ExportArgs& args, ToolRun& run) {
  ExportFormat format = kExportObj;
  if (!ExportFormatOf(args.out, format)) return 2;  // the option's check has said why
  const bool gltf = format == kExportGlb || format == kExportGltf;
  if (gltf && args.up == "z") {
    ToolError(run, args.out, "glTF is y up by definition; --up z is for .obj and .ply");
    return 2;
  }
  std::vector<std::string> targets = {args.out};
  // Some formats write a second file beside the first, so its path has to pass the same check
  // against the map.
  if (!SidePath(args.out, format).empty()) targets.push_back(SidePath(args.out, format));
  for (const std::string& target : targets) {
    if (SameFile(target, args.map)) {
      ToolError(run, target, "is the map being read; it is not written over");
      return 2;
    }
  }

  Scene scene;
  bool damaged = false;
  // The scene is released on this path too, since a failed open may leave it partly filled.
  if (!OpenForTool(run, scene, args.map, ToolAsk(run, Purpose::kExport, true), &damaged))
    return ReleaseScene(scene), 1;
  ExportCounts counts;
  std::string error;
  const ExportResult result =
      ExportFile(scene.map.root, scene.mesh, args.out, format, args.up == "z", counts, error,
                 ToolStep(run, "writing"), scene.count.instances);
  EndProgress(run.line);
  // From here on only the counts and the error text are used; nothing below may touch the scene.
  ReleaseScene(scene);
  // With nothing to export the message names the map, as the cause lies there; other failures name
  // the output file.
  if (result == kExportNothing) {
    ToolError(run, args.map, error);
    return 1;
  }
  if (result != kExportWritten) {
    ToolError(run, args.out, error);
    return 1;
  }
  if (!run.quiet) {
    std::printf("wrote %lld lattices, %lld triangles, %lld vertices",
                static_cast<long long>(counts.lattices), static_cast<long long>(counts.triangles),
                static_cast<long long>(counts.vertices));
    if (gltf) std::printf(" in %lld meshes", static_cast<long long>(counts.meshes));
    std::printf(" to %s%s\n", args.out.c_str(), LeftOut(counts).c_str());
  }
  // This note and the next are printed even when quiet, and leave the exit code as it is: the file
  // has been written.
  if (counts.toodeep > 0) {
    ToolError(run, args.map,
              std::to_string(counts.toodeep) + " of the exported lattices lie more than " +
                  std::to_string(kDrawLevels) +
                  " levels deep, where the viewer's matrix stack ends: the viewer does not "
                  "draw them");
  }
  if (counts.flattened > 0) {
    ToolError(run, args.out, std::to_string(counts.flattened) + " of the exported lattices lie more than " +
                            std::to_string(kGltfLevels) +
                            " levels deep, more than glTF readers take: each is a node on level " +
                            std::to_string(kGltfLevels) + ", placed as drawn");
  }
  // A damaged map still gets its file, but exits 1 so that a script can tell the export may be
  // incomplete.
  return damaged ? 1 : 0;
}

}  // namespace

Command AddExportCommand(CLI::App& app) {
  // The options write into these fields when the command line is parsed, after this function has
  // returned; the callback's copy of the pointer keeps them alive until the run.
  auto args = std::make_shared<ExportArgs>();
  CLI::App* sub = AddMapCommand(app, "export",
                                "Write the scene as the viewer places it, one object per drawn "
                                "lattice: OUT.obj,\nOUT.ply (binary little-endian), OUT.glb or "
                                "OUT.gltf (glTF 2.0)",
                                args->map);
  sub->footer(kAdvice);
  sub->add_option("-o,--output", args->out,
                  "the file to write, ending in .obj, .ply, .glb or .gltf")
      ->required()
      ->check([](const std::string& out) {
        // Only the verdict matters here; RunExport works the format out again from the same path.
        ExportFormat format;
        return ExportFormatOf(out, format) ? std::string()
                                           : "must end in .obj, .ply, .glb or .gltf";
      });
  sub->add_option("--up", args->up,
                  "the up axis of an OBJ or PLY (default y, the map's own; glTF is always y up)")
      ->check(CLI::IsMember({"y", "z"}));
  return {sub, [args](ToolRun& run) { return RunExport(*args, run); }};
}
