// Writes the fuzz targets' seed corpus (fuzz/seeds.h) into the directory given as the only
// argument.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/seeds.h"
#include "sys/guard.h"

// Writes each draft from SeedMaps as DIR/name.map and counts the successes. A failed write is
// reported and skipped, so later maps still get their turn, but the exit status becomes 1.
static int Run(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  std::error_code made;
  // With an error_code this overload reports failure without throwing; an unusable directory then
  // shows up as failed writes.
  std::filesystem::create_directories(dir, made);
  const std::vector<SeedMap> maps = SeedMaps();
  int written = 0;
  for (const SeedMap& m : maps) {
    std::string path = dir + "/" + m.name + ".map";
    std::string error;
    if (!WriteMap(path.c_str(), m.draft, &error)) {
      std::fprintf(stderr, "fuzz_seeds: %s: %s\n", path.c_str(), error.c_str());
      continue;
    }
    ++written;
  }
  std::fprintf(stderr, "fuzz_seeds: %d maps in %s\n", written, dir.c_str());
  return written == static_cast<int>(maps.size()) ? 0 : 1;
}

int main(int argc, char** argv) {
  return RunGuarded("fuzz_seeds", [&] { return Run(argc, argv); });
}
