// Maps that are small on disk but costly to draw or to mesh, made by our writer for the tests of
// the real programs.
#pragma once

#include "map/writer.h"

// 33 KB: a root listing one child 32767 times, that child listing a 3 × 1 × 3 block (60
// triangles) 25 times. Drawn: 851943 lattice instances, 49150500 triangles.
inline MapDraft SharingBomb() {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft root, middle;
  root.tlat.assign(32767, 2);
  middle.tlat.assign(25, 3);
  draft.lattices = {root, middle, BlockDraft(3, 1, 3)};
  return draft;
}

// `count` lattices of 32 × 31 × 33 cells in a checkerboard, so that every solid cell shows all
// six faces: 196416 triangles each, about 22 MB of mesh per lattice from 133 KB of file. The first
// lists all the others once.
inline MapDraft CheckerboardMap(int count) {
  MapDraft draft;
  draft.hdr[8] = 1;
  LatticeDraft lat = BlockDraft(32, 31, 33, 0);
  for (int z = 0; z < 33; ++z)
    for (int x = 0; x < 32; ++x)
      for (int y = 0; y < 31; ++y)
        lat.cell[static_cast<size_t>((z * 32 + x) * 31 + y)] = (x + y + z) & 1;
  draft.lattices.assign(static_cast<size_t>(count), lat);
  for (int k = 2; k <= count; ++k) draft.lattices[0].tlat.push_back(k);
  return draft;
}

// An empty root listing `count` lattices of CheckerboardMap's kind, all of them once, then again,
// `times` times over: 10 MB of file for 76 of them, which 8 times over draw 119 M triangles, as
// many as the budget allows.
inline MapDraft SharedCheckerboard(int count, int times) {
  MapDraft draft = CheckerboardMap(count + 1);
  draft.lattices[0] = LatticeDraft{};
  for (int t = 0; t < times; ++t)
    for (int k = 2; k <= count + 1; ++k) draft.lattices[0].tlat.push_back(k);
  return draft;
}

// False in a build under AddressSanitizer, whose shadow memory cannot be had under RLIMIT_AS (and
// whose allocator ends the program instead of throwing), so that a test of running out of memory
// can only skip there.
inline bool AddressSpaceLimitWorks() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}
