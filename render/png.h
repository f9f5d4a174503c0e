// PNG files of 8-bit RGB pictures, written and read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// An 8-bit RGB picture, rows from the top down, three bytes per pixel.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width × height × 3 bytes
  std::vector<uint8_t> alpha;  // empty for an opaque picture, else width × height bytes
};

// Writes `image` to `path` as an 8-bit RGB PNG (RGBA when it has an alpha channel), replacing the file only once the whole picture is
// written (see sys/output.h). False with `error` set (a plain reason with the system's, without
// the path) when the file cannot be written; an earlier file of that name is then as it was.
bool WritePng(const std::string& path, const RgbImage& image, std::string& error);

// Writes `image` as an 8-bit RGB or RGBA PNG to the open stream `file`, which the caller closes. False
// with `error` set as above, naming the system's reason for a failed write.
bool WritePng(std::FILE* file, const RgbImage& image, std::string& error);

// Reads the PNG at `path` into `image` as 8-bit RGB (palette, grey and 16-bit files are converted);
// a file with an alpha channel fills `alpha` too, and one without leaves it empty. False with `error` set when the file does not open or is not a whole PNG.
bool ReadPng(const std::string& path, RgbImage& image, std::string& error);

// Turns an OpenGL read-back (RGBA rows from the bottom up) into an RgbImage.
RgbImage FromBottomUpRgba(int width, int height, const std::vector<uint8_t>& rgba);

// The width × height pixels from the lower-left corner of the colour buffer the current context
// draws into (the back buffer, before SwapBuffers shows it), top row first.
RgbImage ReadFrame(int width, int height);
