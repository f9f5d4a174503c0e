// PNG writing and reading over libpng. libpng reports errors by longjmp, so each function keeps
// only plain locals alive across its setjmp.
#include "tools/png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "tools/output.h"

namespace {

// libpng's message for the failure, kept for the caller.
struct PngFailure {
  // Longer messages are cut to 199 characters plus the terminator. A fixed array has no destructor
  // that a longjmp could skip.
  char message[200];
};

// libpng requires that its error handler not return. The text is copied into the caller's struct
// first, then the jump lands at the setjmp in WriteRows or ReadRows, whichever is running.
void OnPngError(png_structp png, png_const_charp message) {
  PngFailure* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are dropped and the work goes on; only errors end a read or write.
void OnPngWarning(png_structp, png_const_charp) {}

// Our own writes, so that a failed one is reported with the system's reason while errno still
// holds it, rather than as libpng's bare "Write Error".
void OnPngWrite(png_structp png, png_bytep data, size_t n) {
  std::FILE* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  // Cleared so that a value left by some earlier call cannot be reported as the cause. If the
  // failed write sets nothing, EIO stands in.
  errno = 0;
  if (std::fwrite(data, 1, n, file) != n) png_error(png, std::strerror(errno != 0 ? errno : EIO));
}

void OnPngFlush(png_structp png) {
  std::FILE* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fflush(file) != 0) png_error(png, std::strerror(errno != 0 ? errno : EIO));
}

// The write itself; false leaves the reason in `failure`.
bool WriteRows(std::FILE* file, const RgbImage& image, png_bytep* rows, PngFailure& failure) {
  // The address of `failure` is what OnPngError gets back from png_get_error_ptr.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError,
                                            OnPngWarning);
  if (png == nullptr) {
    std::snprintf(failure.message, sizeof failure.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 when first called and 1 when OnPngError jumps back, so an error in any libpng
  // call below arrives here and the structs are freed once.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, file, OnPngWrite, OnPngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Only the row pointers are stored here; png_write_png reads the pixels through them, so they
  // must stay valid until it returns.
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The read itself, into `image.rgb` sized once the header is known.
bool ReadRows(std::FILE* file, RgbImage& image, PngFailure& failure) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError,
                                           OnPngWarning);
  if (png == nullptr) {
    std::snprintf(failure.message, sizeof failure.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  // Palette and low-bit grey become 8-bit samples, and a transparency chunk becomes an alpha
  // channel, which the strip below then removes.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  // Without this an interlaced file's rows come back pass by pass, each a reduced picture.
  const int passes = png_set_interlace_handling(png);
  // Makes `info` describe the rows after the conversions, which the row size check relies on.
  png_read_update_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  // png_read_row writes this many bytes per row, so it must match the buffer's stride: 640 pixels
  // need exactly 1920.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 3) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::snprintf(failure.message, sizeof failure.message, "not an 8-bit RGB picture");
    return false;
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  // One pass for a plain file, seven for an interlaced one. Each pass fills more pixels of the
  // same rows, so the buffer has to keep its contents between passes.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y)
      png_read_row(png, image.rgb.data() + static_cast<size_t>(y) * width * 3, nullptr);
  // Reads on to the end chunk, so a file cut off after its last pixels still fails.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

bool WritePng(std::FILE* file, const RgbImage& image, std::string& error) {
  // Signs are tested first, so the casts see only positive sizes. A 2 by 3 picture must hold 18
  // bytes.
  if (image.width < 1 || image.height < 1 ||
      image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    error = "the picture is empty or its pixels do not match its size";
    return false;
  }
  // Held here rather than in WriteRows, so a longjmp there cannot skip the vector's destructor.
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  for (size_t y = 0; y < rows.size(); ++y)
    rows[y] = const_cast<png_bytep>(image.rgb.data() + y * static_cast<size_t>(image.width) * 3);
  PngFailure failure{};
  if (!WriteRows(file, image, rows.data(), failure)) {
    error = std::string("cannot write the picture: ") + failure.message;
    return false;
  }
  return true;
}

bool WritePng(const std::string& path, const RgbImage& image, std::string& error) {
  OutputFile out;
  if (!BeginOutput(out, path, error)) {
    error = "cannot create the file: " + error;
    return false;
  }
  // The inner overload has already worded `error` in full, so it gets no prefix here.
  if (!WritePng(out.file, image, error)) return false;  // `out` removes the unfinished file
  if (!FinishOutput(out, error)) {
    error = "cannot write the picture: " + error;
    return false;
  }
  return true;
}

// A failure after the header can leave `image` resized and partly filled; use it only when this
// returns true.
bool ReadPng(const std::string& path, RgbImage& image, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  PngFailure failure{};
  bool read = ReadRows(file, image, failure);
  std::fclose(file);
  if (!read) error = std::string("not a readable PNG: ") + failure.message;
  return read;
}

// `rgba` must hold at least width × height × 4 bytes; the size is not checked here.
RgbImage FromBottomUpRgba(int width, int height, const std::vector<uint8_t>& rgba) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    // Flips the rows: with height 3, output row 0 comes from input row 2.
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
