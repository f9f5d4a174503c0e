// maptool on maps that cost far more than their bytes: the real program refuses a scene that
// sharing multiplies, and says so when a mesh does not fit in memory, writing nothing either way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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
  // 13.6 MB of file, 2.2 GB of triangles, 1.2 GB (1171 MiB) of address space unless a case
  // says otherwise.
  const std::string map = Write("checkers.map", CheckerboardMap(100));
  const std::string refused = "maptool: " + map + ": not enough memory for it: needs ";
  struct Case {
    std::vector<std::string> args;
    int needs;  // MiB at least: the meshes, and what the command holds beside them
    rlim_t limit = rlim_t{1200000} * 1024;
    int has = 1171;
  };
  const Case cases[] = {
      {{"mesh", map}, 2104},
      // The compact meshes, 48 bytes a triangle, and 36 bytes of colours a drawn one: the vertex
      // buffers take over the meshes' corners.
      {{"render", map, "-o", Path("checkers.png")}, 1574},
      // Drawn in immediate mode, the records alone.
      {{"render", map, "--immediate", "-o", Path("checkers.png")}, 2104},
      // The compact meshes and a fifth of them more for the export's own work.
      {{"export", map, "-o", Path("checkers.obj")}, 1079, rlim_t{1000000} * 1024, 976},
  };
  for (const Case& c : cases) {
    const Captured run = Maptool(c.args, c.limit, "1");
    EXPECT_EQ(run.status, 1) << c.args[0];
    // Said once the scene is counted and before anything is meshed.
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(run.err.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0].rfind("maptool: phase load: ", 0), 0u) << run.err;
    EXPECT_EQ(lines[1].rfind("maptool: phase count (", 0), 0u) << run.err;
    // Beside those, what the process maps already, its threads and (drawing) the driver's.
    ASSERT_EQ(lines[2].rfind(refused, 0), 0u) << lines[2];
    const std::string rest = lines[2].substr(refused.size());
    const int needs = std::atoi(rest.c_str());
    EXPECT_EQ(rest, std::to_string(needs) + " MiB, has " + std::to_string(c.has) + " MiB")
        << c.args[0];
    EXPECT_GE(needs, c.needs) << c.args[0];
    if (c.args.size() > 2) {
      EXPECT_NE(access(c.args.back().c_str(), F_OK), 0) << c.args.back();
    }
  }
}

TEST_F(MaptoolBudget, UnderAnyLimitAndThreadSettingDrawsOrSaysWhatItNeedsAndHas) {
  if (!AddressSpaceLimitWorks()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  // 5.9 M triangles from 4 MB of file, each drawn once; and 119 M drawn from 10 MB.
  const std::string once = Write("once.map", SharedCheckerboard(30, 1));
  const std::string shared = Write("shared.map", SharedCheckerboard(76, 8));
  struct Case {
    std::string map;
    std::string threads;  // the settings beside a limit of `mb` MiB
    int mb;
  };
  const Case cases[] = {
      // Mesa's rasterizer threads and our own, as the user sets them.
      {once, "MAPVIEW_THREADS=1", 900},   {once, "MAPVIEW_THREADS=1", 1500},
      {once, "MAPVIEW_THREADS=1", 2000},  {once, "MAPVIEW_THREADS=2", 900},
      {once, "MAPVIEW_THREADS=2", 1500},  {once, "MAPVIEW_THREADS=2", 2000},
      {once, "LP_NUM_THREADS=15", 1800},
      // Every core meshing: each thread's stack and heap.
      {once, "", 700},                    {once, "", 1000},
      {once, "", 1200},
      // A frame of many triangles queued for the rasterizer. (Where it draws, from about 6 GB,
      // it takes that much of the machine: bench/limits.sh runs those.)
      {shared, "", 5100},                 {shared, "", 5500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map + " " + c.threads + " at " + std::to_string(c.mb) + " MiB");
    const std::string out = Path("out.png");
    std::remove(out.c_str());
    const Captured run = RunMaptool(
        "render '" + c.map + "' -o '" + out + "' --size 256x256 --fit",
        {.before = "unset MAPVIEW_THREADS LP_NUM_THREADS; " + c.threads,
         .address_space = static_cast<rlim_t>(c.mb) << 20,
         .seconds = 300});
    if (run.status == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(access(out.c_str(), F_OK), 0);
      continue;
    }
    // One line naming what it compared: all it would hold, more than the limit.
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_EQ(run.err.rfind("maptool: " + c.map + ": not enough memory ", 0), 0u) << run.err;
    const size_t at = run.err.find(": needs ");
    ASSERT_NE(at, std::string::npos) << run.err;
    const int needs = std::atoi(run.err.c_str() + at + 8);
    EXPECT_EQ(run.err.substr(at), ": needs " + std::to_string(needs) + " MiB, has " +
                                      std::to_string(c.mb) + " MiB\n");
    EXPECT_GT(needs, c.mb);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
  }
}

}  // namespace
