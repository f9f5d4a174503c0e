// The viewer's process entry: hands WinMain the command-line tail.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/viewer.h"

namespace {

// The last word on a failure nothing below caught: `line` holds the map path once WinMain has
// taken the quotes out of it.
int Failed(const std::vector<char>& line, const char* what) {
  const char* path = line.empty() ? "" : line.data();
  const int n = static_cast<int>(strnlen(path, line.size()));
  std::fprintf(stderr, "mapview: %.*s%s%s\n", n, path, n > 0 ? ": " : "", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char> line;
  try {
    std::string tail = CommandTail(argc, argv);
    line.assign(tail.begin(), tail.end());
    line.push_back('\0');
    return WinMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOW);
  } catch (const std::bad_alloc&) {
    return Failed(line, "not enough memory");
  } catch (const std::exception& e) {
    return Failed(line, e.what());
  } catch (...) {
    return Failed(line, "an unexpected failure");
  }
}
