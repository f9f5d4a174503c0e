// The camera step and the command-line tail.
#include "app/camera.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/win32.h"

namespace {

constexpr double kTurn = 0.05;
constexpr double kMove = 1.0;
constexpr double kPitchLimit = 1.5708;
constexpr double kYawWrap = 6.2832;
// A letter key's virtual-key code is the code of its capital letter.
constexpr int kKeyE = 'E', kKeyD = 'D', kKeyS = 'S', kKeyF = 'F', kKeyW = 'W', kKeyR = 'R';

void Add(float& field, double delta) { field = static_cast<float>(static_cast<double>(field) + delta); }

}  // namespace

void CameraStep(TransRot& trot, const uint8_t key[256]) {
  if (key[VK_DOWN]) Add(trot.rx, kTurn);
  if (key[VK_UP]) Add(trot.rx, -kTurn);
  if (key[VK_LEFT]) Add(trot.ry, -kTurn);
  if (key[VK_RIGHT]) Add(trot.ry, kTurn);

  if (trot.rx > kPitchLimit) trot.rx = static_cast<float>(kPitchLimit);
  if (trot.rx < -kPitchLimit) trot.rx = static_cast<float>(-kPitchLimit);
  if (trot.ry < 0.0) Add(trot.ry, kYawWrap);
  if (trot.ry > kYawWrap) Add(trot.ry, -kYawWrap);

  const double s = std::sin(static_cast<double>(trot.ry));
  const double c = std::cos(static_cast<double>(trot.ry));
  if (key[kKeyE]) {
    Add(trot.z, -kMove * c);
    Add(trot.x, kMove * s);
  }
  if (key[kKeyD]) {
    Add(trot.z, kMove * c);
    Add(trot.x, -kMove * s);
  }
  if (key[kKeyS]) {
    Add(trot.z, -kMove * s);
    Add(trot.x, -kMove * c);
  }
  if (key[kKeyF]) {
    Add(trot.z, kMove * s);
    Add(trot.x, kMove * c);
  }
  if (key[kKeyW]) Add(trot.y, -kMove);
  if (key[kKeyR]) Add(trot.y, kMove);
}

void RemoveQuotes(char* tail) {
  char* out = tail;
  for (const char* in = tail; *in != '\0'; in++)
    if (*in != '"') *out++ = *in;
  *out = '\0';
}

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; i++) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

const char* FlagText(const char* path) {
  static const char kHelp[] =
      "usage: mapview PATH\n"
      "Shows the map file PATH in a window and writes its load log, LoadMap.log, in the working\n"
      "directory. The whole command line is the path, double quotes removed, blanks kept.\n"
      "\n"
      "keys, acting while held:\n"
      "  Up, Down      tilt the view up, down (0.05 radian a frame)\n"
      "  Left, Right   turn left, right (0.05 radian a frame)\n"
      "  E, D          move forward, back (1 unit a frame)\n"
      "  S, F          move left, right\n"
      "  R, W          move up, down\n"
      "  Escape        quit (exit status 27)\n"
      "Closing the window quits with exit status 0.\n";
  static const char kVersion[] = "mapview " MAPVIEW_VERSION "\n";
  const bool help = std::strcmp(path, "--help") == 0 || std::strcmp(path, "-h") == 0;
  const bool version = std::strcmp(path, "--version") == 0;
  if (!help && !version) return nullptr;
  // A file really named so is opened as the map it is.
  struct stat st;
  if (stat(path, &st) == 0 || errno != ENOENT) return nullptr;
  return help ? kHelp : kVersion;
}
