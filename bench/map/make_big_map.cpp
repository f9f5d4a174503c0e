// Writes a large valid map for the load benchmark: many lattices of up to 32767 cells each, in a
// tree, streamed one lattice at a time so that the whole file is never held in memory.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/map/streamed_map.h"
#include "map/writer.h"
#include "sys/guard.h"

static int Run(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_big_map OUT.map [MEGABYTES (default 200)]\n");
    return 2;
  }
  const uint64_t target = (argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 200) << 20;
  std::mt19937 rng(12345);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  // Plan the lattices first, so that the type table can hold their count.
  struct Dims {
    int32_t nx, ny, nz;
  };
  std::vector<Dims> dims;
  uint64_t bytes = 0;
  while (bytes < target) {
    Dims d{pick(1, 40), pick(1, 40), pick(1, 40)};
    // Halving nz alone suffices: with nz at 1 a lattice has at most 40 x 40 cells.
    while (static_cast<int64_t>(d.nx) * d.ny * d.nz > 32767) d.nz /= 2;
    dims.push_back(d);
    bytes += 4ull * d.nx * d.ny * d.nz + 4ull * (d.nx + 1) * (d.nz + 1) + 16ull * (d.ny + 1) + 200;
  }
  const int32_t nent = 16;
  const int32_t nlat = static_cast<int32_t>(dims.size());

  MapDraft head;
  head.hdr[8] = nent + 1;
  head.strings = {"big", "map", "for the load benchmark"};
  for (int32_t e = 0; e < nent; ++e) head.entities.push_back(std::vector<uint8_t>(64, 0x11));
  TypeDraft ent, land;
  ent.name = "DetailEntityStore";
  ent.word[2] = nent;
  land.name = "LandFrameStore";
  land.word[2] = nlat;
  head.types = {ent, land};

  StreamedMap map;
  if (!StartMap(map, argv[1], head)) return 1;
  for (int32_t i = 0; map.ok && i < nlat; ++i) {
    LatticeDraft lat = BlockDraft(dims[i].nx, dims[i].ny, dims[i].nz, 0);
    for (int32_t& c : lat.cell) c = pick(0, 3) != 0;
    for (float& h : lat.height) h = static_cast<float>(pick(-100, 100)) / 200.0f;
    lat.pos[0] = static_cast<float>(pick(-50, 50));
    lat.scale[1] = 0.5f;
    // Each lattice with an id a child id can name links the next two, a binary tree from the root.
    int64_t id = nent + i + 1;
    for (int64_t c : {2 * (id - nent) + nent, 2 * (id - nent) + nent + 1})
      if (c <= nent + nlat && c <= 32767) lat.tlat.push_back(static_cast<int32_t>(c));
    lat.tail.assign(static_cast<size_t>(pick(0, 32)), 0x22);
    PutNext(map, lat);
  }
  if (FinishMap(map, argv[1]) != 0) return 1;
  std::fprintf(stderr, "make_big_map: %s: %d lattices, %d entities\n", argv[1], nlat, nent);
  return 0;
}

int main(int argc, char** argv) {
  return RunGuarded("make_big_map", [&] { return Run(argc, argv); });
}
