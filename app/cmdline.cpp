// The command-line tail and the text of --help and --version.
#include "app/cmdline.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/keys.h"

// Writing never gets ahead of reading, so no unread character is overwritten: `"a b".map` becomes
// `a b.map`.
void RemoveQuotes(char* tail) {
  char* out = tail;
  for (const char* in = tail; *in != '\0'; in++)
    if (*in != '"') *out++ = *in;
  *out = '\0';
}

// argv[0] is skipped, so an argc of 0 or 1 gives an empty tail; `my` and `map` give `my map`.
std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; i++) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

const char* KeyHelp() {
  // Static, so that the pointer handed out stays valid after the return.
  static const std::string kText = KeyHelpText();
  return kText.c_str();
}

const char* FlagText(const char* path) {
  static const std::string kHelp =
      std::string("usage: mapview PATH\n"
                  "Shows the map file PATH in a window and writes its load log, LoadMap.log, in\n"
                  "the working directory. The whole command line is the path, double quotes\n"
                  "removed, blanks kept. Started without one, it asks for the file in a dialog (on Linux\n"
                  "zenity's or kdialog's, where one is installed).\n\n") +
      KeyHelp() + "Closing the window quits with exit status 0.\n";
  static const char kVersion[] = "mapview " MAPVIEW_VERSION "\n";
  const bool help = std::strcmp(path, "--help") == 0 || std::strcmp(path, "-h") == 0;
  const bool version = std::strcmp(path, "--version") == 0;
  if (!help && !version) return nullptr;
  // A file really named so is opened as the map it is.
  struct stat st;
  // errno is read only once stat has failed. A failure other than ENOENT, such as a directory that
  // may not be searched, does not prove the name absent, so it too counts as a path.
  if (stat(path, &st) == 0 || errno != ENOENT) return nullptr;
  return help ? kHelp.c_str() : kVersion;
}
