// The bounded byte reader under the loader: every read knows where the file ends.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sys/files.h"
#include "sys/progress.h"

// The open map file, read through a window of its bytes. Every read knows where the file ends: a
// read or a move past the end sets `failed`, and from then on reads give zeros and move nothing.
// Over a file the window is a block of our own refilled with fread; over memory it is all of it.
struct MapStream {
  std::FILE* file = nullptr;     // null for a stream over memory
  int64_t size = 0;              // bytes in the file
  FileId id;                     // which file it is, so that no log is written over it
  bool failed = false;
  const uint8_t* start = nullptr;  // first byte of the window
  const uint8_t* cur = nullptr;    // next byte to read
  const uint8_t* end = nullptr;    // one past the window's last byte
  int64_t filepos = 0;           // file offset of `end`
  size_t blocksize = 0;          // bytes per refill
  std::vector<uint8_t> block;    // the window's storage over a file
  const Progress* progress = nullptr;  // told of the bytes read of `size` at every refill
};

// Opens `path` for reading in binary mode, refilling `blocksize` bytes at a time. Never waits on
// a FIFO or a device. False with a reason in `error` (as strerror gives it, or "not a regular
// file") when it does not open or is not a regular file.
bool OpenMapStream(MapStream& in, const char* path, std::string& error, size_t blocksize = 1 << 20);

// OpenMapStream's stream once the file is open: over `file` of `size` bytes, standing at its
// first byte, which the stream now owns and closes. Any FILE will do, one over memory included.
void OpenMapStream(MapStream& in, std::FILE* file, int64_t size, const FileId& id,
                   size_t blocksize = 1 << 16);

// A stream over `size` bytes at `data`, which must outlive it.
void OpenMemoryStream(MapStream& in, const uint8_t* data, size_t size);

// Closes the file, if any, and leaves `in` empty.
void CloseMapStream(MapStream& in);

// File offset of the next byte to be read.
inline int64_t StreamOffset(const MapStream& in) { return in.filepos - (in.end - in.cur); }

// Bytes between the read position and the end of the file.
inline int64_t StreamLeft(const MapStream& in) { return in.size - StreamOffset(in); }

// Reads until the last four bytes read by this call are "CTNR"; the stream is left just after the
// marker. Running out of bytes first sets `in.failed`. A hole in the file (no data on the disk,
// all zeros) holds no marker and is passed over unread.
void ScanMarker(MapStream& in);

// Reads a one- or two-byte variable-length integer, 0 to 32767; 0 with `in.failed` set when the
// bytes run out.
int32_t ReadVarint(MapStream& in);

// Copies `n` bytes to `dst`. False on a short read: `failed` is set and `dst` zeroed.
bool ReadBytes(MapStream& in, void* dst, size_t n);

// ReadByte's way when the window is empty or the stream has failed.
int RefillAndReadByte(MapStream& in);

// The next byte, or -1 with `failed` set when there is none.
inline int ReadByte(MapStream& in) {
  if (!in.failed && in.cur != in.end) return *in.cur++;
  return RefillAndReadByte(in);
}

// A four-byte little-endian value; 0 with `failed` set when the bytes run out.
uint32_t ReadU32(MapStream& in);
inline int32_t ReadI32(MapStream& in) { return static_cast<int32_t>(ReadU32(in)); }
inline float ReadF32(MapStream& in) { return std::bit_cast<float>(ReadU32(in)); }

// Reads `n` four-byte little-endian values into `dst` in one copy. False on a short read.
bool ReadArray32(MapStream& in, void* dst, size_t n);

// Moves the read position by `delta`. A move that would leave the file sets `failed`.
bool Move(MapStream& in, int64_t delta);

// Reads until `count` zero bytes have been read. False when the file ends first.
bool SkipZeros(MapStream& in, int64_t count);
