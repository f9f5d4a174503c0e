// The viewer's process entry: hands WinMain the command-line tail.
#include <string>
#include <vector>

#include "app/camera.h"
#include "app/viewer.h"

int main(int argc, char** argv) {
  std::string tail = CommandTail(argc, argv);
  std::vector<char> line(tail.begin(), tail.end());
  line.push_back('\0');
  return WinMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOW);
}
