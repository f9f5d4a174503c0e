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

  // Runs maptool with `args`, its address space limited to `limit` bytes (0: not limited).
  Outcome Maptool(const std::vector<std::string>& args, rlim_t limit = 0) const {
    const std::string err = Path("stderr.txt");
    pid_t pid = fork();
    if (pid == 0) {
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
    const Outcome run = Maptool(args, limit);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_EQ(run.err, said) << args[0];
    if (args.size() > 2) {
      EXPECT_NE(access(args[3].c_str(), F_OK), 0) << args[3];
    }
  }
}

}  // namespace
