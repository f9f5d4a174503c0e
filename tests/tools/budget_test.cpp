// maptool on maps that cost far more than their bytes: the real program refuses a scene that
// sharing multiplies, and says so when a mesh does not fit in memory, writing nothing either way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/geom/scene_maps.h"
#include "tests/tools/maptool_run.h"

namespace {

class MaptoolBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/maptool_budget_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir + "/" + name; }

  std::string Write(const std::string& name, const MapDraft& draft) const {
    std::string path = Path(name), error;
    EXPECT_TRUE(WriteMap(path.c_str(), draft, &error)) << error;
    return path;
  }

  // Runs maptool with `args`, its address space limited to `limit` bytes (0: not limited).
  static ToolRun Maptool(const std::vector<std::string>& args, rlim_t limit = 0) {
    std::string words;
    for (const std::string& a : args) words += " '" + a + "'";
    return RunMaptool(words, {.address_space = limit});
  }

  std::string dir;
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
    const ToolRun run = Maptool(args);
    EXPECT_EQ(run.status, c.status) << c.command << " " << c.out;
    EXPECT_EQ(run.err, c.err) << c.command << " " << c.out;
    if (!c.out.empty()) {
      EXPECT_NE(access(Path(c.out).c_str(), F_OK), 0) << c.out;
    }
  }
}

TEST_F(MaptoolBudget, SaysHowMuchMemoryAMeshNeedsWhenItDoesNotFit) {
  if (!AddressSpaceLimitWorks()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  // 13.6 MB of file, 2.2 GB of triangles, 1.2 GB of address space.
  const std::string map = Write("checkers.map", CheckerboardMap(100));
  const rlim_t limit = rlim_t{1200000} * 1024;
  const std::string said = "maptool: " + map + ": not enough memory to mesh it (needs 2101 MiB)\n";
  const std::vector<std::vector<std::string>> commands = {
      {"mesh", map}, {"render", map, "-o", Path("checkers.png")},
      {"export", map, "-o", Path("checkers.obj")}};
  for (const std::vector<std::string>& args : commands) {
    const ToolRun run = Maptool(args, limit);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_EQ(run.err, said) << args[0];
    if (args.size() > 2) {
      EXPECT_NE(access(args[3].c_str(), F_OK), 0) << args[3];
    }
  }
}

}  // namespace
