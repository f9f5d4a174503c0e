// Writes map files from plain descriptions: for tests, tools and the demo map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map/records.h"

// One lattice object as it is to be written.
struct LatticeDraft {
  int32_t code = 0;
  float pos[3] = {0, 0, 0};
  float rot[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
  uint32_t extra[19] = {};
  // xstart/zstart are written as pairs, so both must be as long; likewise xend/zend.
  std::vector<float> xstart, zstart, xend, zend;
  int32_t nx = 0, ny = 0, nz = 0;
  std::vector<float> height;
  uint32_t extra2[3] = {};
  std::vector<int32_t> cell;
  std::vector<int32_t> list;  // written as varints: 0 to 32767
  std::vector<int32_t> tlat;  // child ids, written as varints: 0 to 32767
  uint32_t quad[4] = {};
  uint32_t last = 0;
  int8_t flag = 0;
  std::vector<uint8_t> tail;  // bytes of the object after `flag`
  uint8_t pad[3] = {'L', 'F', 'S'};  // the three uninterpreted bytes after the marker
};

// One type-table entry: word 2 is the object count.
struct TypeDraft {
  std::string name;  // at most 31 bytes unless `rawname` is set
  int32_t word[8] = {};
  bool rawname = false;  // write exactly 32 name bytes from `name` (padded with zeros), no terminator
};

// A whole map file.
struct MapDraft {
  int32_t hdr[16] = {};              // word 6 is written as types.size() unless keep_word6
  bool keep_word6 = false;
  std::vector<TypeDraft> types;      // empty: "DetailEntityStore" and "LandFrameStore" with the counts below
  std::vector<std::string> strings;  // each written with its zero byte
  uint32_t sword = 0;                // the uninterpreted word at S
  int32_t nstrs = -1;                // written as the string count; -1: strings.size()
  std::vector<uint8_t> strpad;       // the 4 * nstrs + 4 uninterpreted bytes; zeros when shorter
  uint64_t skip = 0;                 // bytes of zeros written between the type table and S
  std::vector<std::vector<uint8_t>> entities;  // body of each entity object, after its "CTNR"
  std::vector<LatticeDraft> lattices;
  bool long_varints = false;         // write every varint in its two-byte form
};

// Appends a varint: one byte when the value is below 128 and `longform` is false, else two.
// Values must lie in 0 to 32767.
void PutVarint(std::vector<uint8_t>& out, int32_t value, bool longform = false);

// Where the parts of a written map lie: file offsets, for tests that cut or aim at them.
struct MapLayout {
  uint64_t strings = 0;               // first byte of the string block
  std::vector<uint64_t> entity;       // first byte of each entity's marker
  std::vector<uint64_t> lattice;      // first byte of each lattice's marker
  std::vector<uint64_t> lattice_end;  // one past each lattice's flag byte
  uint64_t size = 0;                  // bytes in the file
};

// The bytes of the file that `draft` describes; fills `layout` when given.
std::vector<uint8_t> MapBytes(const MapDraft& draft, MapLayout* layout = nullptr);

// Appends one lattice object, from its marker to its tail.
void PutLattice(std::vector<uint8_t>& out, const LatticeDraft& lat, bool longform = false);

// Writes MapBytes(draft) to `path`, replacing the file; `skip` becomes a hole, not written zeros.
// False with `error` set when it cannot.
bool WriteMap(const char* path, const MapDraft& draft, std::string* error = nullptr);

// A draft lattice of nx × ny × nz cells with every array at its needed length, all offsets and
// heights 0 and every cell set to `solid`.
LatticeDraft BlockDraft(int32_t nx, int32_t ny, int32_t nz, int32_t solid = 1);
