// Writes a sound map whose one entity is MEGABYTES long, so that loading it must pass over that
// many bytes to find the lattice's marker: "hole" leaves them as a hole in the file (no data on
// the disk), "zeros" writes zero bytes, "bytes" writes random bytes that hold no marker.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "map/writer.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "hole") != 0 && std::strcmp(argv[3], "zeros") != 0 &&
                    std::strcmp(argv[3], "bytes") != 0)) {
    std::fprintf(stderr, "usage: make_padded_map OUT.map MEGABYTES hole|zeros|bytes\n");
    return 2;
  }
  const uint64_t pad = std::strtoull(argv[2], nullptr, 10) << 20;
  MapDraft d;
  d.hdr[8] = 2;
  d.entities = {{}};
  LatticeDraft cube = BlockDraft(4, 4, 4);
  cube.scale[0] = cube.scale[1] = cube.scale[2] = 2;
  d.lattices = {cube};
  MapLayout layout;
  const std::vector<uint8_t> bytes = MapBytes(d, &layout);
  const size_t split = static_cast<size_t>(layout.lattice[0]);

  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = std::fwrite(bytes.data(), 1, split, f) == split;
  if (std::strcmp(argv[3], "hole") == 0) {
    ok = ok && fseeko(f, static_cast<off_t>(split + pad), SEEK_SET) == 0;
  } else {
    const bool zeros = std::strcmp(argv[3], "zeros") == 0;
    std::mt19937_64 rng(7);
    std::vector<uint8_t> block(1 << 20);
    for (uint64_t left = pad; ok && left > 0;) {
      for (size_t i = 0; i < block.size(); i += 8) {
        uint64_t r = zeros ? 0 : rng();
        std::memcpy(&block[i], &r, 8);
      }
      // No 'R' anywhere: then no "CTNR" either, however the other bytes fall.
      if (!zeros)
        for (uint8_t& b : block)
          if (b == 'R') b = 'r';
      const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
      ok = std::fwrite(block.data(), 1, n, f) == n;
      left -= n;
    }
  }
  ok = ok && std::fwrite(bytes.data() + split, 1, bytes.size() - split, f) == bytes.size() - split;
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
