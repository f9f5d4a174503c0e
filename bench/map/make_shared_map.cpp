// Writes a map whose root lists every one of LATTICES checkerboard lattices TIMES times over: a
// file of about 10 MB that draws TIMES times the triangles it meshes, for measuring what drawing
// a shared scene holds under memory limits.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "map/writer.h"
#include "sys/guard.h"

static int Run(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: make_shared_map OUT.map [LATTICES (default 76)] [TIMES (default 8)]\n");
    return 2;
  }
  const long lattices = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 76;
  const long times = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 8;
  if (lattices < 1 || times < 1 || lattices * times > 32767 || lattices + 1 > 32767) {
    std::fprintf(stderr, "make_shared_map: LATTICES and TIMES must be at least 1, their product at "
                         "most 32767\n");
    return 2;
  }
  // 32 × 31 × 33 cells, every solid one showing all six faces: 196416 triangles a lattice.
  LatticeDraft lat = BlockDraft(32, 31, 33, 0);
  for (int z = 0; z < 33; ++z)
    for (int x = 0; x < 32; ++x)
      for (int y = 0; y < 31; ++y)
        lat.cell[static_cast<size_t>((z * 32 + x) * 31 + y)] = (x + y + z) & 1;
  // The root holds no cells: it only lists the others, all of them once, then again, TIMES times.
  MapDraft draft;
  draft.hdr[8] = 1;
  draft.lattices.assign(static_cast<size_t>(lattices) + 1, lat);
  draft.lattices[0] = LatticeDraft{};
  for (long t = 0; t < times; ++t)
    for (long k = 2; k <= lattices + 1; ++k) draft.lattices[0].tlat.push_back(static_cast<int32_t>(k));
  std::string error;
  if (!WriteMap(argv[1], draft, &error)) {
    std::fprintf(stderr, "make_shared_map: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "make_shared_map: %s: %ld lattices, each listed %ld times\n", argv[1],
               lattices, times);
  return 0;
}

int main(int argc, char** argv) {
  return RunGuarded("make_shared_map", [&] { return Run(argc, argv); });
}
