// The command-line tail and the text of --help and --version.
#include "app/cmdline.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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

namespace {

constexpr char kKeys[] =
  "keys (moving ones act while held, at the display's pace, more when frames are slower):\n"
  "  Up, Down      tilt the view up, down (0.05 radian a frame)\n"
  "  Left, Right   turn left, right (0.05 radian a frame)\n"
  "  E, D          move forward, back (1 unit a frame)\n"
  "  S, F          move left, right\n"
  "  R, W          move up, down\n"
  "  Shift, Ctrl   held: four times faster, four times slower (keys and mouse)\n"
  "  H, F1         show or hide this help\n"
  "  I             show or hide the status: frame rate, triangles, map, camera, pick\n"
  "  P             print the status on standard output, the camera as maptool render takes it\n"
  "  Home          back to the start camera\n"
  "  C             frame the whole scene (a flat one seen edge-on from three-quarter above)\n"
  "  O             fly, or orbit round a point (the one under the cursor where a drag starts)\n"
  "  +, -          double, halve every step: keys, wheel and drags (main row or keypad)\n"
  "  Keypad 1, 3, 7   view from the front, right, top (with Ctrl the opposite side), framed\n"
  "  Keypad 5      perspective or orthographic\n"
  "  V             the next view: front, right, back, left, top, bottom, three-quarter\n"
  "  L             the viewer's light or a studio light fixed to the world\n"
  "  T             show or hide the edges of the cell faces\n"
  "  G             show or hide a ground grid\n"
  "  X             show or hide the axes (x red, y green, z blue)\n"
  "  A             anti-aliasing (multisampling) on or off\n"
  "  B             black background or a grey gradient\n"
  "  F12           screenshot mapview-YYYYMMDD-HHMMSS.png in the working directory\n"
  "  F5            load the map again (also by itself once its file changes)\n"
  "  Escape        quit (exit status 27)\n"
  "mouse:\n"
  "  left drag     turn the view (a quarter turn across the window); orbiting, turn round the point\n"
  "  right or middle drag   slide the camera in its own plane; orbiting, with the point under the cursor\n"
  "  wheel         move forward, back by a share of the distance to what is under the cursor\n"
  "                (orbiting: to the point it turns round)\n"
  "  left click    pick a lattice and show it in the status; on empty space, clear it\n"
  "  drop a file   open that map instead\n";

}  // namespace

const char* KeyHelp() { return kKeys; }

const char* FlagText(const char* path) {
  static const std::string kHelp =
      std::string("usage: mapview PATH\n"
                  "Shows the map file PATH in a window and writes its load log, LoadMap.log, in\n"
                  "the working directory. The whole command line is the path, double quotes\n"
                  "removed, blanks kept. Started without one, it asks for the file in a dialog (on Linux\n"
                  "zenity's or kdialog's, where one is installed).\n\n") +
      kKeys + "Closing the window quits with exit status 0.\n";
  static const char kVersion[] = "mapview " MAPVIEW_VERSION "\n";
  const bool help = std::strcmp(path, "--help") == 0 || std::strcmp(path, "-h") == 0;
  const bool version = std::strcmp(path, "--version") == 0;
  if (!help && !version) return nullptr;
  // A file really named so is opened as the map it is.
  struct stat st;
  if (stat(path, &st) == 0 || errno != ENOENT) return nullptr;
  return help ? kHelp.c_str() : kVersion;
}
