// The viewer's process entry: hands WinMain the command-line tail.
#include <cstring>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/viewer.h"
#include "sys/guard.h"

int main(int argc, char** argv) {
  // The map path once WinMain has taken the quotes out of it, for the last word on a failure
  // nothing below caught.
  std::vector<char> line;
  return RunGuarded(
      "mapview",
      [&] {
        std::string tail = CommandTail(argc, argv);
        line.assign(tail.begin(), tail.end());
        line.push_back('\0');
        return WinMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOW);
      },
      [&] {
        if (line.empty()) return std::string();
        return std::string(line.data(), strnlen(line.data(), line.size()));
      });
}
