// Writing a large map a piece at a time, so that the whole file is never held in memory: the head
// (header, type table, strings and entities) first, then one lattice after another.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "map/writer.h"

struct StreamedMap {
  std::FILE* file = nullptr;
  std::vector<uint8_t> bytes;  // the piece on its way out
  bool ok = false;             // every piece so far written whole
};

// Creates `path` and writes the head of `head` (its lattices, if any, stay unwritten). False,
// after saying why on standard error, when the file cannot be created.
inline bool StartMap(StreamedMap& map, const char* path, const MapDraft& head) {
  map.file = std::fopen(path, "wb");
  if (map.file == nullptr) {
    std::perror(path);
    return false;
  }
  map.bytes = MapBytes(head);
  map.ok = std::fwrite(map.bytes.data(), 1, map.bytes.size(), map.file) == map.bytes.size();
  return true;
}

// Writes the next lattice object, unless a write has failed already.
inline void PutNext(StreamedMap& map, const LatticeDraft& lat) {
  if (!map.ok) return;
  map.bytes.clear();
  PutLattice(map.bytes, lat);
  map.ok = std::fwrite(map.bytes.data(), 1, map.bytes.size(), map.file) == map.bytes.size();
}

// Closes the file: 0 when all of it was written, else 1 after saying why on standard error.
inline int FinishMap(StreamedMap& map, const char* path) {
  if (std::fclose(map.file) != 0) map.ok = false;
  map.file = nullptr;
  if (!map.ok) {
    std::perror(path);
    return 1;
  }
  return 0;
}
