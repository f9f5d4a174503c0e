// Maps for the tests of every folder: loads from bytes, the lattices of a load, its problems, and
// the triangle lists as bytes for comparing two meshings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "map/loader.h"
#include "map/records.h"
#include "map/stream.h"
#include "tests/support/files.h"

// Loads the `size` bytes at `data` from memory, writing the load log to `logpath` (null: none).
inline void LoadMemory(const uint8_t* data, size_t size, MapData& map, LoadReport& report,
                       const char* logpath = nullptr) {
  MapStream in;
  OpenMemoryStream(in, data, size);
  report = LoadReport{};
  LoadMapStream(in, map, report, logpath);
  CloseMapStream(in);
}

// Loads `bytes` from memory without a log.
inline void LoadBytes(const std::vector<uint8_t>& bytes, MapData& map, LoadReport& report) {
  LoadMemory(bytes.data(), bytes.size(), map, report);
}

// Loads `bytes` through a file read `block` bytes at a time, without a log.
inline void LoadThroughFile(const std::vector<uint8_t>& bytes, size_t block, MapData& map,
                            LoadReport& report) {
  TempDir dir;
  WriteBytes(dir.File("m"), bytes);
  MapStream in;
  std::string error;
  report = LoadReport{};
  if (!OpenMapStream(in, dir.File("m").c_str(), error, block)) return;
  LoadMapStream(in, map, report, nullptr);
  CloseMapStream(in);
}

// The lattices of a loaded map, in file order.
inline std::vector<Lattice*> Lattices(const MapData& map) {
  std::vector<Lattice*> out;
  for (LatticeLink* l = map.lats; l != nullptr; l = l->next) out.push_back(l->data);
  return out;
}

// Frees the map at the end of the scope.
struct MapGuard {
  MapData map{};
  ~MapGuard() { FreeMap(map); }
};

// The problems of a load, a line each.
inline std::string Joined(const LoadReport& report) {
  std::string s;
  for (const std::string& p : report.problems) s += p + "\n";
  return s;
}

// Each lattice's triangles as bytes, up to the padding before the link to the next one.
inline std::vector<std::vector<uint8_t>> ListBytes(const std::vector<Lattice*>& order) {
  std::vector<std::vector<uint8_t>> lists;
  for (const Lattice* lat : order) {
    std::vector<uint8_t>& bytes = lists.emplace_back();
    for (const Triangle* t = lat->tris; t != nullptr; t = t->next) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(t);
      bytes.insert(bytes.end(), p, p + offsetof(Triangle, spare) + sizeof(float));
    }
  }
  return lists;
}
