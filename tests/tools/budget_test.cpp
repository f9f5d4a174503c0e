// maptool on maps that cost far more than their bytes: the real program refuses a scene that
// sharing multiplies, and says so when a mesh does not fit in memory, writing nothing either way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/drafts.h"
#include "tests/tools/maptool_run.h"

namespace {

class MaptoolBudget : public ToolTest {
 protected:
  std::string Write(const std::string& name, const MapDraft& draft) const {
    std::string path = Path(name), error;
    EXPECT_TRUE(WriteMap(path.c_str(), draft, &error)) << error;
    return path;
  }

  // Runs maptool with `args`, its address space limited to `limit` bytes (0: not limited), with
  // MAPVIEW_PHASES set to `phases`.
  static Captured Maptool(const std::vector<std::string>& args, rlim_t limit = 0,
                         const char* phases = "0") {
    std::string words;
    for (const std::string& a : args) words += " '" + a + "'";
    return RunMaptool(words, {.before = std::string("MAPVIEW_PHASES=") + phases,
                              .address_space = limit});
  }

};

TEST_F(MaptoolBudget, RefusesASceneThatSharingMultipliesBeforeWritingAnything) {
  const std::string map = Write("bomb.map", SharingBomb());
  const std::string why =
      " it: its lattices would be drawn once for every path from the root to them: 49150500 "
      "triangles, more than 2000000 and over 8 times the 60 distinct ones\n";
  struct BombCase {
    std::string command, out;
    int status;
    std::string err;
  };
  const BombCase cases[] = {
      {"render", "bomb.png", 1, "maptool: " + map + ": cannot draw" + why},
      {"export", "bomb.obj", 1, "maptool: " + map + ": cannot export" + why},
      {"export", "bomb.ply", 1, "maptool: " + map + ": cannot export" + why},
      // The listing has each distinct lattice once: what the file holds, nothing multiplied.
      {"mesh", "", 0, ""},
  };
  for (const BombCase& c : cases) {
    std::vector<std::string> args = {c.command, map};
    if (!c.out.empty()) args.insert(args.end(), {"-o", Path(c.out)});
    const Captured run = Maptool(args);
    EXPECT_EQ(run.status, c.status) << c.command << " " << c.out;
    EXPECT_EQ(run.err, c.err) << c.command << " " << c.out;
    if (!c.out.empty()) {
      EXPECT_NE(access(Path(c.out).c_str(), F_OK), 0) << c.out;
    }
  }
}

TEST_F(MaptoolBudget, RefusesBeforeMeshingWhatTheMachineCannotHold) {
  if (!AddressSpaceLimitWorks()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  // 13.6 MB of file, 2.2 GB of triangles, 1.2 GB (1171 MiB) of address space.
  const std::string map = Write("checkers.map", CheckerboardMap(100));
  const rlim_t limit = rlim_t{1200000} * 1024;
  const std::string refused = "maptool: " + map + ": not enough memory for it: needs ";
  struct Case {
    std::vector<std::string> args;
    int needs;  // MiB: the meshes, and what the command holds beside them
  };
  const Case cases[] = {
      {{"mesh", map}, 2104},
      // The compact meshes, 48 bytes a triangle, and 36 bytes of colours a drawn one: the vertex
      // buffers take over the meshes' corners.
      {{"render", map, "-o", Path("checkers.png")}, 1574},
      // Drawn in immediate mode, the records alone.
      {{"render", map, "--immediate", "-o", Path("checkers.png")}, 2104},
      {{"export", map, "-o", Path("checkers.obj")}, 2315},
  };
  for (const Case& c : cases) {
    const Captured run = Maptool(c.args, limit, "1");
    EXPECT_EQ(run.status, 1) << c.args[0];
    // Said once the scene is counted and before anything is meshed.
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(run.err.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0].rfind("maptool: phase load: ", 0), 0u) << run.err;
    EXPECT_EQ(lines[1].rfind("maptool: phase count (", 0), 0u) << run.err;
    EXPECT_EQ(lines[2], refused + std::to_string(c.needs) + " MiB, has 1171 MiB") << c.args[0];
    if (c.args.size() > 2) {
      EXPECT_NE(access(c.args.back().c_str(), F_OK), 0) << c.args.back();
    }
  }
}

}  // namespace
