// Stops during an output: the real maptool stopped by a signal at several moments of long exports
// and renders leaves no temporary file, keeps the earlier file and dies of that signal.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "map/writer.h"
#include "sys/stops.h"
#include "tests/support/maps.h"

namespace {

// Eight lattices of 30 × 30 × 30 cells in a checkerboard, every solid cell showing all six faces:
// about 1.3 M triangles, tens of megabytes in every format, seconds of work in a sanitized build.
void WriteLongMap(const std::string& path) {
  MapDraft draft;
  draft.hdr[8] = 1;
  const int32_t n = 8;
  for (int32_t i = 0; i < n; ++i) {
    LatticeDraft lat = BlockDraft(30, 30, 30, 0);
    for (size_t c = 0; c < lat.cell.size(); ++c) {
      const size_t x = c % 30, y = c / 30 % 30, z = c / 900;
      lat.cell[c] = (x + y + z) % 2;
    }
    lat.pos[0] = static_cast<float>(40 * i);
    if (i == 0)
      for (int32_t child = 2; child <= n; ++child) lat.tlat.push_back(child);
    draft.lattices.push_back(lat);
  }
  ASSERT_TRUE(WriteMap(path.c_str(), draft));
}

// When in the work the stop comes.
enum Moment {
  kWhileLoading,   // before any output file exists
  kOnceCreated,    // as soon as a temporary file is there
  kOnceGrown,      // once a temporary file holds a megabyte
};

struct StopCase {
  const char* name;
  std::vector<std::string> args;  // after the map path; "OUT" is replaced by the output's path
  const char* out;                // the output's file name
  Moment moment;
  int sig;
};

// The hidden temporary files in `dir` and the size of the largest.
std::vector<std::string> Hidden(const std::string& dir, off_t* largest = nullptr) {
  std::vector<std::string> names;
  if (largest != nullptr) *largest = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name[0] != '.') continue;
    names.push_back(name);
    struct stat st {};
    if (largest != nullptr && stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > *largest)
      *largest = st.st_size;
  }
  closedir(d);
  return names;
}

// Starts maptool with `args`, its output streams to /dev/null, under a file size limit of
// `file_size` bytes unless 0.
pid_t Start(const std::vector<std::string>& args, rlim_t file_size = 0) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(MAPTOOL));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const struct rlimit limit = {file_size, file_size};
    if (file_size > 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    // SIGQUIT's default dumps core: none is wanted in the test's folder.
    const struct rlimit nocore = {0, 0};
    setrlimit(RLIMIT_CORE, &nocore);
    execv(MAPTOOL, argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for `moment` in `dir`; false when the program ended first or it never came.
bool AwaitMoment(pid_t pid, const std::string& dir, Moment moment) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  if (moment == kWhileLoading) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Hidden(dir).empty() && waitpid(pid, nullptr, WNOHANG) == 0;
  }
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return false;
    off_t largest = 0;
    const bool there = !Hidden(dir, &largest).empty();
    if (there && (moment == kOnceCreated || largest >= (1 << 20))) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, LeavesNoTemporaryFileKeepsTheEarlierOneAndDiesOfTheSignal) {
  const StopCase& c = GetParam();
  TempDir maps, outs;
  const std::string map = maps.File("long.map");
  WriteLongMap(map);
  const std::string out = outs.File(c.out);
  // The earlier files, a .gltf's buffer among them, must come through the stop unchanged.
  std::vector<std::string> earlier = {out};
  if (std::string(c.out).ends_with(".gltf")) earlier.push_back(outs.File("out.bin"));

  std::vector<std::string> args = {c.args[0], map};
  for (size_t i = 1; i < c.args.size(); ++i) args.push_back(c.args[i] == "OUT" ? out : c.args[i]);
  // A loaded machine may let maptool pass the moment before the test looks (the load is short):
  // then it is tried again, from the earlier files.
  bool reached = false;
  int status = 0;
  for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
    for (const std::string& e : earlier) WriteBytes(e, {'e', 'a', 'r', 'l', 'y'});
    const pid_t pid = Start(args);
    ASSERT_GT(pid, 0);
    reached = AwaitMoment(pid, outs.path, c.moment);
    kill(pid, c.sig);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  ASSERT_TRUE(reached) << "maptool ended before the moment came: the map is too small";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), c.sig);
  EXPECT_EQ(Hidden(outs.path), std::vector<std::string>{});
  for (const std::string& e : earlier) EXPECT_EQ(ReadText(e), "early") << e;
}

const StopCase kStops[] = {
    {"GlbWhileLoading", {"export", "-o", "OUT"}, "out.glb", kWhileLoading, SIGINT},
    {"GlbGrown", {"export", "-o", "OUT"}, "out.glb", kOnceGrown, SIGTERM},
    {"GltfCreated", {"export", "-o", "OUT"}, "out.gltf", kOnceCreated, SIGHUP},
    {"GltfGrown", {"export", "-o", "OUT"}, "out.gltf", kOnceGrown, SIGINT},
    {"ObjCreated", {"export", "-o", "OUT"}, "out.obj", kOnceCreated, SIGTERM},
    {"ObjGrownZUp", {"export", "-o", "OUT", "--up", "z"}, "out.obj", kOnceGrown, SIGHUP},
    {"PlyGrown", {"export", "-o", "OUT"}, "out.ply", kOnceGrown, SIGINT},
    {"PngWhileDrawing", {"render", "-o", "OUT"}, "out.png", kWhileLoading, SIGHUP},
    {"PngCreated", {"render", "-o", "OUT", "--size", "2048x2048"}, "out.png", kOnceCreated,
     SIGTERM},
    // Not stops a person gives at the keyboard, but their default ends the program all the same.
    {"GltfCreatedQuit", {"export", "-o", "OUT"}, "out.gltf", kOnceCreated, SIGQUIT},
    {"GltfCreatedPipe", {"export", "-o", "OUT"}, "out.gltf", kOnceCreated, SIGPIPE},
    {"GltfGrownUsr1", {"export", "-o", "OUT"}, "out.gltf", kOnceGrown, SIGUSR1},
    {"GlbCreatedUsr2", {"export", "-o", "OUT"}, "out.glb", kOnceCreated, SIGUSR2},
    {"GltfCreatedAlarm", {"export", "-o", "OUT"}, "out.gltf", kOnceCreated, SIGALRM},
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Maptool, Stop, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(Stop, AWritePastTheFileSizeLimitLeavesNoTemporaryFileAndDiesOfSigxfsz) {
  // Both files of a pair are begun before either is written: neither may stay.
  for (const char* name : {"out.obj", "out.gltf", "out.ply", "out.png"}) {
    TempDir maps, outs;
    const std::string map = maps.File("long.map");
    WriteLongMap(map);
    const std::string out = outs.File(name);
    const bool png = std::string(name).ends_with(".png");
    std::vector<std::string> args = {png ? "render" : "export", map, "-o", out};
    if (png) args.insert(args.end(), {"--size", "2048x2048"});
    const pid_t pid = Start(args, 16 << 10);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << name << ": exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ) << name;
    EXPECT_EQ(Hidden(outs.path), std::vector<std::string>{}) << name;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << name;
  }
}

TEST(Stop, IgnoredAtStartStaysIgnored) {
  // As under nohup: the hang-up was ignored before maptool started, so the export completes.
  TempDir dir;
  const std::string map = dir.File("long.map");
  WriteLongMap(map);
  const std::string out = dir.File("out.ply");
  signal(SIGHUP, SIG_IGN);
  const pid_t pid = Start({"export", map, "-o", out});
  signal(SIGHUP, SIG_DFL);
  ASSERT_GT(pid, 0);
  const bool reached = AwaitMoment(pid, dir.path, kOnceCreated);
  kill(pid, SIGHUP);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(reached);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(ReadText(out).starts_with("ply\n"));
  EXPECT_EQ(Hidden(dir.path), std::vector<std::string>{});
}

// Every signal whose default ends the program removes what is published and then ends it as that
// default does, so that the exit status names the signal.
TEST(Stops, EverySignalThatEndsTheProgramRemovesThePublishedFileAndKillsWithItself) {
  struct Case {
    const char* name;
    int sig;
  };
  const Case cases[] = {
      {"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},       {"QUIT", SIGQUIT},
      {"PIPE", SIGPIPE}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2},     {"ALRM", SIGALRM},
      {"XFSZ", SIGXFSZ}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF}, {"XCPU", SIGXCPU},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.File(".out.gltf.XXXXXX");
    const struct rlimit nocore = {0, 0};
    EXPECT_EXIT(
        {
          setrlimit(RLIMIT_CORE, &nocore);
          WriteBytes(file, {'t'});
          PublishStopFile(file.c_str());
          raise(c.sig);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(c.sig), "");
    EXPECT_FALSE(std::ifstream(file).good());
  }
}

TEST(StopsHeld, AStopWaitsForTheHeldStepsThenRemovesWhatIsStillPublished) {
  TempDir dir;
  const std::string kept = dir.File("kept"), removed = dir.File("removed"), done = dir.File("done");
  EXPECT_EXIT(
      {
        WriteBytes(kept, {'k'});
        WriteBytes(removed, {'r'});
        const int k = PublishStopFile(kept.c_str());
        PublishStopFile(removed.c_str());
        {
          StopsHeld hold;
          raise(SIGTERM);
          // Still running: the held step finishes, and its file is no longer the stop's.
          WithdrawStopFile(k);
          WriteBytes(done, {'d'});
        }
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(ReadText(kept), "k");
  EXPECT_EQ(ReadText(done), "d");
  EXPECT_FALSE(std::ifstream(removed).good());
}

}  // namespace
