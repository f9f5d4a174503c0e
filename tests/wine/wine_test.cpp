// The Windows programs of scripts/build-windows.sh, 64-bit and 32-bit, under Wine and an Xvfb of
// the test's own, held against the Linux build: the unit tests, maptool's output byte for byte on
// fixed and random maps, the viewer end to end, and the kind of every .exe. One process, so that
// one wineserver serves every run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/seeds.h"
#include "map/loader.h"
#include "map/writer.h"
#include "tests/e2e/harness.h"
#include "render/png.h"
#include "tests/e2e/xclient.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kWindows = WINDOWS_DIR;  // build/windows
const std::string kPrefix = kWindows + "/wineprefix";
const char* const kTitle = "Map Viewer by Zandor";

// One Windows build: its folder under build/windows, the Wine loader that runs it (Debian's), what
// its PE header says, and how far its pictures may stray from Linux's. The 32-bit programs draw
// through Debian's i386 Mesa, whose matrices for a turned lattice differ in the last bits from the
// 64-bit Mesa's: a few pixels in a thousand come out a shade or two apart, while every value our
// own code computes (the mesh, the export) is exact.
struct Arch {
  const char* name;
  const char* loader;
  unsigned machine, magic;
  int pixels_per_mille;  // pixels that may differ at all, in a thousand
  int shades;            // levels by which a colour channel may differ
  // Pixels, in a hundred thousand, that may differ by more: on an edge, the 32-bit rasterizer can
  // give a pixel to the neighbouring triangle.
  int edges_per_100k;
};
const Arch kArches[] = {{"x86_64", "/usr/lib/wine/wine64", 0x8664, 0x20B, 0, 0, 0},
                        {"i686", "/usr/lib/wine/wine", 0x14C, 0x10B, 10, 2, 5}};

// Test names and messages show a build by its folder's name.
void PrintTo(const Arch& arch, std::ostream* os) { *os << arch.name; }

// True when `shown` is `reference` (RGB, of the same size) but for what `arch` may move.
::testing::AssertionResult SamePicture(const std::vector<uint8_t>& shown,
                                       const std::vector<uint8_t>& reference, const Arch& arch) {
  if (shown.size() != reference.size()) return ::testing::AssertionFailure() << "another size";
  long differ = 0, far = 0;
  for (size_t i = 0; i < shown.size(); i += 3) {
    int most = 0;
    for (size_t c = i; c < i + 3; ++c) most = std::max(most, std::abs(shown[c] - reference[c]));
    differ += most > 0;
    far += most > arch.shades;
  }
  const long all = static_cast<long>(reference.size() / 3);
  if (far * 100000 <= all * arch.edges_per_100k && differ * 1000 <= all * arch.pixels_per_mille)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differ << " of " << all << " pixels differ, " << far
                                       << " by more than " << arch.shades << " shades";
}

Xvfb xvfb;

// One program run in `dir`, its output in files there.
struct Process {
  pid_t pid = -1;
  std::string out, err;
  int status = -1;  // exit code once it ended; -2 when it had to be killed
};

// Starts `argv` in `dir` (or in `cwd` when given) with the test's display, standard output and
// error in files in `dir`.
Process Start(const std::string& dir, const std::vector<std::string>& argv,
              const std::string& cwd = "") {
  static int count = 0;
  Process r;
  const std::string stem = dir + "/run" + std::to_string(++count);
  r.out = stem + ".out";
  r.err = stem + ".err";
  r.pid = fork();
  if (r.pid == 0) {
    if (chdir((cwd.empty() ? dir : cwd).c_str()) != 0) _exit(126);
    int out = open(r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Never the test's terminal: on a terminal Wine gives a console program a console of its own.
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return r;
}

int Wait(Process& r, milliseconds limit = milliseconds(60000)) {
  return r.status = WaitForExit(r.pid, limit);
}

Process RunToEnd(const std::string& dir, const std::vector<std::string>& argv) {
  Process r = Start(dir, argv);
  Wait(r);
  return r;
}

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs `line` through the shell; true when it exited 0.
bool Shell(const std::string& line) { return std::system(line.c_str()) == 0; }

// Makes the prefix once, with the 64-bit loader so that it holds both halves, and checks it:
// wineboot returns before the server it started has written the registry, so that server is waited
// out. A prefix a killed run left half made lacks the mark and is made again. Wine's words go to
// `log`.
bool MakePrefix(const std::string& log) {
  const std::string mark = kPrefix + "/.mapview-made";
  if (Exists(mark)) return true;
  std::error_code ignored;
  std::filesystem::remove_all(kPrefix, ignored);
  if (!Shell(std::string(kArches[0].loader) + " wineboot -i >'" + log + "' 2>&1 && wineserver -w"))
    return false;
  for (const char* part : {"system.reg", "user.reg", "drive_c/windows/system32/kernel32.dll",
                           "drive_c/windows/syswow64/kernel32.dll"})
    if (!Exists(kPrefix + "/" + part)) return false;
  return std::ofstream(mark).good();
}

// Wine's settings live in the build tree, and one wineserver serves the whole test.
class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("WINEPREFIX", kPrefix.c_str(), 1);  // never ~/.wine
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    for (const Arch& a : kArches)
      ASSERT_TRUE(Exists(a.loader)) << "no Wine loader " << a.loader << " for the " << a.name
                                    << " programs: scripts/deps.sh scripts/packages-wine.txt "
                                       "installs it";
    ASSERT_TRUE(StartXvfb(xvfb)) << "Xvfb did not start";
    // Wine's desktop process, started by the first program, serves every later one on the display
    // it found: every run, console programs too, gets the test's own.
    setenv("DISPLAY", xvfb.display.c_str(), 1);
    // A server a killed run left behind would still hold the prefix and its desktop: it is ended,
    // and waited for, before the prefix is looked at.
    ASSERT_TRUE(Shell("wineserver -k >/dev/null 2>&1; wineserver -w"));
    const std::string log = kWindows + "/wineboot.log";
    ASSERT_TRUE(MakePrefix(log)) << "the Wine prefix " << kPrefix << " was not made:\n"
                                 << ReadText(log);
    // One server for the whole test; it returns once it listens, so no run starts a second one.
    ASSERT_TRUE(Shell("wineserver -p"));
  }
  void TearDown() override {
    Shell("wineserver -k >/dev/null 2>&1; wineserver -w");
    StopXvfb(xvfb);
  }
};
[[maybe_unused]] ::testing::Environment* const wine =
    ::testing::AddGlobalTestEnvironment(new WineEnvironment);

// Each test runs for each Windows build.
class Wine : public ::testing::TestWithParam<Arch> {
 protected:
  void SetUp() override {
    dir = temp.path;
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    for (Process& r : running)
      if (r.pid > 0 && waitpid(r.pid, nullptr, WNOHANG) == 0) {
        kill(r.pid, SIGKILL);
        waitpid(r.pid, nullptr, 0);
      }
  }
  std::string Write(const std::string& name, const MapDraft& draft) {
    std::string error;
    EXPECT_TRUE(WriteMap((dir + "/" + name).c_str(), draft, &error)) << error;
    return name;
  }
  // The path of `file` in this build's folder.
  std::string Built(const std::string& file) const {
    return kWindows + "/" + GetParam().name + "/" + file;
  }
  // The command line that runs this build's `exe` (app/mapview.exe, tools/maptool.exe) on `args`.
  std::vector<std::string> Windows(const std::string& exe,
                                   const std::vector<std::string>& args = {}) const {
    return Plus({GetParam().loader, Built(exe)}, args);
  }
  TempDir temp;  // the test's folder, removed with what is in it once the test ends
  std::string dir;
  std::vector<Process> running;
};

std::string ArchName(const ::testing::TestParamInfo<Arch>& info) { return info.param.name; }

// The seed of this run's random maps, said in every test that uses them; MAPVIEW_WINE_SEED repeats
// a run.
uint32_t RunSeed() {
  static const uint32_t seed = [] {
    const char* given = std::getenv("MAPVIEW_WINE_SEED");
    return given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                            : std::random_device{}();
  }();
  return seed;
}

// A fuzz seed map picked at random with every float of its lattices drawn at random (positions
// within reach of the start camera): its counts, links and damage are the seed's own.
MapDraft RandomMap(std::mt19937& rng) {
  const std::vector<SeedMap> seeds = SeedMaps();
  MapDraft d = seeds[rng() % seeds.size()].draft;
  std::uniform_real_distribution<float> pos(-10, 10), angle(-3.2f, 3.2f), size(0.25f, 4),
      bump(-0.5f, 0.5f);
  for (LatticeDraft& l : d.lattices) {
    for (int a = 0; a < 3; ++a) {
      l.pos[a] = pos(rng);
      l.rot[a] = angle(rng);
      l.scale[a] = size(rng);
    }
    for (std::vector<float>* v : {&l.xstart, &l.zstart, &l.xend, &l.zend, &l.height})
      for (float& f : *v) f = bump(rng);
  }
  return d;
}

// A root with a child turned and moved, and a child of zero height whose normals are NaN.
MapDraft Tree() {
  MapDraft d = Cube();
  LatticeDraft turned = BlockDraft(2, 3, 1);
  turned.pos[0] = 9.5f;
  turned.rot[1] = 0.7f;
  turned.scale[2] = 1.25f;
  LatticeDraft flat = BlockDraft(1, 1, 1);
  flat.scale[1] = 0;
  flat.pos[1] = -3;
  d.lattices[0].tlat = {2, 3};
  d.lattices.push_back(turned);
  d.lattices.push_back(flat);
  return d;
}

TEST_P(Wine, UnitTestsPass) {
  // Every unit test the Windows build holds, whatever folders tests/windows takes.
  std::vector<std::string> exes;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Built("tests/windows"), ec))
    if (e.path().extension() == ".exe") exes.push_back(e.path().string());
  ASSERT_GE(exes.size(), 2u) << "no unit tests in " << Built("tests/windows");
  for (const std::string& exe : exes) {
    Process r = RunToEnd(dir, {GetParam().loader, exe});
    std::string out = ReadText(r.out);
    EXPECT_EQ(r.status, 0) << exe << ":\n" << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  }
}

TEST_P(Wine, MaptoolWritesWhatLinuxWrites) {
  Write("cube.map", Cube());
  Write("tree.map", Tree());
  // A name in Cyrillic, which no Western code page holds.
  Write("\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.map", Tree());
  std::vector<uint8_t> bytes = MapBytes(Tree());
  bytes.resize(bytes.size() - 30);
  std::ofstream(dir + "/cut.map", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const std::string absolute = dir + "/tree.map";  // starts with '/': a path, not an option

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // the files it writes, compared too
  };
  std::vector<Case> cases = {
      {{"info", "cube.map"}, {}},
      {{"info", absolute}, {}},
      {{"info", "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.map"}, {}},
      {{"info", "cut.map"}, {}},
      {{"info", "missing.map"}, {}},
      {{"mesh", "cut.map"}, {}},
      {{"render", "tree.map", "-o", "out.png", "--size", "200x150"}, {"out.png"}},
      // Alpha 0 only where nothing is drawn: the grid and the axes are drawn, and multisampled
      // edges are partly covered, on a pixel buffer that has no alpha channel of its own.
      {{"render", "tree.map", "-o", "out.png", "--size", "200x150", "--background", "transparent",
        "--grid", "--axes"},
       {"out.png"}},
      {{"render", "tree.map", "-o", "out.png", "--size", "200x150", "--background", "transparent",
        "--samples", "4", "--light", "studio", "--edges"},
       {"out.png"}},
      {{"info"}, {}},  // a usage error
      // Neither the log nor an output may be the map: MinGW's stat has no inode to tell.
      {{"info", "tree.map", "--log", "tree.map"}, {}},
      {{"render", "tree.map", "-o", "tree.map"}, {}},
  };
  // Every command on the tree (NaN normals keep their sign) and on random maps, whose floats find
  // the roundings a build does not hold.
  SCOPED_TRACE("MAPVIEW_WINE_SEED=" + std::to_string(RunSeed()));
  std::mt19937 rng(RunSeed());
  std::vector<std::string> maps = {"tree.map"};
  for (int i = 1; i <= 2; ++i)
    maps.push_back(Write("random" + std::to_string(i) + ".map", RandomMap(rng)));
  for (const std::string& map : maps) {
    const std::vector<Case> each = {
        {{"info", map, "--json"}, {}},
        {{"mesh", map}, {}},
        {{"export", map, "-o", "out.obj"}, {"out.obj"}},
        {{"export", map, "-o", "out.ply"}, {"out.ply"}},
        {{"export", map, "-o", "out.glb"}, {"out.glb"}},
        {{"export", map, "-o", "out.gltf"}, {"out.gltf", "out.bin"}},
        {{"render", map, "-o", "out.png", "--immediate"}, {"out.png"}},
    };
    cases.insert(cases.end(), each.begin(), each.end());
  }
  const std::string tree = ReadText(dir + "/tree.map");
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += " " + a;
    SCOPED_TRACE("maptool" + what);
    Process linux = RunToEnd(dir, Plus({MAPTOOL}, c.args));
    std::vector<std::string> expected;
    for (const std::string& f : c.outputs) {
      expected.push_back(ReadText(dir + "/" + f));
      std::remove((dir + "/" + f).c_str());
    }
    Process windows = RunToEnd(dir, Windows("tools/maptool.exe", c.args));
    EXPECT_EQ(windows.status, linux.status);
    EXPECT_EQ(ReadText(windows.out), ReadText(linux.out));
    EXPECT_EQ(ReadText(windows.err), ReadText(linux.err));
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      EXPECT_TRUE(linux.status != 0 || !expected[i].empty()) << c.outputs[i] << " is empty";
      const std::string written = ReadText(dir + "/" + c.outputs[i]);
      if (c.outputs[i] == "out.png" && written != expected[i]) {
        // A picture: the pixels, within what this build may move.
        RgbImage ours, theirs;
        std::string error;
        std::ofstream(dir + "/linux.png", std::ios::binary) << expected[i];
        ASSERT_TRUE(ReadPng(dir + "/" + c.outputs[i], ours, error)) << error;
        ASSERT_TRUE(ReadPng(dir + "/linux.png", theirs, error)) << error;
        EXPECT_TRUE(SamePicture(ours.rgb, theirs.rgb, GetParam()));
        // The alpha, held as a grey picture to the same measure.
        ASSERT_EQ(ours.alpha.size(), theirs.alpha.size()) << "alpha in one picture only";
        auto grey = [](const std::vector<uint8_t>& alpha) {
          std::vector<uint8_t> rgb;
          for (uint8_t a : alpha) rgb.insert(rgb.end(), 3, a);
          return rgb;
        };
        EXPECT_TRUE(SamePicture(grey(ours.alpha), grey(theirs.alpha), GetParam())) << "alpha";
      } else {
        EXPECT_TRUE(written == expected[i]) << c.outputs[i] << " differs";
      }
      std::remove((dir + "/" + c.outputs[i]).c_str());
    }
    EXPECT_TRUE(ReadText(dir + "/tree.map") == tree) << "the map was written over";
  }
}

// Everything but the times of `maptool bench`'s report, and but its buffer memory where pointers
// are not 64 bits wide: that count holds the program's own records of each buffer.
std::string Untimed(const std::string& report, const Arch& arch) {
  std::istringstream lines(report);
  std::string out;
  for (std::string line; std::getline(lines, line);)
    if (line.find(" ms a frame") == std::string::npos &&
        (arch.magic == 0x20B || line.rfind("buffer memory: ", 0) != 0))
      out += line + "\n";
  return out;
}

TEST_P(Wine, MaptoolBenchDrawsWhatLinuxDraws) {
  Write("tree.map", Tree());
  for (bool immediate : {false, true}) {
    std::vector<std::string> args = {"bench", "tree.map", "--frames", "3"};
    if (immediate) args.push_back("--immediate");
    Process linux = RunToEnd(dir, Plus({MAPTOOL}, args));
    Process windows = RunToEnd(dir, Windows("tools/maptool.exe", args));
    EXPECT_EQ(linux.status, 0) << ReadText(linux.err);
    EXPECT_EQ(windows.status, 0) << ReadText(windows.err);
    EXPECT_NE(ReadText(windows.out).find(" ms a frame"), std::string::npos);
    EXPECT_EQ(Untimed(ReadText(windows.out), GetParam()), Untimed(ReadText(linux.out), GetParam()));
  }
}

class WineViewer : public Wine {
 protected:
  void SetUp() override {
    Wine::SetUp();
    x = XConnect(xvfb.display);
    ASSERT_NE(x, nullptr) << "no connection to Xvfb";
  }
  void TearDown() override {
    XDisconnect(x);
    Wine::TearDown();
  }
  // Starts a viewer and waits for its window; 0 when none came.
  unsigned long Open(const std::vector<std::string>& argv, Process& r) {
    r = Start(dir, argv);
    running.push_back(r);
    unsigned long win = XFindWindow(x, kTitle, 30000);
    EXPECT_NE(win, 0u) << "no window; stderr: " << ReadText(r.err);
    return win;
  }
  // Two pictures in a row that agree, with something drawn.
  XPicture Settled(unsigned long win) {
    XPicture last = XShot(x, win);
    auto until = Clock::now() + milliseconds(15000);
    while (Clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(100));
      XPicture p = XShot(x, win);
      if (p.lit > 0 && p.rgb == last.rgb) return p;
      last = p;
    }
    return last;
  }
  void Keys(unsigned long win, const std::string& keys) {
    Xdo("mousemove 300 200 windowfocus --sync " + std::to_string(win) + " key " + keys);
  }
  // Runs xdotool with `words` on the test's display.
  void Xdo(const std::string& words) {
    std::string line =
        "DISPLAY=" + xvfb.display + " timeout 10 xdotool " + words + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
  }
  // The mouse: xdotool's words with each "at X Y" a move to that place in `win`'s client area.
  void Mouse(unsigned long win, const std::string& words) {
    std::istringstream in(words);
    std::string line = "windowfocus --sync " + std::to_string(win);
    for (std::string w; in >> w;) {
      if (w == "at") {
        int px = 0, py = 0;
        in >> px >> py;
        line += " mousemove --window " + std::to_string(win) + " " + std::to_string(px) + " " +
                std::to_string(py);
      } else {
        line += " " + w;
      }
    }
    Xdo(line);
  }
  // Waits until `good` accepts what is in the file at `path`, and returns it either way.
  template <typename Pred>
  std::string FileWhen(const std::string& path, Pred good, milliseconds limit = milliseconds(30000)) {
    auto until = Clock::now() + limit;
    std::string now = ReadText(path);
    while (!good(now) && Clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(30));
      now = ReadText(path);
    }
    return now;
  }
  // Presses P and waits for the status the viewer `r` prints on standard output: the new lines.
  std::string Status(unsigned long win, const Process& r) {
    const size_t before = ReadText(r.out).size();
    Keys(win, "p");
    const std::string now = FileWhen(r.out, [&](const std::string& s) {
      return s.size() > before && s.back() == '\n' && s.find("--camera", before) != std::string::npos;
    });
    return now.substr(std::min(before, now.size()));
  }
  // Waits for a picture that `good` accepts; the last one taken either way.
  template <typename Pred>
  XPicture ShotWhen(unsigned long win, Pred good, milliseconds limit = milliseconds(30000)) {
    auto until = Clock::now() + limit;
    XPicture p = XShot(x, win);
    while (!good(p) && Clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(30));
      p = XShot(x, win);
    }
    return p;
  }
  // Linux maptool render's picture of `map` at `pose`, `w` × `h`.
  std::vector<uint8_t> Rendered(const std::string& map, const std::string& pose, int w, int h) {
    Process r = RunToEnd(dir, {MAPTOOL, "render", map, "-o", "rendered.png", "--size",
                               std::to_string(w) + "x" + std::to_string(h), "--camera=" + pose});
    EXPECT_EQ(r.status, 0) << ReadText(r.err);
    RgbImage image;
    std::string error;
    EXPECT_TRUE(ReadPng(dir + "/rendered.png", image, error)) << error;
    return image.rgb;
  }
  // Closes the viewer as a window manager does; true when it ended with 0.
  bool Close(unsigned long win, Process& r) {
    XRequestClose(x, win);
    return Wait(r, milliseconds(30000)) == 0;
  }
  XClient* x = nullptr;
};

// A random map (RandomMap) whose root the viewer draws: the loader keeps it whole and it has a solid
// cell, so that its first frame is never black.
MapDraft DrawnRandomMap(std::mt19937& rng, const std::string& dir) {
  for (;;) {
    MapDraft d = RandomMap(rng);
    const std::string probe = dir + "/probe.map";
    if (!WriteMap(probe.c_str(), d)) continue;
    MapData data{};
    LoadReport report;
    LoadMap(probe.c_str(), data, report, (dir + "/probe.log").c_str());
    const Lattice* root = data.root;
    bool drawn = root != nullptr && !root->damaged &&
                 std::any_of(root->cell, root->cell + root->ncell, [](int32_t c) { return c != 0; });
    FreeMap(data);
    if (drawn) return d;
  }
}

TEST_P(WineViewer, ShowsTheLinuxFrameAtItsClientSizeAndEscapeExitsWith27) {
  SCOPED_TRACE("MAPVIEW_WINE_SEED=" + std::to_string(RunSeed()));
  std::mt19937 rng(RunSeed() + 1);
  Write("my cube.map", Cube());
  Write("random.map", DrawnRandomMap(rng, dir));
  struct Case {
    const char* map;
    int lit;  // pixels the frame lights at least
  };
  for (const Case& c : {Case{"my cube.map", 1000}, Case{"random.map", 1}}) {
    SCOPED_TRACE(c.map);
    Process windows;
    // Wine joins the words into the command line "my cube.map" in quotes, as Explorer passes it.
    unsigned long win = Open(Windows("app/mapview.exe", {c.map}), windows);
    ASSERT_NE(win, 0u);
    XPicture shown = Settled(win);
    ASSERT_GE(shown.lit, c.lit);
    // Under Wine the X window is the client area, smaller than the 640 × 480 asked for.
    ASSERT_LT(shown.w, 640);
    Keys(win, "Escape");
    EXPECT_EQ(Wait(windows, milliseconds(20000)), 27);

    // The first frame fills the client area as the Linux viewer draws that size: nothing cropped.
    Process linux;
    win = Open({MAPVIEW, c.map}, linux);
    ASSERT_NE(win, 0u);
    XResize(x, win, shown.w, shown.h);
    XPicture reference = Settled(win);
    for (int i = 0; i < 100 && reference.w != shown.w; i++) reference = Settled(win);
    ASSERT_EQ(reference.w, shown.w);
    ASSERT_EQ(reference.h, shown.h);
    EXPECT_TRUE(SamePicture(shown.rgb, reference.rgb, GetParam()));
    Keys(win, "Escape");
    EXPECT_EQ(Wait(linux, milliseconds(20000)), 27);
    EXPECT_EQ(ReadText(windows.err), ReadText(linux.err));
  }
}

TEST_P(WineViewer, CloseRequestExitsWithZeroAndWritesTheLinuxLog) {
  SCOPED_TRACE("MAPVIEW_WINE_SEED=" + std::to_string(RunSeed()));
  std::mt19937 rng(RunSeed() + 2);
  Write("tree.map", Tree());
  Write("random.map", DrawnRandomMap(rng, dir));
  for (const char* map : {"tree.map", "random.map"}) {
    SCOPED_TRACE(map);
    // Each viewer closed as a window manager closes it; its status, words and log.
    struct Run {
      int status;
      std::string err, log;
    };
    auto close = [&](const std::vector<std::string>& argv) {
      std::remove((dir + "/LoadMap.log").c_str());
      Process r;
      unsigned long win = Open(argv, r);
      if (win != 0) {
        Settled(win);
        XRequestClose(x, win);
      }
      Wait(r, milliseconds(20000));
      return Run{r.status, ReadText(r.err), ReadText(dir + "/LoadMap.log")};
    };
    const Run windows = close(Windows("app/mapview.exe", {map}));
    const Run linux = close({MAPVIEW, map});
    EXPECT_EQ(windows.status, 0);
    EXPECT_EQ(linux.status, 0);
    EXPECT_EQ(windows.err, linux.err);
    EXPECT_FALSE(windows.log.empty());
    EXPECT_EQ(MaskedLog(windows.log), MaskedLog(linux.log));
  }
}

TEST_P(WineViewer, MissingMapExitsOneWithItsMessage) {
  Process r = RunToEnd(dir, Windows("app/mapview.exe", {"nosuch.map"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadText(r.err), "mapview: nosuch.map: No such file or directory\n");
  EXPECT_FALSE(Exists(dir + "/LoadMap.log"));
}

TEST_P(WineViewer, WithNowhereToWriteMessagesAndHelpAreShownInABox) {
  // Started as Explorer starts it, through Wine's start, the viewer has no standard handles.
  struct Case {
    const char* arg;
    int status;
  };
  for (const Case& c : {Case{"nosuch.map", 1}, Case{"--help", 0}}) {
    SCOPED_TRACE(c.arg);
    Process r = Start(dir, {GetParam().loader, "start", "/wait", "/unix",
                            Built("app/mapview.exe"), c.arg});
    running.push_back(r);
    unsigned long box = XFindWindow(x, "mapview", 30000);
    ASSERT_NE(box, 0u) << "no message box; stderr: " << ReadText(r.err);
    Keys(box, "Return");
    EXPECT_EQ(Wait(r, milliseconds(20000)), c.status);
    EXPECT_EQ(ReadText(r.out), "");
    EXPECT_EQ(ReadText(r.err), "");
  }
}

TEST_P(WineViewer, MaptoolStartedFromExplorerSaysInABoxHowToRunIt) {
  // A console of its own, as Explorer gives a double-clicked console program, and no command.
  Process r = Start(dir, {GetParam().loader, "start", "/wait", "/unix", Built("tools/maptool.exe")});
  running.push_back(r);
  unsigned long box = XFindWindow(x, "maptool", 30000);
  ASSERT_NE(box, 0u) << "no message box; stderr: " << ReadText(r.err);
  Keys(box, "Return");
  EXPECT_EQ(Wait(r, milliseconds(20000)), 2);
}

TEST_P(WineViewer, StartedWithoutAMapItAsksForOneAndCancellingIsTheUsageError) {
  Process r = Start(dir, Windows("app/mapview.exe", {}));
  running.push_back(r);
  unsigned long dialog = XFindWindow(x, "Open a map", 30000);
  ASSERT_NE(dialog, 0u) << "no file dialog; stderr: " << ReadText(r.err);
  Keys(dialog, "Escape");
  EXPECT_EQ(Wait(r, milliseconds(20000)), 2);
  // Wine's file dialog may add a line of its own about the drives it looks at.
  const std::string err = ReadText(r.err);
  EXPECT_TRUE(err.size() >= 20 && err.compare(err.size() - 20, 20, "usage: mapview PATH\n") == 0)
      << err;
  EXPECT_FALSE(Exists(dir + "/LoadMap.log"));
}

TEST_P(WineViewer, DragsAndTheWheelMoveTheCameraToThePoseTheStatusPrints) {
  Write("cube.map", Cube());
  Process r;
  unsigned long win = Open(Windows("app/mapview.exe", {"cube.map"}), r);
  ASSERT_NE(win, 0u);
  const XPicture start = Settled(win);
  EXPECT_EQ(PoseOf(Status(win, r)), "0,0,50,0,0,0") << "the start camera";

  // A left drag of 100 pixels across and 20 down turns the view, a wheel notch forward moves it,
  // a right drag of 20 pixels slides it; WM_MOUSEMOVE, the buttons and WM_MOUSEWHEEL in turn.
  Mouse(win, "at 150 100 mousedown 1 at 200 110 at 250 120 mouseup 1");
  Mouse(win, "click 4");
  Mouse(win, "at 150 100 mousedown 3 at 160 100 at 170 100 mouseup 3");
  const std::string pose = PoseOf(Status(win, r));
  float p[6] = {};
  ASSERT_EQ(std::sscanf(pose.c_str(), "%f,%f,%f,%f,%f,%f", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]), 6)
      << pose;
  EXPECT_NEAR(p[4], 100 * 1.5708 / start.w, 0.001) << pose;
  EXPECT_NEAR(p[3], 20 * 1.5708 / start.w, 0.001) << pose;
  EXPECT_LT(p[2], 49) << "the wheel moved it forward: " << pose;
  EXPECT_LT(p[0], 0) << "the right drag slid the camera against the hand: " << pose;

  // The window shows what maptool render draws at that pose.
  const XPicture shown = Settled(win);
  EXPECT_TRUE(SamePicture(shown.rgb, Rendered("cube.map", pose, shown.w, shown.h), GetParam()))
      << "at " << pose;

  // With Shift held a drag goes four times as far: 25 pixels turn as 100 do.
  Mouse(win, "keydown shift at 150 100 mousedown 1 at 175 100 mouseup 1 keyup shift");
  const std::string faster = PoseOf(Status(win, r));
  float q[6] = {};
  ASSERT_EQ(std::sscanf(faster.c_str(), "%f,%f,%f,%f,%f,%f", &q[0], &q[1], &q[2], &q[3], &q[4], &q[5]), 6)
      << faster;
  EXPECT_NEAR(q[4] - p[4], 100 * 1.5708 / start.w, 0.001) << faster;
  EXPECT_TRUE(Close(win, r)) << ReadText(r.err);
}

TEST_P(WineViewer, KeyStepsScaleWithSlowFramesShiftAndCtrlAndHomeGoesBack) {
  Write("cube.map", Cube());
  struct Step {
    const char* keys;
    const char* pose;
  };
  struct Case {
    const char* frame_ms;  // the injected clock's frame
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"0",
       {{"e", "0,0,49,0,0,0"},           // the key table's step
        {"Home", "0,0,50,0,0,0"},        // the start camera again
        {"shift+e", "0,0,46,0,0,0"},     // four times faster
        {"Home", "0,0,50,0,0,0"},
        {"ctrl+e", "0,0,49.75,0,0,0"}}},  // four times slower
      {"50", {{"e", "0,0,47,0,0,0"}}},    // three refresh periods
      {"500", {{"e", "0,0,20,0,0,0"}}},   // two frames a second: capped at 30
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.frame_ms) + " ms a frame");
    setenv("MAPVIEW_FRAME_MS", c.frame_ms, 1);
    Process r;
    unsigned long win = Open(Windows("app/mapview.exe", {"cube.map"}), r);
    unsetenv("MAPVIEW_FRAME_MS");
    ASSERT_NE(win, 0u);
    Settled(win);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.keys);
      Keys(win, std::string("--delay 0 ") + s.keys);
      EXPECT_EQ(PoseOf(Status(win, r)), s.pose);
    }
    EXPECT_TRUE(Close(win, r)) << ReadText(r.err);
  }
}

TEST_P(WineViewer, TheViewKeysAndThePictureOptionsDoWhatTheyDoOnLinux) {
  Write("cube.map", CubeAndTurnedChild());
  // Each session's keys one at a time on both builds, the next sent only once the status has
  // shown what the last one did, so that no two presses ever meet in one frame. After each: the
  // angles, the same place until something is framed (a framed place follows the client area,
  // which Wine makes smaller), and the camera line.
  // The keypad's keys are sent by their own names (KP_End is keypad 1's key), each down and up
  // under one Num Lock state: asked for KP_1, xdotool turns Num Lock on for the press and off
  // before the release, and Wine takes that release as End's, so that the wineserver holds keypad
  // 1 down for every later program, whose presses of it then come as repeats.
  struct Session {
    bool num_lock;  // Windows sends the keypad's digits as VK_NUMPADn with it, as End and so on without
    std::vector<const char*> keys;
  };
  const std::vector<const char*> views = {
      "KP_End", "KP_Next", "KP_Home",                 // front, right, top
      "ctrl+KP_End", "ctrl+KP_Next", "ctrl+KP_Home",  // back, left, bottom
      "KP_Begin", "KP_Begin",                         // orthographic and back
      "v", "v", "v", "v", "v", "v", "v",              // every view from the bottom on
      "o"};                                           // orbiting: the camera line says so
  std::vector<const char*> off = {"plus", "e", "minus", "e", "KP_Add", "KP_Add", "e",
                                  "KP_Subtract", "e"};
  off.insert(off.end(), views.begin(), views.end());
  const Session sessions[] = {{false, off}, {true, views}};
  // The status at the start and after each key.
  auto run = [&](const std::vector<std::string>& argv, const Session& s) {
    std::vector<std::string> said;
    // A clock that stands still: a slow frame on a loaded machine would make E several steps.
    setenv("MAPVIEW_FRAME_MS", "0", 1);
    Process r;
    unsigned long win = Open(argv, r);
    unsetenv("MAPVIEW_FRAME_MS");
    if (win == 0) return said;
    Settled(win);
    said.push_back(Status(win, r));
    for (const char* key : s.keys) {
      Keys(win, key);
      said.push_back(Status(win, r));
    }
    EXPECT_TRUE(Close(win, r)) << ReadText(r.err);
    return said;
  };
  auto camera_line = [](const std::string& status) {
    const size_t at = status.find("camera: ");
    return at == std::string::npos ? std::string() : status.substr(at, status.find('\n', at) - at);
  };
  bool lock_was_on = false;
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.num_lock ? "Num Lock on" : "Num Lock off");
    ASSERT_TRUE(XSetNumLock(x, s.num_lock, &s == sessions ? &lock_was_on : nullptr))
        << "no Num Lock on the test's display";
    const std::vector<std::string> linux = run({MAPVIEW, "cube.map"}, s);
    const std::vector<std::string> windows = run(Windows("app/mapview.exe", {"cube.map"}), s);
    ASSERT_EQ(linux.size(), s.keys.size() + 1);
    ASSERT_EQ(windows.size(), s.keys.size() + 1);
    bool framed = false;
    for (size_t k = 1; k <= s.keys.size(); ++k) {
      const char* key = s.keys[k - 1];
      SCOPED_TRACE(std::to_string(k) + ": " + key);
      // Every key changes the pose or the camera line: none was lost on Linux either.
      EXPECT_NE(PoseOf(linux[k]) + " " + camera_line(linux[k]),
                PoseOf(linux[k - 1]) + " " + camera_line(linux[k - 1]))
          << "nothing changed";
      framed = framed || std::strstr(key, "KP_End") != nullptr ||
               std::strstr(key, "KP_Next") != nullptr || std::strstr(key, "KP_Home") != nullptr ||
               key[0] == 'v';
      float a[6] = {}, b[6] = {};
      ASSERT_EQ(std::sscanf(PoseOf(linux[k]).c_str(), "%f,%f,%f,%f,%f,%f", &a[0], &a[1], &a[2],
                            &a[3], &a[4], &a[5]), 6)
          << linux[k];
      ASSERT_EQ(std::sscanf(PoseOf(windows[k]).c_str(), "%f,%f,%f,%f,%f,%f", &b[0], &b[1], &b[2],
                            &b[3], &b[4], &b[5]), 6)
          << windows[k];
      for (int i = framed ? 3 : 0; i < 6; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-6 * (1 + std::fabs(a[i]))) << i << ": " << windows[k];
      if (framed) {
        EXPECT_NE(PoseOf(windows[k]), "0,0,50,0,0,0") << "framed";
      }
      const std::string line = camera_line(linux[k]);
      ASSERT_FALSE(line.empty()) << linux[k];
      EXPECT_NE(windows[k].find(line), std::string::npos) << line << " in " << windows[k];
    }
  }
  // The display's Num Lock as the test found it, for the tests after.
  XSetNumLock(x, lock_was_on);

  // The picture options: what maptool render draws with the same, once the notice of the last
  // switch has gone.
  Process r;
  unsigned long win = Open(Windows("app/mapview.exe", {"cube.map"}), r);
  ASSERT_NE(win, 0u);
  Settled(win);
  for (const char* key : {"l", "t", "g", "x"}) {
    Keys(win, key);
    Status(win, r);  // taken before the next: two presses in a frame would be one
  }
  std::this_thread::sleep_for(milliseconds(5000));
  const XPicture shown = Settled(win);
  Process render = RunToEnd(dir, {MAPTOOL, "render", "cube.map", "-o", "options.png", "--size",
                                  std::to_string(shown.w) + "x" + std::to_string(shown.h),
                                  "--light", "studio", "--edges", "--grid", "--axes"});
  EXPECT_EQ(render.status, 0) << ReadText(render.err);
  RgbImage image;
  std::string error;
  EXPECT_TRUE(ReadPng(dir + "/options.png", image, error)) << error;
  EXPECT_TRUE(SamePicture(shown.rgb, image.rgb, GetParam()));
  EXPECT_TRUE(Close(win, r)) << ReadText(r.err);
}

TEST_P(WineViewer, HelpAndStatusPanelsShowOverTheSceneAndHideAgain) {
  Write("cube.map", Cube());
  Process r;
  unsigned long win = Open(Windows("app/mapview.exe", {"cube.map"}), r);
  ASSERT_NE(win, 0u);
  const XPicture start = Settled(win);
  ASSERT_GT(start.lit, 1000);
  for (const char* key : {"h", "F1", "i"}) {
    SCOPED_TRACE(key);
    Keys(win, key);
    const XPicture shown = ShotWhen(win, [&](const XPicture& q) { return q.rgb != start.rgb; });
    EXPECT_FALSE(shown.rgb == start.rgb) << "no panel came";
    Keys(win, key);
    const XPicture hidden = ShotWhen(win, [&](const XPicture& q) { return q.rgb == start.rgb; });
    EXPECT_TRUE(hidden.rgb == start.rgb) << "the panel stays";
  }
  EXPECT_TRUE(Close(win, r)) << ReadText(r.err);
}

// `p` measured above the band at the bottom where the viewer tells its notices: the scene alone.
XPicture AboveNotices(XPicture p) {
  constexpr int kNoticeBand = 48;
  p.lit = 0;
  p.cx = p.cy = 0;
  for (int y = 0; y < p.h - kNoticeBand; y++)
    for (int x = 0; x < p.w; x++)
      if (p.grey[static_cast<size_t>(y * p.w + x)] > 16) p.lit++, p.cx += x, p.cy += y;
  if (p.lit) p.cx /= static_cast<double>(p.lit), p.cy /= static_cast<double>(p.lit);
  return p;
}

TEST_P(WineViewer, AMapAwayFromTheOriginIsSaidOnceAndCFramesIt) {
  MapDraft d = Cube();
  d.lattices[0].pos[0] = 400;
  Write("away.map", d);
  Process r;
  unsigned long win = Open(Windows("app/mapview.exe", {"away.map"}), r);
  ASSERT_NE(win, 0u);
  const std::string said =
      "mapview: away.map: nothing of the map is in view from the start camera: press C to frame it\n";
  EXPECT_EQ(FileWhen(r.err, [&](const std::string& s) { return s == said; }), said);
  const XPicture told = ShotWhen(win, [](const XPicture& q) { return q.lit > 0; });
  EXPECT_GT(told.lit, 0) << "the notice says it";
  EXPECT_EQ(AboveNotices(told).lit, 0);
  Keys(win, "c");
  const XPicture framed = ShotWhen(win, [](const XPicture& q) { return q.lit > 1000; });
  EXPECT_GT(framed.lit, 1000) << "C brought the cube into view";
  EXPECT_NE(Status(win, r).find("nothing of the map is in view"), std::string::npos);
  EXPECT_TRUE(Close(win, r));
  EXPECT_EQ(ReadText(r.err), said);
}

TEST_P(WineViewer, AClickPicksTheLatticeUnderTheCursorAndEmptySpaceClearsIt) {
  // The root cube in the middle and a small child turned, off to the right.
  MapDraft d = CubeAndTurnedChild();
  Write("two.map", d);
  Process r;
  unsigned long win = Open(Windows("app/mapview.exe", {"two.map"}), r);
  ASSERT_NE(win, 0u);
  const XPicture before = Settled(win);

  struct Case {
    int px, py;
    const char* says;  // in the status; null: nothing picked
  };
  // The child's centre, 12 units right at a depth of 50: 12 / (50 tan 22.5°) of the half height.
  const int childx = before.w / 2 + static_cast<int>(12 / (50 * 0.41421356) * before.h / 2);
  for (const Case& c :
       {Case{before.w / 2, before.h / 2,
             "picked: lattice 1, id 1\nthe root\n4 x 4 x 4 cells, 64 solid, 192 triangles\n"
             "position 0,0,0 rotation 0,0,0 scale 2,2,2\nface: high z of cell "},
        Case{childx, before.h / 2, "picked: lattice 2, id 2\nparents: lattice 1 (id 1), the root\n"},
        Case{20, 20, nullptr}}) {
    SCOPED_TRACE(std::to_string(c.px) + "," + std::to_string(c.py));
    Mouse(win, "at " + std::to_string(c.px) + " " + std::to_string(c.py) + " click 1");
    const std::string status = Status(win, r);
    if (c.says == nullptr) {
      EXPECT_EQ(status.find("picked:"), std::string::npos) << status;
      EXPECT_TRUE(ShotWhen(win, [&](const XPicture& q) { return q.rgb == before.rgb; }).rgb ==
                  before.rgb)
          << "no tint is left";
    } else {
      EXPECT_NE(status.find(c.says), std::string::npos) << status;
      EXPECT_FALSE(Settled(win).rgb == before.rgb) << "the picked lattice is tinted";
    }
  }
  EXPECT_TRUE(Close(win, r)) << ReadText(r.err);
}

TEST_P(WineViewer, ARewrittenMapReloadsAndAHalfWrittenOneKeepsTheSceneWithItsMessage) {
  Write("cube.map", Cube());
  // Saved again within the second of the shown file, at the same size, a map is still seen to
  // change: the time is compared finer than in seconds.
  const time_t second = std::time(nullptr) - 60;
  ASSERT_TRUE(SetModified(dir + "/cube.map", second, 100));
  Process r;
  unsigned long win = Open(Windows("app/mapview.exe", {"cube.map"}), r);
  ASSERT_NE(win, 0u);
  const XPicture start = AboveNotices(Settled(win));
  ASSERT_GT(start.lit, 1000);

  // Measured above the notices: a reload tells how long it took.
  MapDraft moved = Cube();
  moved.lattices[0].pos[0] = -8;
  Write("cube.map", moved);
  ASSERT_TRUE(SetModified(dir + "/cube.map", second, 600));
  const XPicture left = AboveNotices(ShotWhen(win, [&](const XPicture& q) {
    return AboveNotices(q).lit > 1000 && AboveNotices(q).cx < start.cx - 30;
  }));
  EXPECT_LT(left.cx, start.cx - 30) << "the saved map is shown";

  // Caught half-written: the scene stays, and the status says why.
  std::vector<uint8_t> bytes = MapBytes(Cube());
  bytes.resize(bytes.size() - 40);
  std::ofstream(dir + "/cube.map", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::string err = FileWhen(r.err, [](const std::string& s) { return !s.empty(); });
  EXPECT_EQ(err.rfind("mapview: cube.map: ", 0), 0u) << err;
  EXPECT_NE(Status(win, r).find("not loaded: cube.map: "), std::string::npos);
  Keys(win, "i");  // the status panel opened with the message; its text is not the scene
  const XPicture kept = AboveNotices(
      ShotWhen(win, [&](const XPicture& q) { return std::abs(AboveNotices(q).cx - left.cx) < 2; }));
  EXPECT_NEAR(kept.cx, left.cx, 2) << "the scene on screen stays";

  // F5 on the sound file loads it, at the camera as it was.
  Write("cube.map", Cube());
  Keys(win, "F5");
  const XPicture back = AboveNotices(
      ShotWhen(win, [&](const XPicture& q) { return std::abs(AboveNotices(q).cx - start.cx) < 2; }));
  EXPECT_NEAR(back.cx, start.cx, 2);
  EXPECT_TRUE(Close(win, r)) << ReadText(r.err);
}

TEST_P(WineViewer, F12WritesTheSceneAsMaptoolRendersItWithoutPanelsAndNeverOverAFile) {
  Write("cube.map", Cube());
  // Names the next seconds would take are there already: the screenshot takes a free one.
  std::set<std::string> taken;
  for (int k = 0; k < 60; k++) {
    char name[64];
    const std::time_t t = std::time(nullptr) + k;
    std::strftime(name, sizeof name, "mapview-%Y%m%d-%H%M%S.png", std::localtime(&t));
    taken.insert(name);
    std::ofstream(dir + "/" + name) << "keep";
  }
  Process r;
  unsigned long win = Open(Windows("app/mapview.exe", {"cube.map"}), r);
  ASSERT_NE(win, 0u);
  const XPicture start = Settled(win);
  Keys(win, "h i");  // both panels over the scene
  ShotWhen(win, [&](const XPicture& q) { return q.rgb != start.rgb; });
  Keys(win, "F12");
  const std::string said =
      FileWhen(r.out, [](const std::string& s) { return s.find(".png\n") != std::string::npos; });
  ASSERT_NE(said.find(".png\n"), std::string::npos) << said << ReadText(r.err);
  const std::string shot = said.substr(0, said.find('\n'));
  EXPECT_EQ(shot.rfind("mapview-", 0), 0u) << shot;
  EXPECT_EQ(taken.count(shot), 0u) << shot;
  for (const std::string& t : taken) EXPECT_EQ(ReadText(dir + "/" + t), "keep") << t;
  RgbImage image;
  std::string error;
  ASSERT_TRUE(ReadPng(dir + "/" + shot, image, error)) << error;
  EXPECT_EQ(image.width, start.w);
  EXPECT_TRUE(SamePicture(image.rgb, Rendered("cube.map", "0,0,50,0,0,0", start.w, start.h),
                          GetParam()))
      << "the screenshot is not maptool render's first frame";
  EXPECT_TRUE(Close(win, r)) << ReadText(r.err);
}

TEST_P(WineViewer, AScreenshotThatCannotBeWrittenIsSaidAndTheViewerGoesOn) {
  Write("cube.map", Cube());
  const std::string work = dir + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  // A clock that stands still keeps E one step however slow a frame is on a loaded machine.
  setenv("MAPVIEW_FRAME_MS", "0", 1);
  Process r = Start(dir, Windows("app/mapview.exe", {"../cube.map"}), work);
  unsetenv("MAPVIEW_FRAME_MS");
  running.push_back(r);
  unsigned long win = XFindWindow(x, kTitle, 30000);
  ASSERT_NE(win, 0u) << ReadText(r.err);
  Settled(win);
  // The working directory goes away under the viewer: nothing can be written there any more.
  ASSERT_TRUE(Shell("rm -rf '" + work + "'"));
  Keys(win, "F12");
  const std::string err = FileWhen(r.err, [](const std::string& s) { return !s.empty(); });
  EXPECT_EQ(err.rfind("mapview: mapview-", 0), 0u) << err;
  EXPECT_NE(err.find(".png: cannot create the file: "), std::string::npos) << err;
  const std::string status = Status(win, r);
  EXPECT_NE(status.find("no screenshot: mapview-"), std::string::npos) << status;
  // It goes on: keys still move the camera, and closing ends it as always.
  Keys(win, "e");
  EXPECT_EQ(PoseOf(Status(win, r)), "0,0,49,0,0,0");
  EXPECT_TRUE(Close(win, r)) << ReadText(r.err);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_P(WineViewer, AMapDroppedOnTheWindowOpensInItAndADamagedOneIsRefused) {
  Write("cube.map", Cube());
  MapDraft other = Cube();
  other.lattices[0].pos[1] = 6;  // higher up in the picture
  Write("other.map", other);
  std::vector<uint8_t> bytes = MapBytes(Cube());
  bytes.resize(bytes.size() - 40);
  std::ofstream(dir + "/cut.map", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Process r;
  unsigned long win = Open(Windows("app/mapview.exe", {"cube.map"}), r);
  ASSERT_NE(win, 0u);
  const XPicture start = Settled(win);

  // A real drop from an X client, which Wine turns into WM_DROPFILES with the file's Windows path.
  ASSERT_TRUE(XDropFile(x, win, dir + "/cut.map", 30000)) << "the window never asked for the file";
  const std::string err = FileWhen(r.err, [](const std::string& s) { return !s.empty(); });
  EXPECT_EQ(err.rfind("mapview: ", 0), 0u) << err;
  EXPECT_NE(err.find("cut.map: "), std::string::npos) << err;
  EXPECT_NE(Status(win, r).find("map: cube.map\n"), std::string::npos) << "the shown map stays";

  ASSERT_TRUE(XDropFile(x, win, dir + "/other.map", 30000));
  Keys(win, "i");  // the panel the refusal opened
  const XPicture moved =
      ShotWhen(win, [&](const XPicture& q) { return q.lit > 1000 && q.cy < start.cy - 30; });
  EXPECT_LT(moved.cy, start.cy - 30) << "the dropped map is shown";
  EXPECT_NE(Status(win, r).find("map: other.map\n"), std::string::npos);
  EXPECT_TRUE(Close(win, r)) << ReadText(r.err);
}

// The PE header of `path`: machine, optional-header magic and subsystem; false if it is none.
bool PeKind(const std::string& path, unsigned& machine, unsigned& magic, unsigned& subsystem) {
  const std::string b = ReadText(path);
  auto u16 = [&](size_t at) {
    return at + 2 <= b.size() ? static_cast<unsigned>(static_cast<uint8_t>(b[at]) |
                                                      static_cast<uint8_t>(b[at + 1]) << 8)
                              : 0u;
  };
  if (b.size() < 64 || b.compare(0, 2, "MZ") != 0) return false;
  const size_t pe = u16(0x3C) | static_cast<size_t>(u16(0x3E)) << 16;
  if (pe + 24 + 70 > b.size() || b.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return false;
  machine = u16(pe + 4);
  magic = u16(pe + 24);
  subsystem = u16(pe + 24 + 68);
  return true;
}

// The DLLs a program imports, as objdump lists them, in lower case.
std::set<std::string> Imports(const std::string& path) {
  std::set<std::string> dlls;
  FILE* p = popen(("x86_64-w64-mingw32-objdump -p '" + path + "'").c_str(), "r");
  if (p == nullptr) return dlls;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const char* at = std::strstr(line, "DLL Name: ");
    if (at == nullptr) continue;
    std::string name = at + 10;
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    dlls.insert(name);
  }
  pclose(p);
  return dlls;
}

TEST_P(Wine, ProgramsAreStaticWindowsProgramsOfTheirKind) {
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll", "opengl32.dll",
                                        "glu32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll", "comdlg32.dll",
                                        "winmm.dll"};
  struct Case {
    const char* exe;
    unsigned subsystem;
  };
  for (const Case& c : {Case{"app/mapview.exe", 2}, Case{"tools/maptool.exe", 3}}) {
    SCOPED_TRACE(c.exe);
    unsigned machine = 0, magic = 0, subsystem = 0;
    ASSERT_TRUE(PeKind(Built(c.exe), machine, magic, subsystem));
    EXPECT_EQ(machine, GetParam().machine);
    EXPECT_EQ(magic, GetParam().magic);
    EXPECT_EQ(subsystem, c.subsystem) << "2: GUI, 3: console";
    for (const std::string& dll : Imports(Built(c.exe)))
      EXPECT_TRUE(system.count(dll)) << dll << " would have to sit beside the program";
  }
}

INSTANTIATE_TEST_SUITE_P(Arch, Wine, ::testing::ValuesIn(kArches), ArchName);
INSTANTIATE_TEST_SUITE_P(Arch, WineViewer, ::testing::ValuesIn(kArches), ArchName);

}  // namespace
