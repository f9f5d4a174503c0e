// maptool mesh: prints every triangle the mesher builds, bit-exact, for checking by eye or script.
#include <cstdio>
#include <memory>
#include <string>

#include "geom/mesh.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/export/listing.h"

namespace {

// Loads and meshes the map, then prints its triangles. The exit status is 1 when the map is
// refused, the listing cannot be written or the map was damaged, so a damaged map can still give a
// listing along with status 1.
int RunMesh(const std::string& path, ToolRun& run) {
  Scene scene;
  bool damaged = false;
  if (!OpenForTool(run, scene, path, ToolAsk(run, Purpose::kList, false), &damaged))
    return ReleaseScene(scene), 1;
  const bool written = PrintMesh(stdout, scene.map.root);
  // Released only now, because PrintMesh walks the lattices the scene holds.
  ReleaseScene(scene);
  if (!written) {
    ToolError(run, "stdout", "cannot write the listing");
    return 1;
  }
  return damaged ? 1 : 0;
}

}  // namespace

Command AddMeshCommand(CLI::App& app) {
  // Shared with the callback, since parsing fills the string after this function has returned.
  auto path = std::make_shared<std::string>();
  CLI::App* sub = AddMapCommand(app, "mesh",
                                "Print every triangle the mesher builds: per lattice a line "
                                "'lattice ID triangles N',\nthen per triangle its three vertices "
                                "and its normal, as %.9g",
                                *path);
  return {sub, [path](ToolRun& run) { return RunMesh(*path, run); }};
}
