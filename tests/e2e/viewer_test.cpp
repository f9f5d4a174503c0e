// The real mapview end to end: command-line failures without a display, and the window, keys,
// close request, resize and load log under an Xvfb of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "map/loader.h"
#include "map/writer.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/xclient.h"
#include "tests/support/drafts.h"
#include "render/png.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const kTitle = "Map Viewer by Zandor";

// The Xvfb of the whole test process; single tests start others with options of their own.
Xvfb server;

// A run of mapview in a directory of its own, its standard error kept in a file.
struct Viewer {
  pid_t pid = -1;
  std::string dir;
  std::string err;
  int status = -1;  // exit code once it ended; -2 when it had to be killed
};

enum class Display { Server, None, Bad, Other };
// The display of Display::Other.
std::string otherDisplay;

// Every viewer started, so that one a failed test left running is ended with it.
std::vector<pid_t> children;

// `limit` caps the viewer's address space in bytes (0: no cap); `env` holds NAME=VALUE settings;
// the viewer runs in `cwd` when it is given, else in `dir`.
// `file_size` caps the files it writes (0: no cap), with SIGXFSZ ignored so that a write past it
// fails as a full disk would.
Viewer Start(const std::string& dir, const std::vector<std::string>& args,
             Display display = Display::Server, rlim_t limit = 0,
             const std::vector<std::string>& env = {}, const std::string& cwd = "",
             rlim_t file_size = 0) {
  Viewer v;
  v.dir = dir;
  v.err = dir + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir((cwd.empty() ? dir : cwd).c_str()) != 0) _exit(126);
    int fd = open(v.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    int out = open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    if (display == Display::Server) setenv("DISPLAY", server.display.c_str(), 1);
    if (display == Display::None) unsetenv("DISPLAY");
    if (display == Display::Bad) setenv("DISPLAY", ":987", 1);
    if (display == Display::Other) setenv("DISPLAY", otherDisplay.c_str(), 1);
    // llvmpipe draws on the calling thread: no worker threads for LeakSanitizer to stop at exit.
    // Under a limit (never with LeakSanitizer) the viewer sizes llvmpipe's threads itself.
    if (limit == 0) setenv("LP_NUM_THREADS", "0", 1);
    else unsetenv("LP_NUM_THREADS");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    rlimit rl{limit, limit};
    if (limit != 0 && setrlimit(RLIMIT_AS, &rl) != 0) _exit(126);
    rlimit fs{file_size, file_size};
    if (file_size != 0 && (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &fs) != 0))
      _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(MAPVIEW));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MAPVIEW, argv.data());
    _exit(127);
  }
  v.pid = pid;
  if (pid > 0) children.push_back(pid);
  return v;
}

void EndChildren() {
  for (pid_t pid : children)
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  children.clear();
}

// Waits at most `limit` for the viewer to end, and kills it after that.
int Wait(Viewer& v, milliseconds limit = milliseconds(20000)) {
  return v.status = WaitForExit(v.pid, limit);
}

int RunViewer(const std::string& dir, const std::vector<std::string>& args,
              Display display = Display::Server, rlim_t limit = 0,
              const std::vector<std::string>& env = {}) {
  Viewer v = Start(dir, args, display, limit, env);
  return Wait(v);
}

// A PATH on which no file dialog is found, and the usage error comes at once.
const std::vector<std::string> kNoDialog = {"PATH=/nonexistent"};

// Writes `draft` as `dir`/`name` and returns the path.
std::string WriteDraft(const std::string& dir, const std::string& name, const MapDraft& draft) {
  std::string error;
  const std::string path = WriteDraft(dir, name, draft, error);
  EXPECT_FALSE(path.empty()) << error;
  return path;
}

std::string WriteCube(const std::string& dir, const std::string& name = "cube.map") {
  return WriteDraft(dir, name, Cube());
}

// Writes the bytes of `draft` less its last `cut` as `dir`/cut.map, and returns the path.
std::string WriteCut(const std::string& dir, const MapDraft& draft, size_t cut) {
  std::vector<uint8_t> bytes = MapBytes(draft);
  bytes.resize(bytes.size() - cut);
  std::string path = dir + "/cut.map";
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Runs `command` with the test's display, bounded in time.
int Shell(const std::string& command) {
  std::string line = "DISPLAY=" + server.display + " timeout 10 " + command + " >/dev/null 2>&1";
  return std::system(line.c_str());
}

// The test's own connection to the server.
struct X {
  XClient* c = nullptr;
  X() { c = XConnect(server.display); }
  ~X() { XDisconnect(c); }
  using Picture = XPicture;
  Picture Shot(unsigned long w) { return XShot(c, w); }
  // The picture above the band at the bottom where notices are told: the scene alone.
  static constexpr int kNoticeBand = 48;
  Picture SceneShot(unsigned long w) {
    Picture p = Shot(w);
    p.lit = 0;
    p.cx = p.cy = 0;
    for (int y = 0; y < p.h - kNoticeBand; y++)
      for (int xx = 0; xx < p.w; xx++)
        if (p.grey[static_cast<size_t>(y * p.w + xx)] > 16) p.lit++, p.cx += xx, p.cy += y;
    if (p.lit) p.cx /= static_cast<double>(p.lit), p.cy /= static_cast<double>(p.lit);
    return p;
  }
  // Waits for a picture that `good` accepts; the last one taken either way.
  template <typename Pred>
  Picture ShotWhen(unsigned long w, Pred good, milliseconds limit = milliseconds(10000),
                   bool scene_only = false) {
    auto until = Clock::now() + limit;
    Picture p = scene_only ? SceneShot(w) : Shot(w);
    while (!good(p) && Clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(30));
      p = scene_only ? SceneShot(w) : Shot(w);
    }
    return p;
  }
  // Waits until two pictures in a row agree and something is drawn, so that no half-presented
  // frame is taken for the view.
  Picture Settled(unsigned long w) {
    Picture last = Shot(w);
    auto until = Clock::now() + milliseconds(10000);
    while (Clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(50));
      Picture p = Shot(w);
      if (p.lit > 0 && p.grey == last.grey) return p;
      last = p;
    }
    return last;
  }
};
using Window = unsigned long;

class ViewerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { started = StartXvfb(server); }
  static void TearDownTestSuite() { StopXvfb(server); }
  void SetUp() override {
    ASSERT_TRUE(started) << "Xvfb did not start";
    ASSERT_NE(x.c, nullptr) << "no connection to Xvfb";
    dir = temp.path;
    ASSERT_FALSE(dir.empty());
    // Keys go to the window under the pointer when no window manager hands out the focus.
    Shell("xdotool mousemove 200 200");
  }
  void TearDown() override {
    EndChildren();
  }

  // Starts the viewer on a map and waits for its window to be shown; fails the test if it does
  // not come.
  Viewer Open(const std::vector<std::string>& args, Window& win,
              const std::vector<std::string>& env = {}) {
    Viewer v = Start(dir, args, Display::Server, 0, env);
    win = XFindWindow(x.c, kTitle, 15000);
    EXPECT_NE(win, 0u) << "no window; stderr: " << ReadText(v.err);
    return v;
  }

  // Presses P and waits for the status it prints on standard output; the new lines only.
  std::string Status() {
    const std::string out = dir + "/stdout.txt";
    const size_t before = ReadText(out).size();
    Shell("xdotool key p");
    auto until = Clock::now() + milliseconds(10000);
    std::string now = ReadText(out);
    while (now.size() <= before || now.back() != '\n' || now.find("--camera", before) == std::string::npos) {
      if (Clock::now() > until) break;
      std::this_thread::sleep_for(milliseconds(30));
      now = ReadText(out);
    }
    return now.substr(std::min(before, now.size()));
  }

  static std::string Pose(const std::string& status) { return PoseOf(status); }

  // maptool render's picture of `map` at `pose` and the window's size, as the window shows it.
  std::vector<uint8_t> Rendered(const std::string& map, const std::string& pose, int w, int h) {
    const std::string png = dir + "/rendered.png";
    std::string line = std::string(MAPTOOL) + " render '" + map + "' -o '" + png + "' --size " +
                       std::to_string(w) + "x" + std::to_string(h) + " --camera=" + pose +
                       " >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    RgbImage image;
    std::string error;
    EXPECT_TRUE(ReadPng(png, image, error)) << error;
    return image.rgb;
  }

  static bool started;
  TempDir temp;  // the test's folder, removed with what is in it once the test ends
  std::string dir;
  X x;  // connects once the suite's Xvfb is up
};
bool ViewerTest::started = false;

TEST_F(ViewerTest, UsageErrorsExitTwoWithoutTouchingTheLog) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{"no arguments", {}}, Case{"an empty argument", {""}},
                        Case{"quotes alone clean to nothing", {"\"\""}}}) {
    EXPECT_EQ(RunViewer(dir, c.args, Display::Server, 0, kNoDialog), 2) << c.why;
    EXPECT_EQ(ReadText(dir + "/stderr.txt"), "usage: mapview PATH\n") << c.why;
    EXPECT_FALSE(Exists(dir + "/LoadMap.log")) << c.why;
  }
  // Without a display no dialog is tried, whatever is installed.
  EXPECT_EQ(RunViewer(dir, {}, Display::None), 2);
  EXPECT_EQ(ReadText(dir + "/stderr.txt"), "usage: mapview PATH\n");
}

TEST_F(ViewerTest, StartedWithoutAMapItAsksForOneInZenitysDialog) {
  if (std::system("command -v zenity >/dev/null 2>&1") != 0) GTEST_SKIP() << "zenity is not installed";
  const std::string path = WriteCube(dir, "chosen.map");
  // Cancelled: the usage error, as on Windows.
  Viewer v = Start(dir, {}, Display::Server);
  Window dialog = XFindWindow(x.c, "Open a map", 15000);
  ASSERT_NE(dialog, 0u) << ReadText(v.err);
  std::this_thread::sleep_for(milliseconds(700));
  XFocus(x.c, dialog);
  Shell("xdotool key --delay 50 Escape");
  EXPECT_EQ(Wait(v), 2);
  EXPECT_EQ(ReadText(v.err), "usage: mapview PATH\n");
  // A file chosen: the viewer opens it.
  v = Start(dir, {}, Display::Server);
  dialog = XFindWindow(x.c, "Open a map", 15000);
  ASSERT_NE(dialog, 0u) << ReadText(v.err);
  // The dialog takes keys once it is drawn; its location field (Ctrl+L) takes the path.
  std::this_thread::sleep_for(milliseconds(700));
  XFocus(x.c, dialog);
  Shell("xdotool key --delay 50 ctrl+l");
  Shell("xdotool type --delay 20 '" + path + "'");
  std::this_thread::sleep_for(milliseconds(300));
  Shell("xdotool key --delay 50 Return");
  Window win = XFindWindow(x.c, kTitle, 5000);
  for (int again = 0; again < 3 && win == 0; ++again) {
    XFocus(x.c, dialog);
    Shell("xdotool key --delay 50 Return");
    win = XFindWindow(x.c, kTitle, 5000);
  }
  ASSERT_NE(win, 0u) << ReadText(v.err);
  EXPECT_GT(x.Settled(win).lit, 1000);
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0) << ReadText(v.err);
  EXPECT_TRUE(Exists(dir + "/LoadMap.log"));
}

TEST_F(ViewerTest, HelpAndVersionPrintOnStandardOutputUnlessAFileIsNamedSo) {
  struct Case {
    std::string arg;
    const char* starts;  // of standard output
  };
  for (const Case& c : {Case{"--help", "usage: mapview PATH\n"}, Case{"-h", "usage: mapview PATH\n"},
                        Case{"--version", "mapview "}}) {
    EXPECT_EQ(RunViewer(dir, {c.arg}), 0) << c.arg;
    std::string out = ReadText(dir + "/stdout.txt");
    EXPECT_EQ(out.rfind(c.starts, 0), 0u) << c.arg << ": " << out;
    if (c.arg != "--version") {
      for (const char* key : {"Escape", "Left, Right", "Up, Down", "E, D", "S, F", "R, W"})
        EXPECT_NE(out.find(key), std::string::npos) << key;
    }
    EXPECT_EQ(ReadText(dir + "/stderr.txt"), "") << c.arg;
    EXPECT_FALSE(Exists(dir + "/LoadMap.log")) << c.arg;
  }
  // The whole command line is the path: a map really named so opens.
  WriteCube(dir, "--help");
  Window win = 0;
  Viewer v = Open({"--help"}, win);
  ASSERT_NE(win, 0u);
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0) << ReadText(v.err);
  EXPECT_EQ(ReadText(dir + "/stdout.txt"), "");
}

TEST_F(ViewerTest, ASoundMapWhoseRootIdNamesNoLatticeShowsBlackAndSaysSoOnce) {
  MapDraft d = Cube();
  d.hdr[8] = 77;
  std::string path = WriteDraft(dir, "noroot.map", d);
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  std::this_thread::sleep_for(milliseconds(500));
  const X::Picture shown = x.Shot(win);
  EXPECT_EQ(x.SceneShot(win).lit, 0);
  EXPECT_GT(shown.lit, 0) << "the notice says it";
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0);
  EXPECT_EQ(ReadText(v.err), "mapview: " + path + ": the root id 77 names no lattice: nothing to show\n");
}

TEST_F(ViewerTest, PathsThatDoNotOpenExitOneNamingThePath) {
  WriteCube(dir, "cube.map");
  ASSERT_EQ(mkfifo((dir + "/level.map").c_str(), 0644), 0);
  struct Case {
    const char* why;
    std::vector<std::string> args;
    const char* message;
  };
  for (const Case& c : {
           Case{"missing file", {"nosuch.map"}, "mapview: nosuch.map: No such file or directory\n"},
           Case{"further words are part of the path", {"cube.map", "extra"},
                "mapview: cube.map extra: No such file or directory\n"},
           Case{"quotes go, blanks stay", {"\"cube.map", "\""},
                "mapview: cube.map : No such file or directory\n"},
           Case{"a blank between quotes is a path", {"\"", "\""},
                "mapview:  : No such file or directory\n"},
           Case{"a directory", {"."}, "mapview: .: Is a directory\n"},
           Case{"a FIFO, which would hold the open for ever", {"level.map"},
                "mapview: level.map: not a regular file\n"},
       }) {
    EXPECT_EQ(RunViewer(dir, c.args), 1) << c.why;
    EXPECT_EQ(ReadText(dir + "/stderr.txt"), c.message) << c.why;
    EXPECT_FALSE(Exists(dir + "/LoadMap.log")) << c.why;
  }
}

TEST_F(ViewerTest, NoDisplaySaysSoAndExitsOne) {
  std::string path = WriteCube(dir);
  EXPECT_EQ(RunViewer(dir, {path}, Display::None), 1);
  EXPECT_EQ(ReadText(dir + "/stderr.txt"), "mapview: no display: DISPLAY is not set\n");
  EXPECT_EQ(RunViewer(dir, {path}, Display::Bad), 1);
  EXPECT_EQ(ReadText(dir + "/stderr.txt").rfind("mapview: no display: cannot open display :987", 0), 0u)
      << ReadText(dir + "/stderr.txt");
}

TEST_F(ViewerTest, NoOpenGLOnTheDisplaySaysSoAndExitsOne) {
  Xvfb plain;
  bool up = StartXvfb(plain, {"-extension", "GLX"});
  otherDisplay = plain.display;
  int code = up ? RunViewer(dir, {WriteCube(dir)}, Display::Other) : -1;
  StopXvfb(plain);
  ASSERT_TRUE(up) << "Xvfb without GLX did not start";
  EXPECT_EQ(code, 1);
  std::string err = ReadText(dir + "/stderr.txt");
  EXPECT_EQ(err.rfind("mapview: no rendering context: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(ViewerTest, DamagedMapWithNothingToShowReportsAndOpensNoWindow) {
  std::string path = WriteCut(dir, Cube(), 40);  // inside the only lattice, the root
  EXPECT_EQ(RunViewer(dir, {path}), 1);
  std::string err = ReadText(dir + "/stderr.txt");
  ASSERT_FALSE(err.empty());
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line.rfind("mapview: " + path + ": ", 0), 0u) << line;
  EXPECT_TRUE(Exists(dir + "/LoadMap.log"));
}

TEST_F(ViewerTest, AMessageAboutAMapDeepInLongPathsHoldsTheWholePathAndTheReason) {
  // A path of 2841 bytes, well past any line buffer a message might be cut at.
  std::string folder = dir;
  const size_t want = 2841 - std::string("/cut.map").size();
  while (folder.size() < want) {
    const size_t n = std::min<size_t>(200, want - folder.size() - 1);
    folder.push_back('/');
    folder.append(n, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder.size();
  }
  ASSERT_EQ(folder.size(), want);
  std::string path = WriteCut(folder, Cube(), 40);  // inside the only lattice, the root
  ASSERT_EQ(path.size(), 2841u);
  EXPECT_EQ(RunViewer(dir, {path}), 1);
  std::string err = ReadText(dir + "/stderr.txt");
  ASSERT_FALSE(err.empty());
  ASSERT_EQ(err.back(), '\n');
  EXPECT_NE(err.find("file ends inside lattice 1 "), std::string::npos) << err;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("mapview: " + path + ": ", 0), 0u) << line;
    EXPECT_GT(line.size(), path.size() + 20) << "no reason after the path";
  }
}

TEST_F(ViewerTest, AFileThatIsNotAMapGetsOneLineAndOpensNoWindow) {
  std::string path = dir + "/notes.map";
  std::ofstream(path, std::ios::binary) << std::string(80, 'x') << "\nnot a map at all\n";
  EXPECT_EQ(RunViewer(dir, {path}), 1);
  EXPECT_EQ(ReadText(dir + "/stderr.txt"),
            "mapview: " + path + ": not a map file: its header counts 2021161080 type-table "
            "entries, more than its 98 bytes can hold\n");
}

TEST_F(ViewerTest, DamagedMapWithARootReportsAndShowsWhatWasKept) {
  MapDraft d = Cube();
  d.lattices.push_back(BlockDraft(2, 2, 2));
  std::string path = WriteCut(dir, d, 20);  // inside the second lattice
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  X::Picture p = x.ShotWhen(win, [](const X::Picture& q) { return q.lit > 1000; });
  EXPECT_GT(p.lit, 1000) << "the kept root is drawn";
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0);
  std::string err = ReadText(v.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.rfind("mapview: " + path + ": ", 0), 0u) << err;
}

TEST_F(ViewerTest, WindowHasItsTitleClassAndPlaceAndEscapeExitsWith27) {
  // The quotes around a path with blanks go; the blanks stay.
  WriteCube(dir, "my cube.map");
  Window win = 0;
  Viewer v = Open({"\"my", "cube.map\""}, win);
  ASSERT_NE(win, 0u);

  XPlace place = XWindowPlace(x.c, win);
  EXPECT_EQ(place.x, 0);
  EXPECT_EQ(place.y, 0);
  // No window manager runs here, so the outer size is the client size.
  EXPECT_EQ(place.width, 640);
  EXPECT_EQ(place.height, 480);
  std::string instance, klass;
  ASSERT_TRUE(XWindowClass(x.c, win, instance, klass));
  EXPECT_EQ(instance, "MainWindowClass");
  EXPECT_EQ(klass, "MainWindowClass");
  // The program's own icon, at the sizes docks and task bars take, clear round the drawing.
  int opaque_corners = -1;
  EXPECT_EQ(XWindowIconSides(x.c, win, &opaque_corners), (std::vector<int>{16, 32, 48, 64}));
  EXPECT_EQ(opaque_corners, 0);

  X::Picture p = x.Settled(win);
  EXPECT_NEAR(p.cx, 320, 3);
  EXPECT_NEAR(p.cy, 240, 3);

  Shell("xdotool key Escape");
  EXPECT_EQ(Wait(v), 27) << ReadText(v.err);
  EXPECT_EQ(ReadText(v.err), "");
}

TEST_F(ViewerTest, CloseRequestExitsWithZeroAndTheLogIsTheLoadersOwn) {
  std::string path = WriteCube(dir);
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  x.ShotWhen(win, [](const X::Picture& q) { return q.lit > 1000; });
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0) << ReadText(v.err);
  EXPECT_EQ(ReadText(v.err), "");

  MapData map{};
  LoadReport report;
  std::string expected = dir + "/expected.log";
  LoadMap(path.c_str(), map, report, expected.c_str());
  FreeMap(map);
  std::string log = ReadText(dir + "/LoadMap.log");
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(MaskedLog(log), MaskedLog(ReadText(expected)));
}

TEST_F(ViewerTest, ALogNamePlantedInTheFolderIsNotWrittenAndTheMapStillOpens) {
  std::string path = WriteCube(dir);
  std::string log = dir + "/LoadMap.log", notes = dir + "/notes.txt";
  struct Case {
    const char* what;
    const char* message;
  };
  for (const Case& c : {Case{"link", "mapview: LoadMap.log is a symbolic link; the load log is not written\n"},
                        Case{"fifo", "mapview: LoadMap.log is not a regular file; the load log is not written\n"}}) {
    std::ofstream(notes) << "keep";
    std::remove(log.c_str());
    if (std::string(c.what) == "link")
      ASSERT_EQ(symlink("notes.txt", log.c_str()), 0);
    else
      ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
    Window win = 0;
    Viewer v = Open({path}, win);
    ASSERT_NE(win, 0u) << c.what;
    x.ShotWhen(win, [](const X::Picture& q) { return q.lit > 1000; });
    XRequestClose(x.c, win);
    EXPECT_EQ(Wait(v), 0) << c.what;
    EXPECT_EQ(ReadText(v.err), c.message) << c.what;
    EXPECT_EQ(ReadText(notes), "keep") << c.what;
  }
}

TEST_F(ViewerTest, KeysTurnAndMoveTheView) {
  std::string path = WriteCube(dir);
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  X::Picture start = x.Settled(win);
  ASSERT_GT(start.lit, 1000);

  // Left turns the view left, so the cube slides right in the picture. Press and release go out
  // back to back, so the key is held for a few iterations at most and the cube stays in view.
  Shell("xdotool keydown --delay 0 Left keyup --delay 0 Left");
  X::Picture turned = x.ShotWhen(win, [&](const X::Picture& q) { return q.cx > start.cx + 10; });
  EXPECT_GT(turned.cx, start.cx + 10);
  EXPECT_NEAR(turned.cy, start.cy, 3);

  // Right turns it back the other way; E then walks toward it, so it grows.
  turned = x.Settled(win);
  Shell("xdotool keydown --delay 0 Right keyup --delay 0 Right");
  X::Picture back = x.ShotWhen(win, [&](const X::Picture& q) { return q.cx < turned.cx - 10; });
  EXPECT_LT(back.cx, turned.cx - 10);
  back = x.Settled(win);
  Shell("xdotool keydown --delay 0 e keyup --delay 0 e");
  X::Picture nearer = x.ShotWhen(win, [&](const X::Picture& q) { return q.lit > back.lit + back.lit / 50; });
  EXPECT_GT(nearer.lit, back.lit + back.lit / 50);

  // A key released while Alt is held stays down: the camera goes on turning, round and round.
  Shell("xdotool keydown Left keydown alt keyup Left keyup alt");
  std::this_thread::sleep_for(milliseconds(200));
  X::Picture a = x.Shot(win);
  X::Picture b = x.ShotWhen(win, [&](const X::Picture& q) { return q.grey != a.grey; });
  EXPECT_NE(b.grey, a.grey) << "the view still turns with Left stuck down";
  Shell("xdotool keydown --delay 0 Left keyup --delay 0 Left");
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0) << ReadText(v.err);
}

// A hollow box around the start camera: whichever way the view turns, walls and floor fill it.
MapDraft Room() {
  MapDraft d;
  LatticeDraft r = BlockDraft(10, 10, 10, 0);
  for (float& s : r.scale) s = 20;
  for (int k = 0; k < 10; k++)
    for (int i = 0; i < 10; i++)
      for (int j = 0; j < 10; j++)
        if (i == 0 || i == 9 || j == 0 || j == 9 || k == 0 || k == 9)
          r.cell[static_cast<size_t>((k * 10 + i) * 10 + j)] = 1;
  d.lattices = {r};
  d.hdr[8] = 1;
  return d;
}

TEST_F(ViewerTest, LosingTheFocusReleasesHeldKeys) {
  std::string path = WriteDraft(dir, "room.map", Room());
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  XFocus(x.c, win);
  X::Picture start = x.Settled(win);
  ASSERT_GT(start.lit, 0);

  Shell("xdotool keydown Left");
  X::Picture turning = x.ShotWhen(win, [&](const X::Picture& q) { return q.grey != start.grey; });
  ASSERT_NE(turning.grey, start.grey) << "holding Left turns the view";

  // Left is still down on the keyboard; the window no longer has the focus.
  XFocus(x.c, 0);
  X::Picture still = x.Settled(win);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(x.Shot(win).grey, still.grey) << "the view goes on turning after the focus was lost";

  Shell("xdotool keyup Left");
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0) << ReadText(v.err);
}

TEST_F(ViewerTest, ATreeTooDeepForTheMatrixStackIsReportedOnce) {
  MapDraft d;
  for (int k = 0; k < 40; k++) {
    LatticeDraft l = BlockDraft(1, 1, 1);
    l.pos[0] = k == 0 ? 0.0f : 0.5f;
    if (k + 1 < 40) l.tlat = {k + 2};
    d.lattices.push_back(l);
  }
  d.hdr[8] = 1;
  std::string path = WriteDraft(dir, "deep.map", d);
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  x.Settled(win);
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0);
  std::string err = ReadText(v.err);
  EXPECT_EQ(err.rfind("mapview: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(ViewerTest, AMapThatCostsFarMoreThanItsBytesIsRefusedBeforeTheWindowOpens) {
  // Forty unit cubes, each listing the next twice: a frame would draw 2^31 - 1 of them.
  MapDraft chain;
  for (int k = 1; k <= 40; k++) {
    LatticeDraft l = BlockDraft(1, 1, 1);
    if (k < 40) l.tlat = {k + 1, k + 1};
    chain.lattices.push_back(l);
  }
  chain.hdr[8] = 1;
  const std::string shared =
      ": cannot draw it: its lattices would be drawn once for every path from the root to them: ";
  struct CostCase {
    const char* what;
    MapDraft draft;
    rlim_t limit;  // of the address space, in bytes; 0 for none
    std::string said;
    int needs = 0;  // MiB at least, when a refusal's figure follows `said`
  };
  const CostCase cases[] = {
      {"a root listing one child 32767 times, which lists a block 25 times", SharingBomb(), 0,
       shared + "49150500 triangles, more than 2000000 and over 8 times the 60 distinct ones\n"},
      {"forty cubes each listing the next twice", chain, 0,
       shared +
           "25769803764 triangles, more than 2000000 and over 8 times the 480 distinct ones\n"},
      {"2.2 GB of triangles from 13.6 MB of file, in 1.2 GB of address space",
       CheckerboardMap(100), rlim_t{1200000} * 1024,
       // Refused before meshing: the compact meshes (48 bytes a triangle) and the colour buffers
       // (36 a drawn triangle), the vertex buffers taking over the meshes' corners; beside them
       // what the process maps already, its threads and the driver's.
       ": not enough memory for it: needs ", 1574},
  };
  for (const CostCase& c : cases) {
    if (c.limit != 0 && !AddressSpaceLimitWorks()) continue;  // AddressSanitizer needs more
    const std::string path = WriteDraft(dir, "costly.map", c.draft);
    EXPECT_EQ(RunViewer(dir, {path}, Display::Server, c.limit), 1) << c.what;
    const std::string said = ReadText(dir + "/stderr.txt"), head = "mapview: " + path + c.said;
    if (c.needs == 0) {
      EXPECT_EQ(said, head) << c.what;
      continue;
    }
    ASSERT_EQ(said.rfind(head, 0), 0u) << said;
    const int needs = std::atoi(said.c_str() + head.size());
    EXPECT_EQ(said, head + std::to_string(needs) + " MiB, has 1171 MiB\n") << c.what;
    EXPECT_GE(needs, c.needs) << c.what;
  }
}

TEST_F(ViewerTest, UnderAnAddressSpaceLimitTheWindowOpensOrTheLimitIsSaidWithinAMinute) {
  if (!AddressSpaceLimitWorks()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  const std::string path = WriteCube(dir);
  for (rlim_t mb = 200; mb <= 600; mb += 50) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    Viewer v = Start(dir, {path}, Display::Server, mb << 20);
    // Either the window shows the cube and Escape ends it, or the viewer ends by itself with 1.
    Window win = 0;
    int raw = 0;
    bool ended = false;
    for (auto until = Clock::now() + std::chrono::seconds(45);
         win == 0 && !ended && Clock::now() < until;) {
      win = XFindWindow(x.c, kTitle, 250);
      ended = win == 0 && waitpid(v.pid, &raw, WNOHANG) == v.pid;
    }
    if (win != 0) {
      X::Picture p = x.ShotWhen(win, [](const X::Picture& q) { return q.lit > 1000; });
      EXPECT_GT(p.lit, 1000);
      Shell("xdotool key Escape");
    }
    const int status = !ended                ? Wait(v, milliseconds(15000))
                       : WIFEXITED(raw)      ? WEXITSTATUS(raw)
                                             : 128 + WTERMSIG(raw);
    const std::string said = ReadText(v.err);
    if (win != 0) {
      EXPECT_EQ(status, 27) << said;
    } else {
      // Refused before the window, or out of memory inside the context: said in one line.
      EXPECT_EQ(status, 1);
      EXPECT_EQ(said.rfind("mapview: " + path + ": not enough memory", 0), 0u) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
  }
}

TEST_F(ViewerTest, UnderALimitTheThreadsAsSetAreCountedBeforeTheWindowOpens) {
  if (!AddressSpaceLimitWorks()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  // 5.9 M triangles from 4 MB of file, each drawn once.
  const std::string path = WriteDraft(dir, "once.map", SharedCheckerboard(30, 1));
  struct Case {
    std::string setting;
    rlim_t mb;
  };
  const Case cases[] = {
      {"MAPVIEW_THREADS=1", 1000}, {"MAPVIEW_THREADS=1", 2000}, {"MAPVIEW_THREADS=2", 1500},
      {"LP_NUM_THREADS=15", 1800}, {"MAPVIEW_THREADS=", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting + " at " + std::to_string(c.mb) + " MiB");
    Viewer v = Start(dir, {path}, Display::Server, c.mb << 20, {c.setting});
    Window win = 0;
    int raw = 0;
    bool ended = false;
    for (auto until = Clock::now() + std::chrono::seconds(60);
         win == 0 && !ended && Clock::now() < until;) {
      win = XFindWindow(x.c, kTitle, 250);
      ended = win == 0 && waitpid(v.pid, &raw, WNOHANG) == v.pid;
    }
    if (win != 0) {
      x.ShotWhen(win, [](const X::Picture& q) { return q.lit > 1000; });
      XFocus(x.c, win);
      Shell("xdotool key Escape");
    }
    const int status = !ended           ? Wait(v, milliseconds(30000))
                       : WIFEXITED(raw) ? WEXITSTATUS(raw)
                                        : 128 + WTERMSIG(raw);
    const std::string said = ReadText(v.err);
    if (win != 0) {
      EXPECT_EQ(status, 27) << said;
      continue;
    }
    // Refused before the window, naming all it would hold and the limit.
    EXPECT_EQ(status, 1) << said;
    const std::string head = "mapview: " + path + ": not enough memory ";
    ASSERT_EQ(said.rfind(head, 0), 0u) << said;
    const size_t at = said.find(": needs ");
    ASSERT_NE(at, std::string::npos) << said;
    const int needs = std::atoi(said.c_str() + at + 8);
    EXPECT_EQ(said.substr(at), ": needs " + std::to_string(needs) + " MiB, has " +
                                   std::to_string(c.mb) + " MiB\n");
    EXPECT_GT(needs, static_cast<int>(c.mb));
  }
}

TEST_F(ViewerTest, ResizeResetsViewportAndProjection) {
  std::string path = WriteCube(dir);
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  X::Picture full = x.Settled(win);
  ASSERT_GT(full.lit, 1000);

  XResize(x.c, win, 320, 240);
  // Had the viewport stayed 640 × 480, the cube would sit at the window's top-right corner; with
  // the new one it is centred again, at half the size (the field of view is vertical).
  X::Picture half = x.ShotWhen(win, [](const X::Picture& q) {
    return q.w == 320 && q.lit > 100 && std::abs(q.cx - 160) < 3 && std::abs(q.cy - 120) < 3;
  });
  EXPECT_EQ(half.w, 320);
  EXPECT_NEAR(half.cx, 160, 3);
  EXPECT_NEAR(half.cy, 120, 3);
  EXPECT_NEAR(static_cast<double>(half.lit), static_cast<double>(full.lit) / 4, static_cast<double>(full.lit) * 0.03);

  // A window one pixel high must not fail; the next size restores the picture.
  XResize(x.c, win, 400, 1);
  std::this_thread::sleep_for(milliseconds(200));
  XResize(x.c, win, 640, 480);
  X::Picture again = x.ShotWhen(win, [&](const X::Picture& q) {
    return q.w == 640 && std::abs(q.cx - full.cx) < 2 && std::abs(q.lit - full.lit) < full.lit / 50;
  });
  EXPECT_NEAR(again.cx, full.cx, 2);
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0) << ReadText(v.err);
}

TEST_F(ViewerTest, ABurstOfKeysOnASlowMapLosesNeitherReleasesNorEscape) {
  // About 400 000 triangles drawn one by one: frames far slower than keys arrive.
  std::string path = WriteDraft(dir, "slow.map", CheckerboardMap(2));
  Window win = 0;
  Viewer v = Open({path}, win, {"MAPVIEW_IMMEDIATE=1"});
  ASSERT_NE(win, 0u);
  x.ShotWhen(win, [](const X::Picture& q) { return q.lit > 1000; });
  std::string keys = "xdotool key --delay 0";
  for (int i = 0; i < 300; i++) keys += " Left";
  Shell(keys + " Escape");
  const auto escaped = Clock::now();
  EXPECT_EQ(Wait(v, milliseconds(20000)), 27) << ReadText(v.err);
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - escaped).count();
  EXPECT_LT(took, 3000) << "the viewer ended " << took << " ms after the Escape";
}

TEST_F(ViewerTest, DragsAndTheWheelMoveTheCameraToThePoseTheStatusPrints) {
  std::string path = WriteCube(dir);
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  x.Settled(win);
  EXPECT_EQ(Pose(Status()), "0,0,50,0,0,0") << "the start camera";

  // A left drag of 100 pixels turns the view about a sixth of a quarter turn; a wheel notch
  // forward, a right drag slides.
  // The left drag comes in one flick, all its events read in one go; the right one slowly.
  for (const char* step : {"mousemove 300 200 mousedown 1 mousemove 350 210 mousemove 400 220 mouseup 1",
                           "click 4", "mousemove 300 200", "mousedown 3", "mousemove 310 200",
                           "mousemove 320 200", "mouseup 3"}) {
    Shell(std::string("xdotool ") + step);
    std::this_thread::sleep_for(milliseconds(50));
  }
  std::this_thread::sleep_for(milliseconds(300));
  const std::string pose = Pose(Status());
  float p[6] = {};
  ASSERT_EQ(std::sscanf(pose.c_str(), "%f,%f,%f,%f,%f,%f", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]), 6)
      << pose;
  EXPECT_NEAR(p[4], 100 * 1.5708 / 640, 0.01) << pose;
  EXPECT_NEAR(p[3], 20 * 1.5708 / 640, 0.01) << pose;
  EXPECT_LT(p[2], 49) << "the wheel moved it forward: " << pose;
  EXPECT_LT(p[0], 0) << "the right drag slid the camera against the hand: " << pose;

  // The window shows exactly what maptool render draws at that pose.
  X::Picture shown = x.Settled(win);
  EXPECT_TRUE(Rendered(path, pose, shown.w, shown.h) == shown.rgb) << "the frames differ at " << pose;

  // With Shift held a drag goes four times as far: 25 pixels turn as 100 do.
  Shell("xdotool keydown shift mousemove 300 200 mousedown 1 mousemove 325 200 mouseup 1 keyup shift");
  const std::string faster = Pose(Status());
  float q[6] = {};
  ASSERT_EQ(std::sscanf(faster.c_str(), "%f,%f,%f,%f,%f,%f", &q[0], &q[1], &q[2], &q[3], &q[4], &q[5]), 6)
      << faster;
  EXPECT_NEAR(q[4] - p[4], 100 * 1.5708 / 640, 0.001) << faster;
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0) << ReadText(v.err);
}

TEST_F(ViewerTest, KeyStepsScaleWithSlowFramesShiftAndCtrlAndHomeGoesBack) {
  std::string path = WriteCube(dir);
  struct Case {
    const char* frame_ms;  // the injected clock's frame
    const char* keys;
    const char* pose;
  };
  for (const Case& c : {Case{"0", "e", "0,0,49,0,0,0"},             // the key table's step
                        Case{"50", "e", "0,0,47,0,0,0"},            // three refresh periods
                        Case{"500", "e", "0,0,20,0,0,0"},           // two frames a second: capped at 30
                        Case{"0", "shift+e", "0,0,46,0,0,0"},       // four times faster
                        Case{"0", "ctrl+e", "0,0,49.75,0,0,0"},     // four times slower
                        Case{"0", "e Home", "0,0,50,0,0,0"}}) {
    SCOPED_TRACE(std::string(c.frame_ms) + " ms, " + c.keys);
    Window win = 0;
    Viewer v = Open({path}, win, {std::string("MAPVIEW_FRAME_MS=") + c.frame_ms});
    ASSERT_NE(win, 0u);
    x.Settled(win);
    Shell(std::string("xdotool key --delay 0 ") + c.keys);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(Pose(Status()), c.pose);
    XRequestClose(x.c, win);
    EXPECT_EQ(Wait(v), 0) << ReadText(v.err);
  }
}

TEST_F(ViewerTest, AMapAwayFromTheOriginIsSaidOnceAndCFramesIt) {
  MapDraft d = Cube();
  d.lattices[0].pos[0] = 400;
  std::string path = WriteDraft(dir, "away.map", d);
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(x.SceneShot(win).lit, 0);
  EXPECT_GT(x.Shot(win).lit, 0) << "the notice says it";
  Shell("xdotool key c");
  X::Picture framed = x.ShotWhen(win, [](const X::Picture& q) { return q.lit > 1000; });
  EXPECT_GT(framed.lit, 1000) << "C brought the cube into view";
  EXPECT_NE(Status().find("nothing of the map is in view"), std::string::npos);
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0);
  EXPECT_EQ(ReadText(v.err),
            "mapview: " + path + ": nothing of the map is in view from the start camera: press C to frame it\n");
}

// Where C cannot bring the map into view, the viewer does not ask for it: it says why, and C says
// so again and leaves the camera.
TEST_F(ViewerTest, AMapThatCannotBeFramedIsSaidSoAndCLeavesTheCamera) {
  struct Case {
    const char* name;
    void (*change)(LatticeDraft&);
    const char* why;
  };
  const Case cases[] = {
      {"no finite placement", [](LatticeDraft& l) { l.pos[0] = NAN; },
       "no lattice it draws has a finite place"},
      {"a scale of 3e38",
       [](LatticeDraft& l) { l.scale[0] = l.scale[1] = l.scale[2] = 3e38f; },
       "no lattice it draws has a finite place"},  // its corners overflow float range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapDraft d = Cube();
    c.change(d.lattices[0]);
    std::string path = WriteDraft(dir, "odd.map", d);
    Window win = 0;
    Viewer v = Open({path}, win);
    ASSERT_NE(win, 0u);
    std::this_thread::sleep_for(milliseconds(300));
    Shell("xdotool key c");
    EXPECT_EQ(Pose(Status()), "0,0,50,0,0,0");
    XRequestClose(x.c, win);
    EXPECT_EQ(Wait(v), 0);
    const std::string head = "mapview: " + path + ": ";
    EXPECT_EQ(ReadText(v.err), head +
                                   "nothing of the map is in view from the start camera, and C "
                                   "cannot frame it: " + c.why + "\n" + head +
                                   "cannot frame it: " + c.why + "\n");
  }
}

TEST_F(ViewerTest, AClickPicksTheLatticeUnderTheCursorAndEmptySpaceClearsIt) {
  // The root cube in the middle and a small child turned, off to the right.
  MapDraft d = CubeAndTurnedChild();
  std::string path = WriteDraft(dir, "two.map", d);
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  X::Picture before = x.Settled(win);

  struct Case {
    int px, py;
    const char* says;  // in the status; null: nothing picked
    const char* face;
  };
  // The child's centre, 12 units right at a depth of 50: 12 / (50 tan 22.5°) of the half height.
  const int childx = 320 + static_cast<int>(12 / (50 * 0.41421356) * 240);
  for (const Case& c : {Case{320, 240, "picked: lattice 1, id 1\nthe root\n4 x 4 x 4 cells, 64 solid, 192 triangles\n",
                             "face: high z of cell 2,1,3\n"},
                        Case{childx, 240, "picked: lattice 2, id 2\nparents: lattice 1 (id 1), the root\n", "face: "},
                        Case{20, 20, nullptr, nullptr}}) {
    SCOPED_TRACE(std::to_string(c.px) + "," + std::to_string(c.py));
    Shell("xdotool mousemove " + std::to_string(c.px) + " " + std::to_string(c.py) + " click 1");
    std::this_thread::sleep_for(milliseconds(300));
    const std::string status = Status();
    if (c.says == nullptr) {
      EXPECT_EQ(status.find("picked:"), std::string::npos) << status;
      EXPECT_TRUE(x.Settled(win).rgb == before.rgb) << "no tint is left";
    } else {
      EXPECT_NE(status.find(c.says), std::string::npos) << status;
      EXPECT_NE(status.find(c.face), std::string::npos) << status;
      EXPECT_FALSE(x.Settled(win).rgb == before.rgb) << "the picked lattice is tinted";
    }
  }
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0) << ReadText(v.err);
}

TEST_F(ViewerTest, ARewrittenMapReloadsAndAHalfWrittenOneKeepsTheSceneWithItsMessage) {
  std::string path = WriteCube(dir);
  // Saved again within the second of the shown file, at the same size, a map is still seen to
  // change: the time is compared finer than in seconds.
  const time_t second = std::time(nullptr) - 60;
  ASSERT_TRUE(SetModified(path, second, 100));
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  X::Picture start = x.Settled(win);
  ASSERT_GT(start.lit, 1000);

  // Written in place as an editor saves it: the cube moved left.
  MapDraft moved = Cube();
  moved.lattices[0].pos[0] = -8;
  WriteDraft(dir, "cube.map", moved);
  ASSERT_TRUE(SetModified(path, second, 600));
  start = x.SceneShot(win);
  X::Picture left = x.ShotWhen(
      win, [&](const X::Picture& q) { return q.lit > 1000 && q.cx < start.cx - 30; },
      milliseconds(10000), true);
  EXPECT_LT(left.cx, start.cx - 30) << "the saved map is shown";

  // Caught half-written: the scene stays, and the status says why.
  std::vector<uint8_t> bytes = MapBytes(Cube());
  bytes.resize(bytes.size() - 40);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto until = Clock::now() + milliseconds(10000);
  while (ReadText(v.err).empty() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(ReadText(v.err).rfind("mapview: " + path + ": ", 0), 0u) << ReadText(v.err);
  const std::string status = Status();
  EXPECT_NE(status.find("not loaded: " + path + ": "), std::string::npos) << status;
  Shell("xdotool key i");  // the status panel opened with the message; its text is not the scene
  X::Picture kept = x.ShotWhen(
      win, [&](const X::Picture& q) { return std::abs(q.cx - left.cx) < 2; }, milliseconds(10000), true);
  EXPECT_NEAR(kept.cx, left.cx, 2) << "the scene on screen stays";

  // F5 on the sound file loads it, at the camera as it was.
  WriteCube(dir);
  Shell("xdotool key F5");
  X::Picture back = x.ShotWhen(
      win, [&](const X::Picture& q) { return std::abs(q.cx - start.cx) < 2; }, milliseconds(10000), true);
  EXPECT_NEAR(back.cx, start.cx, 2);
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0);
}

TEST_F(ViewerTest, AReloadRefusedByTheMemoryRuleKeepsTheSceneDrawnFromBuffersOrImmediately) {
  if (!AddressSpaceLimitWorks()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  for (const char* path_kind : {"MAPVIEW_IMMEDIATE=0", "MAPVIEW_IMMEDIATE=1"}) {
    SCOPED_TRACE(path_kind);
    const std::string path = WriteCube(dir);
    Viewer v = Start(dir, {path}, Display::Server, rlim_t{2600} << 20, {path_kind});
    const Window win = XFindWindow(x.c, kTitle, 15000);
    ASSERT_NE(win, 0u) << ReadText(v.err);
    const X::Picture start = x.Settled(win);
    ASSERT_GT(start.lit, 1000);

    // Saved over the shown map, one whose meshes the limit cannot hold beside it (40 MB of file,
    // 59 million triangles) is refused before anything of it is meshed, and said so.
    WriteDraft(dir, "cube.map", CheckerboardMap(300));
    auto until = Clock::now() + milliseconds(20000);
    while (ReadText(v.err).empty() && Clock::now() < until)
      std::this_thread::sleep_for(milliseconds(50));
    const std::string said = ReadText(v.err);
    EXPECT_EQ(said.rfind("mapview: " + path + ": not enough memory for it: needs ", 0), 0u) << said;
    EXPECT_NE(said.find(" MiB, has "), std::string::npos) << said;

    // The shown scene stays drawn, frame after frame, and the keys still move its camera.
    const std::string before = Pose(Status());
    EXPECT_NE(Status().find("not loaded: " + path + ": not enough memory"), std::string::npos);
    Shell("xdotool key i");  // the status panel opened with the message; its text is not the scene
    // (A notice of the refusal may show for a while over the corner of the picture.)
    const X::Picture kept = x.ShotWhen(
        win, [&](const X::Picture& q) { return q.lit > 1000 && std::abs(q.cx - start.cx) < 2; });
    EXPECT_GT(kept.lit, 1000);
    EXPECT_NEAR(kept.cx, start.cx, 2) << "the scene on screen stays";
    Shell("xdotool keydown --delay 0 Left keyup --delay 0 Left");
    std::string after = Pose(Status());
    for (auto wait = Clock::now() + milliseconds(5000); after == before && Clock::now() < wait;)
      after = Pose(Status());
    EXPECT_NE(after, before);

    // A sound map saved over it again replaces the scene in the same drawing path.
    MapDraft moved = Cube();
    moved.lattices[0].pos[0] = -8;
    WriteDraft(dir, "cube.map", moved);
    const X::Picture left =
        x.ShotWhen(win, [&](const X::Picture& q) { return q.lit > 1000 && q.cx < kept.cx - 20; });
    EXPECT_LT(left.cx, kept.cx - 20) << "the saved map is shown";
    Shell("xdotool key Escape");
    EXPECT_EQ(Wait(v), 27) << ReadText(v.err);
  }
}

TEST_F(ViewerTest, WhileAReloadIsReadAndMeshedTheWindowAnswersAndEscapeEndsIt) {
  std::string path = WriteCube(dir);
  Window win = 0;
  // One thread meshes: a scene of millions of triangles takes a while.
  Viewer v = Open({path}, win, {"MAPVIEW_THREADS=1"});
  ASSERT_NE(win, 0u);
  const X::Picture start = x.Settled(win);
  ASSERT_GT(start.lit, 1000);
  WriteDraft(dir, "cube.map", CheckerboardMap(24));
  // Once the file has settled, its load runs behind the window: keys are still taken and the
  // status tells how far the load has got, until the new scene replaces the cube.
  std::string status;
  bool seen = false;
  for (auto until = Clock::now() + milliseconds(15000); !seen && Clock::now() < until;) {
    status = Status();
    seen = status.find("loading cube.map: ") != std::string::npos;
  }
  EXPECT_TRUE(seen) << status;
  Shell("xdotool key Escape");
  const auto escaped = Clock::now();
  EXPECT_EQ(Wait(v, milliseconds(20000)), 27) << ReadText(v.err);
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - escaped).count();
  EXPECT_LT(took, 1000) << "the viewer ended " << took << " ms after the Escape";
}

TEST_F(ViewerTest, F12WritesTheSceneAsMaptoolRendersItWithoutPanelsAndNeverOverAFile) {
  std::string path = WriteCube(dir);
  // Names the next seconds would take are there already: the screenshot takes the next free one.
  std::vector<std::string> taken;
  for (int k = 0; k < 20; k++) {
    char name[64];
    const std::time_t t = std::time(nullptr) + k;
    std::strftime(name, sizeof name, "mapview-%Y%m%d-%H%M%S.png", std::localtime(&t));
    taken.push_back(dir + "/" + name);
    std::ofstream(taken.back()) << "keep";
  }
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  x.Settled(win);
  Shell("xdotool key h key i");  // both panels over the scene
  std::this_thread::sleep_for(milliseconds(300));
  Shell("xdotool key F12");
  const std::string out = dir + "/stdout.txt";
  auto until = Clock::now() + milliseconds(10000);
  while (ReadText(out).find(".png\n") == std::string::npos && Clock::now() < until)
    std::this_thread::sleep_for(milliseconds(50));
  const std::string said = ReadText(out);
  ASSERT_NE(said.find("-2.png\n"), std::string::npos) << said;
  const std::string shot = dir + "/" + said.substr(0, said.find('\n'));
  for (const std::string& t : taken) EXPECT_EQ(ReadText(t), "keep") << t;

  const std::string rendered = dir + "/rendered.png";
  ASSERT_EQ(std::system((std::string(MAPTOOL) + " render '" + path + "' -o '" + rendered + "' >/dev/null 2>&1").c_str()), 0);
  EXPECT_TRUE(ReadText(shot) == ReadText(rendered)) << "the screenshot is not maptool render's first frame";
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0) << ReadText(v.err);
}

TEST_F(ViewerTest, AScreenshotThatCannotBeWrittenIsSaidAndTheViewerGoesOn) {
  std::string path = WriteCube(dir);
  const std::string work = dir + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  // A clock that stands still keeps E one step however slow a frame is on a loaded machine.
  Viewer v = Start(dir, {path}, Display::Server, 0, {"MAPVIEW_FRAME_MS=0"}, work);
  Window win = XFindWindow(x.c, kTitle, 15000);
  ASSERT_NE(win, 0u) << ReadText(v.err);
  x.Settled(win);
  // The working directory goes away under the viewer (a permission would not stop root): no
  // file can be made there any more.
  ASSERT_EQ(std::system(("rm -rf '" + work + "'").c_str()), 0);
  Shell("xdotool key F12");
  auto until = Clock::now() + milliseconds(10000);
  while (ReadText(v.err).empty() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(50));
  const std::string err = ReadText(v.err);
  EXPECT_EQ(err.rfind("mapview: mapview-", 0), 0u) << err;
  EXPECT_NE(err.find(".png: cannot create the file: No such file or directory\n"), std::string::npos)
      << err;
  EXPECT_NE(Status().find("no screenshot: mapview-"), std::string::npos);
  // It goes on: keys still move the camera, and closing ends it as always.
  Shell("xdotool key e");
  EXPECT_EQ(Pose(Status()), "0,0,49,0,0,0");
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0);
  EXPECT_EQ(ReadText(v.err), err) << "said once";
}

TEST_F(ViewerTest, AScreenshotThatFailsToBeWrittenNamesTheFileItWasFor) {
  std::string path = WriteCube(dir);
  // The names of the next seconds hold earlier pictures: the screenshot is for the next free one,
  // and a write that fails names that one, not an intact earlier picture.
  std::vector<std::string> taken;
  for (int k = 0; k < 20; k++) {
    char name[64];
    const std::time_t t = std::time(nullptr) + k;
    std::strftime(name, sizeof name, "mapview-%Y%m%d-%H%M%S.png", std::localtime(&t));
    taken.push_back(name);
    std::ofstream(dir + "/" + name) << "keep";
  }
  // Files of the viewer stop growing at 1 KB: its picture cannot be written whole.
  Viewer v = Start(dir, {path}, Display::Server, 0, {}, "", 1024);
  Window win = XFindWindow(x.c, kTitle, 15000);
  ASSERT_NE(win, 0u) << ReadText(v.err);
  x.Settled(win);
  Shell("xdotool key F12");
  auto until = Clock::now() + milliseconds(10000);
  while (ReadText(v.err).find('\n') == std::string::npos && Clock::now() < until)
    std::this_thread::sleep_for(milliseconds(50));
  const std::string err = ReadText(v.err);
  EXPECT_EQ(err.rfind("mapview: mapview-", 0), 0u) << err;
  EXPECT_NE(err.find("-2.png: cannot write the picture: File too large\n"), std::string::npos)
      << err;
  for (const std::string& t : taken) {
    EXPECT_EQ(err.find(t + ":"), std::string::npos) << "names the earlier picture " << t;
    EXPECT_EQ(ReadText(dir + "/" + t), "keep") << t;
  }
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0);
}

TEST_F(ViewerTest, AMapDroppedOnTheWindowOpensInItAndADamagedOneIsRefused) {
  std::string path = WriteCube(dir);
  MapDraft other = Cube();
  other.lattices[0].pos[1] = 6;  // higher up in the picture
  std::string dropped = WriteDraft(dir, "other.map", other);
  std::string cut = WriteCut(dir, Cube(), 40);
  Window win = 0;
  Viewer v = Open({path}, win);
  ASSERT_NE(win, 0u);
  X::Picture start = x.Settled(win);

  ASSERT_TRUE(XDropFile(x.c, win, cut, 10000)) << "the window never asked for the dropped file";
  auto until = Clock::now() + milliseconds(10000);
  while (ReadText(v.err).empty() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(ReadText(v.err).rfind("mapview: " + cut + ": ", 0), 0u) << ReadText(v.err);
  EXPECT_NE(Status().find("map: cube.map\n"), std::string::npos) << "the shown map stays";

  // A %00 in the URI would end the name just before it, naming the other map: refused.
  const size_t said = ReadText(v.err).size();
  ASSERT_TRUE(XDropFile(x.c, win, dropped + "%00.txt", 10000));
  until = Clock::now() + milliseconds(10000);
  while (ReadText(v.err).size() == said && Clock::now() < until)
    std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(ReadText(v.err).substr(said), "mapview: " + dropped + "%00.txt: a dropped name with "
                                          "a zero byte (%00) in it names no file\n");
  EXPECT_NE(Status().find("map: cube.map\n"), std::string::npos) << "the shown map stays";

  ASSERT_TRUE(XDropFile(x.c, win, dropped, 10000));
  Shell("xdotool key i");  // the panel the refusal opened
  X::Picture moved = x.ShotWhen(win, [&](const X::Picture& q) { return q.lit > 1000 && q.cy < start.cy - 30; });
  EXPECT_LT(moved.cy, start.cy - 30) << "the dropped map is shown";
  EXPECT_NE(Status().find("map: other.map\n"), std::string::npos);
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0);
}


TEST_F(ViewerTest, ADamagedMapIsToldInTheWindowForAFewSeconds) {
  std::vector<uint8_t> bytes = MapBytes(CubeAndTurnedChild());
  bytes.resize(bytes.size() - 20);  // the child is cut short; the cube is shown
  const std::string path = dir + "/cut.map";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Window win = 0;
  // Frames count as 50 ms each: the notice's seconds pass in about 80 frames.
  Viewer v = Open({path}, win, {"MAPVIEW_FRAME_MS=50"});
  ASSERT_NE(win, 0u);
  const X::Picture first = x.Settled(win);
  const long scene = x.SceneShot(win).lit;
  EXPECT_GT(scene, 1000);
  EXPECT_GT(first.lit, scene + 100) << "the notice, below the scene";
  const X::Picture later =
      x.ShotWhen(win, [&](const X::Picture& q) { return q.lit == scene; }, milliseconds(15000));
  EXPECT_EQ(later.lit, scene) << "the notice is gone";
  XRequestClose(x.c, win);
  EXPECT_EQ(Wait(v), 0);
  EXPECT_NE(ReadText(v.err).find("mapview: " + path + ": "), std::string::npos);
}

}  // namespace
