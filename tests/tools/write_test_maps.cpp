// Writes the maps the tests of maptool make, sound and damaged, into the folder given, so that
// tests/same_outputs.sh can hold what two builds make of them side by side.
#include <cstdio>
#include <limits>
#include <string>

#include "map/writer.h"
#include "sys/guard.h"
#include "tests/support/drafts.h"
#include "tests/tools/export_maps.h"

static int Run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_test_maps DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int failed = 0;
  auto put = [&](const std::string& name, const MapDraft& draft) {
    const std::string path = dir + "/" + name + ".map";
    std::string error;
    if (!WriteMap(path.c_str(), draft, &error)) {
      std::fprintf(stderr, "write_test_maps: %s: %s\n", path.c_str(), error.c_str());
      ++failed;
    }
  };

  for (const MapCase& c : kMaps) put(std::string("export_") + c.name, c.draft());
  put("scene", SceneDraft());
  put("sharing_bomb", SharingBomb());

  // The scene's damaged and empty forms: cells one short, no root, nothing solid, lost at infinity.
  MapDraft cut = SceneDraft();
  cut.lattices[1].cell.pop_back();
  put("scene_short_cells", cut);
  MapDraft noroot = SceneDraft();
  noroot.hdr[8] = 99;
  put("scene_no_root", noroot);
  MapDraft hollow;
  hollow.hdr[8] = 1;
  hollow.lattices = {BlockDraft(2, 2, 2, 0)};
  put("hollow", hollow);
  MapDraft lost = SceneDraft();
  lost.lattices[0].pos[1] = std::numeric_limits<float>::infinity();
  put("scene_at_infinity", lost);
  return failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  return RunGuarded("write_test_maps", [&] { return Run(argc, argv); });
}
