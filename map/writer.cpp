// Writes map files from drafts.
#include "map/writer.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Shifting the value out low byte first gives the same file on a host of either byte order, in the
// order LoadLE32 reads back: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
void PutI32(std::vector<uint8_t>& out, int32_t v) { PutU32(out, static_cast<uint32_t>(v)); }
void PutF32(std::vector<uint8_t>& out, float v) { PutU32(out, std::bit_cast<uint32_t>(v)); }

void PutMarker(std::vector<uint8_t>& out) {
  for (char c : {'C', 'T', 'N', 'R'}) out.push_back(static_cast<uint8_t>(c));
}

// `n` must not exceed 32767, since PutVarint keeps only the low 15 bits.
void PutCount(std::vector<uint8_t>& out, size_t n, bool longform) {
  PutVarint(out, static_cast<int32_t>(n), longform);
}

// The file up to the hole of `skip` bytes, and everything after it.
void MapParts(const MapDraft& d, std::vector<uint8_t>& head, std::vector<uint8_t>& rest,
              MapLayout* layout) {
  std::vector<TypeDraft> types = d.types;
  // An empty type list stands for a table of two entries whose object counts come from the draft
  // itself; a draft that lists types gets them written as they are, whatever it holds.
  if (types.empty()) {
    TypeDraft ent, lat;
    ent.name = "DetailEntityStore";
    ent.word[2] = static_cast<int32_t>(d.entities.size());
    lat.name = "LandFrameStore";
    lat.word[2] = static_cast<int32_t>(d.lattices.size());
    types = {ent, lat};
  }
  int32_t hdr[16];
  std::memcpy(hdr, d.hdr, sizeof hdr);
  // Counts the table actually written, so a draft without types gets 2 here and not 0.
  if (!d.keep_word6) hdr[6] = static_cast<int32_t>(types.size());
  for (int32_t w : hdr) PutI32(head, w);
  for (const TypeDraft& t : types) {
    for (int32_t w : t.word) PutI32(head, w);
    uint8_t name[32] = {};
    // At most 31 bytes are copied into the zeroed field, so a terminator always remains; `rawname`
    // gives that last byte to the name as well. Longer names are cut.
    size_t n = t.name.size() < (t.rawname ? 32u : 31u) ? t.name.size() : (t.rawname ? 32u : 31u);
    std::memcpy(name, t.name.data(), n);
    head.insert(head.end(), name, name + 32);
  }

  // `rest` begins after the hole, so each offset recorded below is `base` plus the bytes already
  // in `rest`.
  uint64_t base = head.size() + d.skip;
  PutU32(rest, d.sword);
  // An explicit `nstrs` may disagree with the strings, which are all written regardless; the
  // padding follows the declared count.
  int32_t nstrs = d.nstrs == -1 ? static_cast<int32_t>(d.strings.size()) : d.nstrs;
  PutI32(rest, nstrs);
  // Two strings give 4 * 2 + 4 = 12 bytes. The unsigned arithmetic wraps instead of overflowing,
  // and a result of zero or less writes no padding.
  int32_t npad = static_cast<int32_t>(4u * static_cast<uint32_t>(nstrs) + 4u);
  for (int32_t k = 0; k < npad; ++k)
    rest.push_back(static_cast<size_t>(k) < d.strpad.size() ? d.strpad[k] : 0);
  if (layout != nullptr) layout->strings = base + rest.size();
  for (const std::string& s : d.strings) {
    rest.insert(rest.end(), s.begin(), s.end());
    rest.push_back(0);
  }
  for (const std::vector<uint8_t>& body : d.entities) {
    if (layout != nullptr) layout->entity.push_back(base + rest.size());
    PutMarker(rest);
    rest.insert(rest.end(), body.begin(), body.end());
  }
  for (const LatticeDraft& lat : d.lattices) {
    if (layout != nullptr) layout->lattice.push_back(base + rest.size());
    PutLattice(rest, lat, d.long_varints);
    // PutLattice has already appended the tail, so its length is taken off again to land just past
    // the flag byte.
    if (layout != nullptr) layout->lattice_end.push_back(base + rest.size() - lat.tail.size());
  }
  if (layout != nullptr) layout->size = base + rest.size();
}

}  // namespace

// The first byte carries the low seven bits plus 128 as the sign that a second follows: 300
// becomes 172, 2, and ReadVarint restores (172 - 128) + 128 * 2. The long form of 5 is 133, 0.
void PutVarint(std::vector<uint8_t>& out, int32_t value, bool longform) {
  uint32_t v = static_cast<uint32_t>(value) & 0x7FFFu;
  if (v < 128 && !longform) {
    out.push_back(static_cast<uint8_t>(v));
    return;
  }
  out.push_back(static_cast<uint8_t>(128 + v % 128));
  out.push_back(static_cast<uint8_t>(v / 128));
}

// The order of writes is the record's layout. Array counts come from the vectors, not from nx, ny
// and nz, so a draft can describe arrays that don't fit its dimensions.
void PutLattice(std::vector<uint8_t>& out, const LatticeDraft& lat, bool longform) {
  PutMarker(out);
  out.insert(out.end(), lat.pad, lat.pad + 3);
  PutVarint(out, lat.code, longform);
  for (float v : lat.pos) PutF32(out, v);
  for (float v : lat.rot) PutF32(out, v);
  for (float v : lat.scale) PutF32(out, v);
  for (uint32_t w : lat.extra) PutU32(out, w);
  PutCount(out, lat.xstart.size(), longform);
  // `xstart` sets the number of pairs: a shorter `zstart` is filled with zeros, and its surplus is
  // not written.
  for (size_t k = 0; k < lat.xstart.size(); ++k) {
    PutF32(out, lat.xstart[k]);
    PutF32(out, k < lat.zstart.size() ? lat.zstart[k] : 0.0f);
  }
  PutCount(out, lat.xend.size(), longform);
  for (size_t k = 0; k < lat.xend.size(); ++k) {
    PutF32(out, lat.xend[k]);
    PutF32(out, k < lat.zend.size() ? lat.zend[k] : 0.0f);
  }
  PutVarint(out, lat.nx, longform);
  PutVarint(out, lat.ny, longform);
  PutVarint(out, lat.nz, longform);
  PutCount(out, lat.height.size(), longform);
  for (float v : lat.height) PutF32(out, v);
  for (uint32_t w : lat.extra2) PutU32(out, w);
  PutCount(out, lat.cell.size(), longform);
  for (int32_t v : lat.cell) PutI32(out, v);
  PutCount(out, lat.list.size(), longform);
  for (int32_t v : lat.list) PutVarint(out, v, longform);
  PutCount(out, lat.tlat.size(), longform);
  for (int32_t v : lat.tlat) PutVarint(out, v, longform);
  for (uint32_t w : lat.quad) PutU32(out, w);
  PutU32(out, lat.last);
  out.push_back(static_cast<uint8_t>(lat.flag));
  out.insert(out.end(), lat.tail.begin(), lat.tail.end());
}

std::vector<uint8_t> MapBytes(const MapDraft& draft, MapLayout* layout) {
  // MapParts appends to the offset lists, so a reused layout would otherwise keep the previous
  // map's entries.
  if (layout != nullptr) *layout = MapLayout{};
  std::vector<uint8_t> head, rest;
  MapParts(draft, head, rest, layout);
  head.resize(head.size() + static_cast<size_t>(draft.skip), 0);
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

bool WriteMap(const char* path, const MapDraft& draft, std::string* error) {
  std::vector<uint8_t> head, rest;
  MapParts(draft, head, rest, nullptr);
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  // Seeking past the end writes nothing by itself; the write of `rest`, which holds at least the
  // word at S, extends the file, and the gap reads as zeros. `skip` therefore costs no memory
  // here, unlike in MapBytes.
  if (ok && draft.skip > 0)
    ok = fseeko(f, static_cast<off_t>(head.size() + draft.skip), SEEK_SET) == 0;
  ok = ok && std::fwrite(rest.data(), 1, rest.size(), f) == rest.size();
  // Buffered bytes may reach the disk only at the close, so its failure counts as a failed write.
  if (std::fclose(f) != 0) ok = false;
  if (!ok && error != nullptr) *error = std::strerror(errno);
  return ok;
}

LatticeDraft BlockDraft(int32_t nx, int32_t ny, int32_t nz, int32_t solid) {
  LatticeDraft d;
  d.nx = nx;
  d.ny = ny;
  d.nz = nz;
  // Offsets have one entry more than there are layers of cells, and heights one more along x and
  // z: 2 x 3 x 4 cells need 4 offsets, 3 * 5 = 15 heights and 24 cells.
  size_t layers = static_cast<size_t>(ny < 0 ? 0 : ny) + 1;
  d.xstart.assign(layers, 0.0f);
  d.zstart.assign(layers, 0.0f);
  d.xend.assign(layers, 0.0f);
  d.zend.assign(layers, 0.0f);
  d.height.assign(static_cast<size_t>(nx + 1) * static_cast<size_t>(nz + 1), 0.0f);
  d.cell.assign(static_cast<size_t>(nx) * static_cast<size_t>(ny) * static_cast<size_t>(nz), solid);
  return d;
}
