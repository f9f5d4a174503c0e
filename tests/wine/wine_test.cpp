// The Windows programs of scripts/build-windows.sh under Wine and an Xvfb of the test's own, held
// against the Linux build: the unit tests, maptool's output byte for byte, the viewer end to end,
// and the kind of every .exe. One process, so that one wineserver serves every run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "map/loader.h"
#include "map/writer.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/xclient.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kWindows = WINDOWS_DIR;  // build/windows
const char* const kTitle = "Map Viewer by Zandor";

std::string Wine64() { return Exists("/usr/lib/wine/wine64") ? "/usr/lib/wine/wine64" : "wine64"; }
// Debian's 32-bit loader, present only where wine32 is installed.
const char* const kWine32 = "/usr/lib/wine/wine";

Xvfb xvfb;

// One program run in `dir`, its output in files there.
struct Process {
  pid_t pid = -1;
  std::string out, err;
  int status = -1;  // exit code once it ended; -2 when it had to be killed
};

// Starts `argv` in `dir` with the test's display, standard output and error in files.
Process Start(const std::string& dir, const std::vector<std::string>& argv) {
  static int count = 0;
  Process r;
  const std::string stem = dir + "/run" + std::to_string(++count);
  r.out = stem + ".out";
  r.err = stem + ".err";
  r.pid = fork();
  if (r.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int out = open(r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// Wine's settings live in the build tree, and one wineserver serves the whole test.
class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("WINEPREFIX", (kWindows + "/wineprefix").c_str(), 1);  // never ~/.wine
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    ASSERT_TRUE(StartXvfb(xvfb)) << "Xvfb did not start";
    // Wine's desktop process, started by the first program, serves every later one on the display
    // it found: every run, console programs too, gets the test's own.
    setenv("DISPLAY", xvfb.display.c_str(), 1);
    // A first run makes the prefix (some seconds); it is kept for later runs.
    const std::string prefix = kWindows + "/wineprefix";
    ASSERT_EQ(std::system(("mkdir -p '" + prefix + "' && wineserver -k >/dev/null 2>&1; "
                           "wineserver -p && wineboot -i >/dev/null 2>&1")
                              .c_str()),
              0);
  }
  void TearDown() override {
    std::system("wineserver -k >/dev/null 2>&1");
    StopXvfb(xvfb);
  }
};
[[maybe_unused]] ::testing::Environment* const wine =
    ::testing::AddGlobalTestEnvironment(new WineEnvironment);

class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/mapview-wine-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    for (Process& r : running)
      if (r.pid > 0 && waitpid(r.pid, nullptr, WNOHANG) == 0) {
        kill(r.pid, SIGKILL);
        waitpid(r.pid, nullptr, 0);
      }
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string Write(const std::string& name, const MapDraft& draft) {
    std::string error;
    EXPECT_TRUE(WriteMap((dir + "/" + name).c_str(), draft, &error)) << error;
    return name;
  }
  std::string dir;
  std::vector<Process> running;
};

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

TEST_F(Wine, UnitTestsPass) {
  for (const char* exe : {"map_tests.exe", "geom_tests.exe"}) {
    Process r = RunToEnd(dir, {Wine64(), kWindows + "/x86_64/tests/windows/" + exe});
    std::string out = ReadFile(r.out);
    EXPECT_EQ(r.status, 0) << exe << ":\n" << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  }
}

TEST_F(Wine, MaptoolWritesWhatLinuxWrites) {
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
  const Case cases[] = {
      {{"info", "cube.map"}, {}},
      {{"info", "tree.map", "--json"}, {}},
      {{"info", absolute}, {}},
      {{"info", "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.map"}, {}},
      {{"info", "cut.map"}, {}},
      {{"info", "missing.map"}, {}},
      {{"mesh", "tree.map"}, {}},  // NaN normals keep their sign
      {{"mesh", "cut.map"}, {}},
      {{"export", "tree.map", "-o", "out.obj"}, {"out.obj"}},
      {{"export", "tree.map", "-o", "out.ply"}, {"out.ply"}},
      {{"export", "tree.map", "-o", "out.glb"}, {"out.glb"}},
      {{"export", "tree.map", "-o", "out.gltf"}, {"out.gltf", "out.bin"}},
      {{"render", "tree.map", "-o", "out.png", "--size", "200x150"}, {"out.png"}},
      {{"render", "tree.map", "-o", "out.png", "--immediate"}, {"out.png"}},
      {{"info"}, {}},  // a usage error
      // Neither the log nor an output may be the map: MinGW's stat has no inode to tell.
      {{"info", "tree.map", "--log", "tree.map"}, {}},
      {{"render", "tree.map", "-o", "tree.map"}, {}},
  };
  const std::string tree = ReadFile(dir + "/tree.map");
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += " " + a;
    SCOPED_TRACE("maptool" + what);
    Process linux = RunToEnd(dir, Plus({MAPTOOL}, c.args));
    std::vector<std::string> expected;
    for (const std::string& f : c.outputs) {
      expected.push_back(ReadFile(dir + "/" + f));
      std::remove((dir + "/" + f).c_str());
    }
    Process windows =
        RunToEnd(dir, Plus({Wine64(), kWindows + "/x86_64/tools/maptool.exe"}, c.args));
    EXPECT_EQ(windows.status, linux.status);
    EXPECT_EQ(ReadFile(windows.out), ReadFile(linux.out));
    EXPECT_EQ(ReadFile(windows.err), ReadFile(linux.err));
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      EXPECT_FALSE(expected[i].empty()) << c.outputs[i];
      EXPECT_TRUE(ReadFile(dir + "/" + c.outputs[i]) == expected[i]) << c.outputs[i] << " differs";
    }
    EXPECT_TRUE(ReadFile(dir + "/tree.map") == tree) << "the map was written over";
  }
}

// Everything but the times of `maptool bench`'s report.
std::string Untimed(const std::string& report) {
  std::istringstream lines(report);
  std::string out;
  for (std::string line; std::getline(lines, line);)
    if (line.find(" ms a frame") == std::string::npos) out += line + "\n";
  return out;
}

TEST_F(Wine, MaptoolBenchDrawsWhatLinuxDraws) {
  Write("tree.map", Tree());
  for (bool immediate : {false, true}) {
    std::vector<std::string> args = {"bench", "tree.map", "--frames", "3"};
    if (immediate) args.push_back("--immediate");
    Process linux = RunToEnd(dir, Plus({MAPTOOL}, args));
    Process windows = RunToEnd(dir, Plus({Wine64(), kWindows + "/x86_64/tools/maptool.exe"}, args));
    EXPECT_EQ(linux.status, 0) << ReadFile(linux.err);
    EXPECT_EQ(windows.status, 0) << ReadFile(windows.err);
    EXPECT_NE(ReadFile(windows.out).find(" ms a frame"), std::string::npos);
    EXPECT_EQ(Untimed(ReadFile(windows.out)), Untimed(ReadFile(linux.out)));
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
    EXPECT_NE(win, 0u) << "no window; stderr: " << ReadFile(r.err);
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
    std::string line = "DISPLAY=" + xvfb.display +
                       " timeout 10 xdotool mousemove 300 200 windowfocus --sync " +
                       std::to_string(win) + " key " + keys + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
  }
  XClient* x = nullptr;
};

TEST_F(WineViewer, ShowsTheLinuxFrameAtItsClientSizeAndEscapeExitsWith27) {
  Write("my cube.map", Cube());
  Process windows;
  // Wine joins the words into the command line "my cube.map" in quotes, as Explorer passes it.
  unsigned long win =
      Open({Wine64(), kWindows + "/x86_64/app/mapview.exe", "my cube.map"}, windows);
  ASSERT_NE(win, 0u);
  XPicture shown = Settled(win);
  ASSERT_GT(shown.lit, 1000);
  // Under Wine the X window is the client area, smaller than the 640 × 480 asked for.
  ASSERT_LT(shown.w, 640);
  Keys(win, "Escape");
  EXPECT_EQ(Wait(windows, milliseconds(20000)), 27);
  EXPECT_EQ(ReadFile(windows.err), "");

  // The first frame fills the client area as the Linux viewer draws that size: nothing cropped.
  Process linux;
  win = Open({MAPVIEW, "my cube.map"}, linux);
  ASSERT_NE(win, 0u);
  XResize(x, win, shown.w, shown.h);
  XPicture reference = Settled(win);
  for (int i = 0; i < 100 && reference.w != shown.w; i++) reference = Settled(win);
  ASSERT_EQ(reference.w, shown.w);
  ASSERT_EQ(reference.h, shown.h);
  EXPECT_TRUE(reference.rgb == shown.rgb) << "the frames differ";
  Keys(win, "Escape");
  EXPECT_EQ(Wait(linux, milliseconds(20000)), 27);
}

TEST_F(WineViewer, CloseRequestExitsWithZeroAndWritesTheLinuxLog) {
  const std::string map = Write("tree.map", Tree());
  Process windows;
  unsigned long win = Open({Wine64(), kWindows + "/x86_64/app/mapview.exe", map}, windows);
  ASSERT_NE(win, 0u);
  Settled(win);
  XRequestClose(x, win);
  EXPECT_EQ(Wait(windows, milliseconds(20000)), 0);
  EXPECT_EQ(ReadFile(windows.err), "");

  MapData data{};
  LoadReport report;
  const std::string expected = dir + "/expected.log";
  LoadMap((dir + "/" + map).c_str(), data, report, expected.c_str());
  FreeMap(data);
  const std::string log = ReadFile(dir + "/LoadMap.log");
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(MaskedLog(log), MaskedLog(ReadFile(expected)));
}

TEST_F(WineViewer, MissingMapExitsOneWithItsMessage) {
  Process r = RunToEnd(dir, {Wine64(), kWindows + "/x86_64/app/mapview.exe", "nosuch.map"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(r.err), "mapview: nosuch.map: No such file or directory\n");
  EXPECT_FALSE(Exists(dir + "/LoadMap.log"));
}

TEST_F(WineViewer, WithNowhereToWriteMessagesAndHelpAreShownInABox) {
  // Started as Explorer starts it, through Wine's start, the viewer has no standard handles.
  struct Case {
    const char* arg;
    int status;
  };
  for (const Case& c : {Case{"nosuch.map", 1}, Case{"--help", 0}}) {
    SCOPED_TRACE(c.arg);
    Process r = Start(dir, {Wine64(), "start", "/wait", "/unix",
                            kWindows + "/x86_64/app/mapview.exe", c.arg});
    running.push_back(r);
    unsigned long box = XFindWindow(x, "mapview", 30000);
    ASSERT_NE(box, 0u) << "no message box; stderr: " << ReadFile(r.err);
    Keys(box, "Return");
    EXPECT_EQ(Wait(r, milliseconds(20000)), c.status);
    EXPECT_EQ(ReadFile(r.out), "");
    EXPECT_EQ(ReadFile(r.err), "");
  }
}

TEST_F(WineViewer, StartedWithoutAMapItAsksForOneAndCancellingIsTheUsageError) {
  Process r = Start(dir, {Wine64(), kWindows + "/x86_64/app/mapview.exe"});
  running.push_back(r);
  unsigned long dialog = XFindWindow(x, "Open a map", 30000);
  ASSERT_NE(dialog, 0u) << "no file dialog; stderr: " << ReadFile(r.err);
  Keys(dialog, "Escape");
  EXPECT_EQ(Wait(r, milliseconds(20000)), 2);
  EXPECT_EQ(ReadFile(r.err), "usage: mapview PATH\n");
  EXPECT_FALSE(Exists(dir + "/LoadMap.log"));
}

// The PE header of `path`: machine, optional-header magic and subsystem; false if it is none.
bool PeKind(const std::string& path, unsigned& machine, unsigned& magic, unsigned& subsystem) {
  const std::string b = ReadFile(path);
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

TEST_F(Wine, ProgramsAreStaticWindowsProgramsOfTheirKind) {
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll", "opengl32.dll",
                                        "glu32.dll", "msvcrt.dll", "advapi32.dll", "shell32.dll", "comdlg32.dll",
                                        "winmm.dll"};
  struct Case {
    const char* exe;
    unsigned machine, magic, subsystem;
  };
  for (const Case& c : {Case{"x86_64/app/mapview.exe", 0x8664, 0x20B, 2},
                        Case{"x86_64/tools/maptool.exe", 0x8664, 0x20B, 3},
                        Case{"i686/app/mapview.exe", 0x14C, 0x10B, 2},
                        Case{"i686/tools/maptool.exe", 0x14C, 0x10B, 3}}) {
    SCOPED_TRACE(c.exe);
    unsigned machine = 0, magic = 0, subsystem = 0;
    ASSERT_TRUE(PeKind(kWindows + "/" + c.exe, machine, magic, subsystem));
    EXPECT_EQ(machine, c.machine);
    EXPECT_EQ(magic, c.magic);
    EXPECT_EQ(subsystem, c.subsystem) << "2: GUI, 3: console";
    for (const std::string& dll : Imports(kWindows + "/" + c.exe))
      EXPECT_TRUE(system.count(dll)) << dll << " would have to sit beside the program";
  }
}

TEST_F(Wine, ThirtyTwoBitMaptoolWritesWhatLinuxWrites) {
  if (!Exists(kWine32))
    GTEST_SKIP() << "no 32-bit Wine here (Debian's wine32): the 32-bit programs are built and "
                    "their kind checked, but not run";
  Write("tree.map", Tree());
  for (const char* command : {"info", "mesh"}) {
    SCOPED_TRACE(command);
    Process linux = RunToEnd(dir, {MAPTOOL, command, "tree.map"});
    Process windows =
        RunToEnd(dir, {kWine32, kWindows + "/i686/tools/maptool.exe", command, "tree.map"});
    EXPECT_EQ(windows.status, linux.status);
    EXPECT_EQ(ReadFile(windows.out), ReadFile(linux.out));
  }
}

}  // namespace
