// maptool mesh: prints every triangle the mesher builds, bit-exact, for checking by eye or script.
#include <cstdio>
#include <memory>
#include <string>

#include "geom/mesh.h"
#include "tools/commands.h"
#include "tools/common.h"
#include "tools/export/listing.h"

namespace {

int RunMesh(const std::string& path) {
  Scene scene;
  bool damaged = false;
  if (!OpenForTool(scene, path, ToolAsk(Purpose::kList, false, ToolStep("loading")), &damaged))
    return ReleaseScene(scene), 1;
  const bool written = PrintMesh(stdout, scene.map.root);
  ReleaseScene(scene);
  if (!written) {
    ToolError("stdout", "cannot write the listing");
    return 1;
  }
  return damaged ? 1 : 0;
}

}  // namespace

Command AddMeshCommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "mesh", "Print every triangle the mesher builds: per lattice a line 'lattice ID triangles N',\n"
              "then per triangle its three vertices and its normal, as %.9g");
  auto path = std::make_shared<std::string>();
  sub->add_option("MAP", *path, "the map file")->required();
  return {sub, [path] { return RunMesh(*path); }};
}
