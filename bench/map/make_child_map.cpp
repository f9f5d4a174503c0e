// Writes a map of few lattices with very many child ids each (32767, one byte apiece), for
// measuring maptool info: "clean" links every id to a lattice or to none, "cycles" makes almost
// every id lead back to the root.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/map/streamed_map.h"
#include "map/writer.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "clean") != 0 && std::strcmp(argv[3], "cycles") != 0)) {
    std::fprintf(stderr, "usage: make_child_map OUT.map LATTICES clean|cycles\n");
    return 2;
  }
  const int32_t nlat = std::atoi(argv[2]);
  if (nlat < 1 || nlat > 32767) {
    std::fprintf(stderr, "make_child_map: LATTICES must be 1 to 32767\n");
    return 2;
  }
  const bool cycles = std::strcmp(argv[3], "cycles") == 0;
  MapDraft head;
  head.hdr[8] = 1;
  TypeDraft land;
  land.name = "LandFrameStore";
  land.word[2] = nlat;
  head.types = {land};

  StreamedMap map;
  if (!StartMap(map, argv[1], head)) return 1;
  for (int32_t id = 1; map.ok && id <= nlat; ++id) {
    LatticeDraft lat = BlockDraft(2, 1, 2);
    lat.pos[0] = static_cast<float>(id);
    // The first id chains the lattices from the root; ids below 128 take one byte each. Clean:
    // the rest name the next lattice while it has such an id, else none (id 0). Cycles: the root.
    if (id < nlat) lat.tlat.push_back(id + 1);
    const int32_t rest = cycles ? 1 : (id + 1 <= nlat && id + 1 < 128 ? id + 1 : 0);
    lat.tlat.resize(32767, rest);
    PutNext(map, lat);
  }
  return FinishMap(map, argv[1]);
}
