// maptool mesh: prints every triangle the mesher builds, bit-exact, for checking by eye or script.
#include <cstdio>
#include <memory>
#include <string>

#include "geom/mesh.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/export/listing.h"

namespace {

int RunMesh(const std::string& path, ToolRun& run) {
  MapData map{};
  bool damaged = false;
  if (!LoadForTool(run, path, map, nullptr, &damaged)) return 1;
  if (!MeshForTool(run, path, map, 0, nullptr)) return FreeMap(map), 1;
  const bool written = PrintMesh(stdout, map.root);
  FreeMap(map);
  if (!written) {
    ToolError(run, "stdout", "cannot write the listing");
    return 1;
  }
  return damaged ? 1 : 0;
}

}  // namespace

Command AddMeshCommand(CLI::App& app) {
  auto path = std::make_shared<std::string>();
  CLI::App* sub = AddMapCommand(app, "mesh",
                                "Print every triangle the mesher builds: per lattice a line "
                                "'lattice ID triangles N',\nthen per triangle its three vertices "
                                "and its normal, as %.9g",
                                *path);
  return {sub, [path](ToolRun& run) { return RunMesh(*path, run); }};
}
