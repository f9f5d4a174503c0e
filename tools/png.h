// PNG files of 8-bit RGB pictures, written and read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An 8-bit RGB picture, rows from the top down, three bytes per pixel.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width × height × 3 bytes
};

// Writes `image` to `path` as an 8-bit RGB PNG, replacing the file. False with `error` set (a plain
// reason, without the path) when the file cannot be written.
bool WritePng(const std::string& path, const RgbImage& image, std::string& error);

// Reads the PNG at `path` into `image` as 8-bit RGB (palette, grey and 16-bit files are converted,
// alpha is dropped). False with `error` set when the file does not open or is not a whole PNG.
bool ReadPng(const std::string& path, RgbImage& image, std::string& error);

// Turns an OpenGL read-back (RGBA rows from the bottom up) into an RgbImage.
RgbImage FromBottomUpRgba(int width, int height, const std::vector<uint8_t>& rgba);
