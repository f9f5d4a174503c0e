// The command-line tail and the text of --help and --version.
#include "app/cmdline.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

// Turns the program's arguments into one map path and answers the requests that only print text.
// The arguments are joined into a tail, quotes are stripped from it in place, and the result is
// compared whole with the flag names, so a flag followed by anything else is a path. The key table
// is a single constant, so the usage text and the help panel list the same keys.
void RemoveQuotes(char* tail) {
  char* out = tail;
  // The write position never passes the read position, so one buffer serves both: "ab" with its
  // quotes is 4 characters and ends as 2, terminator at index 2.
  for (const char* in = tail; *in != '\0'; in++)
    if (*in != '"') *out++ = *in;
  *out = '\0';
}

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; i++) {
    // Arguments my and map give "my map"; blanks inside one argument stay as they are.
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
  "  C             frame the whole scene\n"
  "  F12           screenshot mapview-YYYYMMDD-HHMMSS.png in the working directory\n"
  "  F5            load the map again (also by itself once its file changes)\n"
  "  Escape        quit (exit status 27)\n"
  "mouse:\n"
  "  left drag     turn the view (a quarter turn across the window)\n"
  "  right or middle drag   slide the camera in its own plane\n"
  "  wheel         move forward, back along the view\n"
  "  left click    pick a lattice and show it in the status; on empty space, clear it\n"
  "  drop a file   open that map instead\n";

}  // namespace

const char* KeyHelp() { return kKeys; }

const char* FlagText(const char* path) {
  // Built on the first call and kept until exit, so the returned pointer outlives the call.
  static const std::string kHelp =
      std::string("usage: mapview PATH\n"
                  "Shows the map file PATH in a window and writes its load log, LoadMap.log, in\n"
                  "the working directory. The whole command line is the path, double quotes\n"
                  "removed, blanks kept. Started without one on Windows, it asks for the file.\n\n") +
      kKeys + "Closing the window quits with exit status 0.\n";
  static const char kVersion[] = "mapview " MAPVIEW_VERSION "\n";
  const bool help = std::strcmp(path, "--help") == 0 || std::strcmp(path, "-h") == 0;
  const bool version = std::strcmp(path, "--version") == 0;
  if (!help && !version) return nullptr;
  // A file really named so is opened as the map it is.
  struct stat st;
  // Only ENOENT proves the name is free. After another error, such as denied access, the text is
  // still taken as a path.
  if (stat(path, &st) == 0 || errno != ENOENT) return nullptr;
  return help ? kHelp.c_str() : kVersion;
}
