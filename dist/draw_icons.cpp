// Writes the program's and the map files' icons as the install holds them: a PNG of each at every
// size the desktop asks for, and a Windows .ico of each for the programs' resources and the file
// association. Usage: draw_icons OUTDIR (OUTDIR/SIZE/mapview.png,
// OUTDIR/SIZE/application-x-mapview-map.png, OUTDIR/mapview.ico, OUTDIR/mapview-map.ico).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/icon.h"
#include "render/png.h"

namespace {

constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};
// An .ico entry's side is one byte, 0 for 256: nothing larger fits.
constexpr int kIcoLargest = 256;

bool WriteIcon(IconKind kind, int size, const std::string& path) {
  const std::vector<uint8_t> rgba = DrawIcon(kind, size);
  RgbImage image;
  image.width = image.height = size;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    image.rgb.insert(image.rgb.end(), &rgba[i], &rgba[i + 3]);
    image.alpha.push_back(rgba[i + 3]);
  }
  std::string error;
  if (!WritePng(path, image, error)) {
    std::fprintf(stderr, "draw_icons: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void Put32(std::string& out, unsigned long v) {
  Put16(out, static_cast<unsigned>(v & 0xffff));
  Put16(out, static_cast<unsigned>(v >> 16));
}

// An .ico whose entries are the PNG files given, each `sizes[i]` a side: Windows Vista and later
// read PNG entries at every size.
bool WriteIco(const std::vector<std::string>& pngs, const std::vector<int>& sizes,
              const std::string& path) {
  std::string head, body;
  Put16(head, 0);
  Put16(head, 1);  // an icon, not a cursor
  Put16(head, static_cast<unsigned>(pngs.size()));
  unsigned long offset = 6 + 16 * pngs.size();
  for (size_t i = 0; i < pngs.size(); ++i) {
    std::ifstream in(pngs[i], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return std::fprintf(stderr, "draw_icons: cannot read %s\n", pngs[i].c_str()), false;
    const int side = sizes[i] >= 256 ? 0 : sizes[i];
    head += static_cast<char>(side);
    head += static_cast<char>(side);
    head += '\0';  // no palette
    head += '\0';
    Put16(head, 1);   // planes
    Put16(head, 32);  // bits a pixel
    Put32(head, bytes.size());
    Put32(head, offset);
    offset += bytes.size();
    body += bytes;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << head << body;
  out.close();
  if (!out) return std::fprintf(stderr, "draw_icons: cannot write %s\n", path.c_str()), false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_icons OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const struct {
    IconKind kind;
    const char* name;
    const char* ico;
  } icons[] = {{IconKind::kProgram, "mapview", "mapview.ico"},
               {IconKind::kMapFile, "application-x-mapview-map", "mapview-map.ico"}};
  mkdir(dir.c_str(), 0755);
  for (const auto& icon : icons) {
    std::vector<std::string> pngs;
    std::vector<int> sizes;
    for (int size : kSizes) {
      const std::string folder = dir + "/" + std::to_string(size);
      mkdir(folder.c_str(), 0755);
      const std::string png = folder + "/" + icon.name + ".png";
      if (!WriteIcon(icon.kind, size, png)) return 1;
      if (size <= kIcoLargest) pngs.push_back(png), sizes.push_back(size);
    }
    if (!WriteIco(pngs, sizes, dir + "/" + icon.ico)) return 1;
  }
  return 0;
}
