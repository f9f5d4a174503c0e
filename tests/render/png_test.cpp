// maptool's PNG files: what WritePng writes and what ReadPng reads back, interlaced files included.
#include "render/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string TempPath(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + "png_" + info->name() + "_" + std::to_string(getpid()) + "_" + name;
}

// An odd-sized picture in which every pixel differs from its neighbours, so that a row or a pass
// put in the wrong place shows.
RgbImage Pattern(int width, int height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.rgb.push_back(static_cast<uint8_t>(x * 7));
      image.rgb.push_back(static_cast<uint8_t>(y * 11));
      image.rgb.push_back(static_cast<uint8_t>(x * y));
    }
  return image;
}

// Writes `image` with libpng itself, in the interlace method given; false if libpng failed.
bool WriteWithLibpng(const std::string& path, const RgbImage& image, int interlace) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  for (int y = 0; y < image.height; ++y)
    rows.push_back(const_cast<png_bytep>(image.rgb.data() + static_cast<size_t>(y) * image.width * 3));
  volatile bool ok = false;  // set between setjmp and a longjmp that may follow
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && ok;
}

TEST(Png, ReadsBackEveryPixelOfPlainAndInterlacedFiles) {
  const RgbImage image = Pattern(37, 23);
  struct Case {
    const char* what;
    int interlace;  // -1: written by WritePng
  };
  const Case cases[] = {
      {"written by WritePng", -1},
      {"not interlaced", PNG_INTERLACE_NONE},
      {"interlaced in seven passes", PNG_INTERLACE_ADAM7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = TempPath("pattern.png");
    std::string error;
    if (c.interlace < 0) {
      ASSERT_TRUE(WritePng(path, image, error)) << error;
    } else {
      ASSERT_TRUE(WriteWithLibpng(path, image, c.interlace));
    }
    RgbImage read;
    ASSERT_TRUE(ReadPng(path, read, error)) << error;
    EXPECT_EQ(read.width, image.width);
    EXPECT_EQ(read.height, image.height);
    EXPECT_TRUE(read.rgb == image.rgb);
    std::remove(path.c_str());
  }
}

}  // namespace
