// Fuzz target: loads arbitrary bytes as a map, straight from memory and through a FILE read in
// small blocks (the file path's own reads, seeks and refills, over the same bytes in memory), and
// checks that both loads agree and that what they kept is safe to walk.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "map/loader.h"
#include "tests/support/maps.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Touches every element the mesher may read, so that the sanitizers see a short array, and walks
// the child links with an explicit stack to prove that they hold no cycle.
void Walk(const MapData& map) {
  std::vector<const Lattice*> lats;
  for (const LatticeLink* l = map.lats; l != nullptr; l = l->next) lats.push_back(l->data);
  volatile int64_t sink = 0;
  volatile float fsink = 0;
  for (const Lattice* lat : lats) {
    for (int32_t k = 0; k < lat->nlat; ++k) sink = sink + lat->tlat[k] + (lat->child[k] != nullptr);
    if (lat->damaged || lat->nx < 1 || lat->ny < 1 || lat->nz < 1) continue;
    int64_t nx = lat->nx, ny = lat->ny, nz = lat->nz;
    fsink = fsink + lat->xstart[ny] + lat->zstart[ny] + lat->xend[ny] + lat->zend[ny];
    fsink = fsink + lat->height[(nx + 1) * (nz + 1) - 1];
    sink = sink + lat->cell[nx * ny * nz - 1];
  }
  // 0 unseen, 1 on the path, 2 done.
  std::vector<std::pair<const Lattice*, int32_t>> stack;
  std::vector<uint8_t> state(lats.size(), 0);
  auto index = [&](const Lattice* lat) {
    for (size_t i = 0; i < lats.size(); ++i)
      if (lats[i] == lat) return i;
    Check(false);
    return size_t{0};
  };
  for (size_t s = 0; s < lats.size(); ++s) {
    if (state[s] != 0) continue;
    state[s] = 1;
    stack.push_back({lats[s], 0});
    while (!stack.empty()) {
      auto& [lat, k] = stack.back();
      if (k >= lat->nlat) {
        state[index(lat)] = 2;
        stack.pop_back();
        continue;
      }
      const Lattice* c = lat->child[k++];
      if (c == nullptr) continue;
      size_t j = index(c);
      Check(state[j] != 1);
      if (state[j] == 0) {
        state[j] = 1;
        stack.push_back({c, 0});
      }
    }
  }
  if (map.root != nullptr) Check(map.root->id == map.hdr.word[8]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MapData a{};
  LoadReport ra;
  LoadMemory(data, size, a, ra);
  Walk(a);

  // An empty buffer is no FILE for fmemopen; the load from memory covered it.
  std::FILE* f = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : nullptr;
  if (f != nullptr) {
    MapData b{};
    LoadReport rb;
    MapStream in;
    // Blocks of 16 bytes and up, so that reads of every kind cross their edges at many places,
    // and some 64 of them at most, so that a large input does not spend its time refilling.
    OpenMapStream(in, f, static_cast<int64_t>(size), FileId{}, 16 + size % 50 + size / 64);
    LoadMapStream(in, b, rb, nullptr);
    CloseMapStream(in);
    Check(ra.problems == rb.problems);
    const LatticeLink* la = a.lats;
    const LatticeLink* lb = b.lats;
    for (; la != nullptr && lb != nullptr; la = la->next, lb = lb->next) {
      Check(la->data->id == lb->data->id && la->data->ncell == lb->data->ncell);
      Check(la->data->damaged == lb->data->damaged);
    }
    Check(la == nullptr && lb == nullptr);
    FreeMap(b);
  }
  FreeMap(a);
  return 0;
}
