// The bounded byte reader: a window over the map file (or over memory) that never reads past the
// file's end and fails softly when the bytes run out.
#include "map/stream.h"

#include <cstdint>
#include <cstring>

namespace {

// Refills the window from the file. False at the end of the file or over memory.
bool Refill(MapStream& in) {
  if (in.file == nullptr) return false;
  size_t got = std::fread(in.block.data(), 1, in.blocksize, in.file);
  in.start = in.cur = in.block.data();
  in.end = in.start + got;
  in.filepos += static_cast<int64_t>(got);
  Advance(in.progress, in.filepos, in.size);
  return got > 0;
}

// With the window used up: moves the stream past a hole that starts at the read position, if
// there is one, and returns its length (0 when none, or over memory).
int64_t PassHole(MapStream& in, int64_t most) {
  if (in.file == nullptr || in.cur != in.end) return 0;
  const int64_t at = in.filepos;
  int64_t data = NextDataAt(in.file, at, in.size);
  if (data - at > most) data = at + most;
  if (data <= at) return 0;
  if (fseeko(in.file, static_cast<off_t>(data), SEEK_SET) != 0) {
    // Where the file now stands is unknown: read on from where the window ended.
    if (fseeko(in.file, static_cast<off_t>(at), SEEK_SET) != 0) in.failed = true;
    return 0;
  }
  in.filepos = data;
  in.start = in.cur = in.end = in.block.data();
  Advance(in.progress, in.filepos, in.size);
  return data - at;
}

inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

bool OpenMapStream(MapStream& in, const char* path, std::string& error, size_t blocksize) {
  CloseMapStream(in);
  int64_t size = 0;
  FileId id;
  std::FILE* f = OpenMapFile(path, size, id, error);
  if (f == nullptr) return false;
  OpenMapStream(in, f, size, id, blocksize);
  return true;
}

void OpenMapStream(MapStream& in, std::FILE* file, int64_t size, const FileId& id,
                   size_t blocksize) {
  CloseMapStream(in);
  // Our own block is the buffer; a second one inside the FILE would only add a copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  in.file = file;
  in.size = size;
  in.id = id;
  in.blocksize = blocksize < 16 ? 16 : blocksize;
  in.block.assign(in.blocksize, 0);
  in.start = in.cur = in.end = in.block.data();
  in.filepos = 0;
  in.failed = false;
}

void OpenMemoryStream(MapStream& in, const uint8_t* data, size_t size) {
  CloseMapStream(in);
  in.size = static_cast<int64_t>(size);
  in.start = in.cur = data;
  in.end = data + size;
  in.filepos = in.size;
  in.failed = false;
}

void CloseMapStream(MapStream& in) {
  if (in.file != nullptr) std::fclose(in.file);
  in = MapStream{};
}

bool ReadBytes(MapStream& in, void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  if (in.failed) {
    std::memset(out, 0, n);
    return false;
  }
  size_t want = n;
  while (n > 0) {
    size_t have = static_cast<size_t>(in.end - in.cur);
    if (have == 0) {
      // Large arrays go straight into their destination, past our block.
      if (in.file != nullptr && n >= in.blocksize) {
        size_t got = std::fread(out, 1, n, in.file);
        in.filepos += static_cast<int64_t>(got);
        in.start = in.cur = in.end;  // the block no longer holds the bytes just before filepos
        out += got;
        n -= got;
        if (n > 0) break;
        continue;
      }
      if (!Refill(in)) break;
      continue;
    }
    size_t take = have < n ? have : n;
    std::memcpy(out, in.cur, take);
    in.cur += take;
    out += take;
    n -= take;
  }
  if (n > 0) {
    in.failed = true;
    std::memset(static_cast<uint8_t*>(dst), 0, want);
    return false;
  }
  return true;
}

int RefillAndReadByte(MapStream& in) {
  if (in.failed || (in.cur == in.end && !Refill(in))) {
    in.failed = true;
    return -1;
  }
  return *in.cur++;
}

uint32_t ReadU32(MapStream& in) {
  if (!in.failed && in.end - in.cur >= 4) {
    uint32_t v = LoadLE32(in.cur);
    in.cur += 4;
    return v;
  }
  uint8_t b[4];
  ReadBytes(in, b, 4);
  return LoadLE32(b);
}

bool ReadArray32(MapStream& in, void* dst, size_t n) {
  if (!ReadBytes(in, dst, 4 * n)) return false;
  if constexpr (std::endian::native == std::endian::big) {
    auto* w = static_cast<uint32_t*>(dst);
    for (size_t k = 0; k < n; ++k) w[k] = LoadLE32(reinterpret_cast<const uint8_t*>(&w[k]));
  }
  return true;
}

bool Move(MapStream& in, int64_t delta) {
  if (in.failed) return false;
  int64_t target = StreamOffset(in) + delta;
  if (target < 0 || target > in.size) {
    in.failed = true;
    return false;
  }
  int64_t winstart = in.filepos - (in.end - in.start);
  if (target >= winstart && target <= in.filepos) {
    in.cur = in.end - (in.filepos - target);
    return true;
  }
  if (fseeko(in.file, static_cast<off_t>(target), SEEK_SET) != 0) {
    in.failed = true;
    return false;
  }
  in.filepos = target;
  in.start = in.cur = in.end = in.block.data();
  return true;
}

bool SkipZeros(MapStream& in, int64_t count) {
  if (in.failed) return false;
  while (count > 0) {
    // Every byte of a hole ends a string.
    if (in.cur == in.end && (count -= PassHole(in, count)) == 0) break;
    if (in.cur == in.end && (in.failed || !Refill(in))) {
      in.failed = true;
      return false;
    }
    const void* z = std::memchr(in.cur, 0, static_cast<size_t>(in.end - in.cur));
    if (z == nullptr) {
      in.cur = in.end;
      continue;
    }
    in.cur = static_cast<const uint8_t*>(z) + 1;
    --count;
  }
  return true;
}

void ScanMarker(MapStream& in) {
  static const uint8_t marker[4] = {'C', 'T', 'N', 'R'};
  int matched = 0;
  if (in.failed) return;
  while (matched < 4) {
    if (in.cur == in.end) {
      // A hole's zeros would break a partial match as well.
      if (PassHole(in, INT64_MAX) > 0) matched = 0;
      if (in.failed || !Refill(in)) {
        in.failed = true;
        return;
      }
    }
    if (matched == 0) {
      // Nothing can start a marker before the next 'C'.
      const void* c = std::memchr(in.cur, 'C', static_cast<size_t>(in.end - in.cur));
      if (c == nullptr) {
        in.cur = in.end;
        continue;
      }
      in.cur = static_cast<const uint8_t*>(c) + 1;
      matched = 1;
      continue;
    }
    uint8_t b = *in.cur++;
    // "CTNR" has no proper prefix that is also a suffix, so a broken match restarts at 'C'.
    if (b == marker[matched])
      ++matched;
    else
      matched = b == 'C' ? 1 : 0;
  }
}

int32_t ReadVarint(MapStream& in) {
  int b0 = ReadByte(in);
  if (b0 < 0) return 0;
  if (b0 <= 127) return b0;
  int b1 = ReadByte(in);
  if (b1 < 0) return 0;
  return (b0 - 128) + 128 * b1;
}
