// PNG writing and reading over the header-only stb_image_write and stb_image, the same code on
// every platform. The files are opened and closed here; stb only sees bytes in memory.
#include "render/png.h"

#include "platform/win32.h"  // before GL/gl.h, which needs it on Windows

#include <GL/gl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "sys/output.h"

namespace {

// Where stb's encoder hands its bytes: the open file, and the reason of the first failed write.
struct Sink {
  // Borrowed from WritePng's caller; nothing here closes it.
  std::FILE* file;
  int error;  // errno of the first write that failed, 0 while none has
};

// The callback has no result to return, so a failure is kept in the sink for WritePng to find.
// Once one is recorded, later pieces are dropped, which keeps the first reason.
void WriteBytes(void* context, void* data, int size) {
  Sink* sink = static_cast<Sink*>(context);
  // Cleared so that an old value is not taken for this write's reason; EIO stands in when the
  // library sets none.
  errno = 0;
  if (sink->error == 0 && size > 0 &&
      std::fwrite(data, 1, static_cast<size_t>(size), sink->file) != static_cast<size_t>(size))
    sink->error = errno != 0 ? errno : EIO;
}

}  // namespace

bool WritePng(std::FILE* file, const RgbImage& image, std::string& error) {
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() !=
          static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    error = "the picture is empty or its pixels do not match its size";
    return false;
  }
  const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  if (!image.alpha.empty() && image.alpha.size() != pixels) {
    error = "the picture's alpha channel does not match its size";
    return false;
  }
  // With alpha, stb takes the channels interleaved.
  std::vector<uint8_t> rgba;
  if (!image.alpha.empty()) {
    rgba.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
      std::memcpy(&rgba[i * 4], &image.rgb[i * 3], 3);
      rgba[i * 4 + 3] = image.alpha[i];
    }
  }
  const int channels = rgba.empty() ? 3 : 4;
  Sink sink{file, 0};
  const bool encoded =
      stbi_write_png_to_func(WriteBytes, &sink, image.width, image.height, channels,
                             rgba.empty() ? image.rgb.data() : rgba.data(),
                             image.width * channels) != 0;
  errno = 0;
  if (sink.error == 0 && std::fflush(file) != 0) sink.error = errno != 0 ? errno : EIO;
  if (!encoded) {
    error = "cannot write the picture: out of memory";
    return false;
  }
  if (sink.error != 0) {
    error = std::string("cannot write the picture: ") + std::strerror(sink.error);
    return false;
  }
  return true;
}

// Wraps the stream form between BeginOutput and FinishOutput; success is reported only after the
// latter, since finishing can fail even when all bytes were written.
bool WritePng(const std::string& path, const RgbImage& image, std::string& error) {
  OutputFile out;
  if (!BeginOutput(out, path, error)) {
    error = "cannot create the file: " + error;
    return false;
  }
  if (!WritePng(out.file, image, error)) return false;  // `out` removes the unfinished file
  if (!FinishOutput(out, error)) {
    error = "cannot write the picture: " + error;
    return false;
  }
  return true;
}

bool ReadPng(const std::string& path, RgbImage& image, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[1 << 16];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // stb takes the length as an int; a PNG that large is no picture of ours anyway.
  if (failed || bytes.size() > (1u << 30)) {
    error = "not a readable PNG: the file cannot be read whole";
    return false;
  }
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                          &height, &channels, 4);
  if (pixels == nullptr) {
    error = std::string("not a readable PNG: ") + stbi_failure_reason();
    return false;
  }
  image.width = width;
  image.height = height;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  image.rgb.resize(n * 3);
  image.alpha.clear();
  // A grey file with alpha has two channels, a colour one four.
  if (channels == 2 || channels == 4) image.alpha.resize(n);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(&image.rgb[i * 3], &pixels[i * 4], 3);
    if (!image.alpha.empty()) image.alpha[i] = pixels[i * 4 + 3];
  }
  stbi_image_free(pixels);
  return true;
}

// `rgba` must hold at least width × height × 4 bytes, without padding between rows; its length is
// not checked.
RgbImage FromBottomUpRgba(int width, int height, const std::vector<uint8_t>& rgba) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    // Row 0 of the result comes from the last row read: with a height of 3, y = 0 takes row 2. The
    // cast comes first so that the products are worked out in size_t, not int.
    const uint8_t* from = rgba.data() + static_cast<size_t>(height - 1 - y) * width * 4;
    uint8_t* to = image.rgb.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      to[x * 3 + 0] = from[x * 4 + 0];
      to[x * 3 + 1] = from[x * 4 + 1];
      to[x * 3 + 2] = from[x * 4 + 2];
    }
  }
  return image;
}

RgbImage ReadFrame(int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return FromBottomUpRgba(width, height, rgba);
}
