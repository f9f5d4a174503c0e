// maptool on maps that cost far more than their bytes: the real program refuses a scene that
// sharing multiplies, and says so when a mesh does not fit in memory, writing nothing either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/geom/scene_maps.h"

namespace {

struct Outcome {
  int status;  // exit status; -1 when it had to be killed
  std::string err;
};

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

  // Runs maptool with `args`, its address space limited to `limit` bytes (0: not limited), with
  // MAPVIEW_PHASES set to `phases`.
  Outcome Maptool(const std::vector<std::string>& args, rlim_t limit = 0,
                  const char* phases = "0") const {
    const std::string err = Path("stderr.txt");
    pid_t pid = fork();
    if (pid == 0) {
      setenv("MAPVIEW_PHASES", phases, 1);
      if (limit != 0) {
        rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(126);
      }
      int out = open("/dev/null", O_WRONLY);
      int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(fd, 2);
      std::vector<char*> argv = {const_cast<char*>(MAPTOOL_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(MAPTOOL_PATH, argv.data());
      _exit(127);
    }
    // A guard against a hang only: every run here ends in about a second.
    int status = -1, wstatus = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid, &wstatus, WNOHANG) == pid) {
        status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::ifstream in(err);
    return {status,
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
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
    const Outcome run = Maptool(args);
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
      {{"mesh", map}, 2101},
      // The buffers: 36 bytes a triangle for the corners and 36 for the colours.
      {{"render", map, "-o", Path("checkers.png")}, 3449},
      {{"export", map, "-o", Path("checkers.obj")}, 2311},
  };
  for (const Case& c : cases) {
    const Outcome run = Maptool(c.args, limit, "1");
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
      EXPECT_NE(access(c.args[3].c_str(), F_OK), 0) << c.args[3];
    }
  }
}

}  // namespace
