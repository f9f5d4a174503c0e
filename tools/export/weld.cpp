// Vertex welding with an open-addressed table: welding is most of a PLY or glTF export's own time.
#include "tools/export/weld.h"

#include <cstring>

namespace {

template <std::size_t N>
uint64_t WeldHash(const std::array<uint32_t, N>& k) {
  uint64_t h = 0;
  for (uint32_t w : k) h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  // The low bits pick the slot; whole floats have none of their own, so mix the high ones down.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}

void PutKey(uint32_t* k, const float* v) {
  for (int i = 0; i < 3; ++i) {
    // +0 and −0 are the same place.
    const float f = v[i] == 0.0f ? 0.0f : v[i];
    std::memcpy(&k[i], &f, sizeof f);
  }
}

template <std::size_t N>
bool SameKey(const uint32_t* a, const uint32_t* b) {
  uint32_t d = 0;
  for (std::size_t i = 0; i < N; ++i) d |= a[i] ^ b[i];
  return d == 0;
}

// N = 3 welds by position, N = 6 by position and normal; the table is kept at most three
// quarters full (every corner a vertex of its own), about a third in a closed surface.
template <std::size_t N>
Welded WeldBy(const std::vector<Face>& faces, WeldTable& t) {
  Welded w;
  w.faces.resize(faces.size());
  std::size_t cap = 16;
  while (cap < faces.size() * 4) cap *= 2;
  t.slots.assign(cap, 0);  // vertex + 1, 0 for none
  t.keys.clear();          // N words per vertex
  t.first.clear();
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (int c = 0; c < 3; ++c) {
      std::array<uint32_t, N> key;
      PutKey(key.data(), faces[f].v[c]);
      if constexpr (N == 6) PutKey(key.data() + 3, faces[f].n);
      std::size_t at = static_cast<std::size_t>(WeldHash(key)) & (cap - 1);
      while (t.slots[at] != 0 && !SameKey<N>(&t.keys[(t.slots[at] - 1) * N], key.data()))
        at = (at + 1) & (cap - 1);
      if (t.slots[at] == 0) {
        t.keys.insert(t.keys.end(), key.begin(), key.end());
        t.first.push_back(static_cast<uint32_t>(f * 3 + c));
        t.slots[at] = static_cast<uint32_t>(t.first.size());
      }
      w.faces[f][c] = t.slots[at] - 1;
    }
  }
  w.first.assign(t.first.begin(), t.first.end());
  // 16 MiB a thread: a table given back after every lattice of more than about 40 000 faces
  // was mapped and zeroed afresh for the next, which cost a .glb up to a third of its time.
  constexpr std::size_t kKeepWords = std::size_t{1} << 22;
  if (t.slots.capacity() + t.keys.capacity() + t.first.capacity() > kKeepWords) t = {};
  return w;
}

}  // namespace

Welded Weld(const std::vector<Face>& faces, bool bynormal, WeldTable* table) {
  WeldTable own;
  WeldTable& t = table != nullptr ? *table : own;
  return bynormal ? WeldBy<6>(faces, t) : WeldBy<3>(faces, t);
}
