// The viewer's start-up, main loop and shut-down.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/controls.h"
#include "app/input.h"
#include "render/overlay.h"
#include "app/scene.h"
#include "app/viewer.h"
#include "app/window.h"
#include "geom/mesh.h"
#include "platform/pacing.h"
#include "render/bounds.h"
#include "render/look.h"
#include "render/orbit.h"
#include "render/pick.h"
#include "render/png.h"
#include "render/projection.h"
#include "render/render.h"
#include "sys/console.h"
#include "sys/guard.h"
#include "sys/machine.h"
#include "sys/memlimit.h"
#include "sys/output.h"
#include "sys/pages.h"

namespace {

const TransRot kStartCamera{0, 0, 50, 0, 0, 0};
// Screenshots in one second get the names up to this counter; past it, the shot fails.
constexpr int kMaxShotsASecond = 1000;

// What is shown over the scene, and the frame rate it reports.
struct Panels {
  bool help = false;
  bool status = false;
  std::string note;        // the last thing to tell: a failed reload, a screenshot, nothing in view
  double loaded = 0;       // seconds the shown map took to load
  int64_t counted = 0;     // when the frames of `frames` began to be counted
  int frames = 0;
  double fps = 0, ms = 0;  // over the last half second or more
};
// The status panel's lines: it keeps this size whatever it says.
constexpr int kStatusLines = 12;

// The viewer's state for the whole run, made by WinMain and handed to the functions below. A
// reload replaces the scene and frees the old one; WinMain frees the last one.
struct Viewer {
  ViewerScene shown;
  SceneLoads loads;        // a reload or a drop being read and meshed off the window's thread
  int64_t load_began = 0;  // when the last one was asked for, on the steady clock
  ViewerInput input{};
  TransRot trot = kStartCamera;
  Panels panels;
  PickHit picked;  // tinted and described until the next click
  ViewerControls controls;
  RenderOptions render;  // culling, the look, and the renderer's report to standard error
};

void Listen(void* viewer, const char* line) { Tell(static_cast<Viewer*>(viewer)->controls, line); }

void Usage() { Say("usage: mapview PATH"); }

void RenderReport(void*, const char* message) {
  Say("mapview: %s", message);
  ShowSaid();
}

int SetupFailed(HWND hWnd, HINSTANCE hInstance) {
  Say("mapview: %s", *PlatformError() ? PlatformError() : "no window");
  wglMakeCurrent(nullptr, nullptr);
  if (hWnd != nullptr) DestroyWindow(hWnd);
  UnregisterClassA("MainWindowClass", hInstance);
  return 1;
}

// Unbinds the context and gives back the device context, the window and its class, in that order.
void ShutDown(Viewer& v, HWND hWnd, HDC hDC, HINSTANCE hInstance) {
  ReleaseTarget(v.shown.target);
  wglMakeCurrent(nullptr, nullptr);
  ReleaseDC(hWnd, hDC);
  DestroyWindow(hWnd);
  UnregisterClassA("MainWindowClass", hInstance);
}

// Started without a map, the viewer asks for one where the system has a file dialog. False when
// there is none or the person cancels it.
bool AskForMap(char* path, DWORD size) {
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = "Maps (*.map)\0*.map\0All files (*.*)\0*.*\0";
  ofn.lpstrFile = path;
  ofn.nMaxFile = size;
  ofn.lpstrTitle = "Open a map";
  ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  path[0] = '\0';
  return GetOpenFileNameA(&ofn) != FALSE && path[0] != '\0';
}

// Steady nanoseconds, or with MAPVIEW_FRAME_MS=N a clock that moves N ms a frame, so that the
// steps of slow frames can be seen without a slow map.
struct FrameClock {
  int64_t fake = -1;  // nanoseconds a frame; -1 for the steady clock
  int64_t ticks = 0;
};

int64_t Now(FrameClock& clock) {
  if (clock.fake < 0) {
    const PaceClock steady = SteadyClock();
    return steady.now(steady.self);
  }
  return clock.ticks += clock.fake;
}

std::string Basename(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The camera as maptool render takes it: each number as the float it is, so it reads back exact.
std::string CameraText(const TransRot& t) {
  char text[160];
  std::snprintf(text, sizeof text, "--camera %.9g,%.9g,%.9g,%.9g,%.9g,%.9g", double{t.x},
                double{t.y}, double{t.z}, double{t.rx}, double{t.ry}, double{t.rz});
  return text;
}

// The lattice's number in the file, from 1; 0 when it is not in the list.
int LatticeNumber(const Viewer& v, const Lattice* lat) {
  int n = 1;
  for (const LatticeLink* l = v.shown.scene.map.lats; l != nullptr; l = l->next, n++)
    if (l->data == lat) return n;
  return 0;
}

// What the status panel says of the picked lattice.
std::string PickText(const Viewer& v, const PickHit& hit) {
  static const char* const kFaces[6] = {"low z", "high z", "low x", "high x", "low y", "high y"};
  const Lattice* lat = hit.path.back();
  char line[512];
  std::string text;
  std::snprintf(line, sizeof line, "picked: lattice %d, id %d\n", LatticeNumber(v, lat), lat->id);
  text += line;
  if (hit.path.size() > 1) {
    text += "parents:";
    for (size_t k = hit.path.size() - 1; k-- > 0;) {
      std::snprintf(line, sizeof line, " lattice %d (id %d)%s", LatticeNumber(v, hit.path[k]),
                    hit.path[k]->id, k == 0 ? ", the root" : ",");
      text += line;
    }
    text += "\n";
  } else {
    text += "the root\n";
  }
  int64_t solid = 0, ntris = 0;
  for (int32_t k = 0; k < lat->ncell; k++) solid += lat->cell[k] != 0;
  if (const LatticeMesh* m = MeshOf(v.shown.scene.mesh, lat)) ntris = m->ntris;
  std::snprintf(line, sizeof line,
                "%d x %d x %d cells, %" PRId64 " solid, %" PRId64 " triangles\n"
                "position %g,%g,%g rotation %g,%g,%g scale %g,%g,%g\n",
                lat->nx, lat->ny, lat->nz, solid, ntris, double{lat->pos[0]}, double{lat->pos[1]},
                double{lat->pos[2]}, double{lat->rot[0]}, double{lat->rot[1]}, double{lat->rot[2]},
                double{lat->scale[0]}, double{lat->scale[1]}, double{lat->scale[2]});
  text += line;
  int32_t cell[3];
  int face = 0;
  if (TriangleFace(lat, hit.triangle, cell, face)) {
    std::snprintf(line, sizeof line, "face: %s of cell %d,%d,%d\n", kFaces[face], cell[0], cell[1],
                  cell[2]);
    text += line;
  }
  return text;
}

std::string StatusText(const Viewer& v) {
  char line[256];
  std::snprintf(line, sizeof line, "%.1f frames a second, %.1f ms a frame\n%" PRId64
                " triangles drawn\n", v.panels.fps, v.panels.ms, v.shown.scene.count.drawn);
  std::string text = line;
  text += "map: " + Basename(v.shown.scene.path) + "\n" + CameraText(v.trot) + "\n";
  text += ControlsStatus(v.controls) + "\n";
  std::snprintf(line, sizeof line, "loaded in %.2f s\n", v.panels.loaded);
  text += line;
  if (!v.panels.note.empty()) text += v.panels.note + "\n";
  const std::string loading = ReloadProgress(v.loads);
  if (!loading.empty()) text += loading + "\n";
  if (!v.picked.path.empty()) text += PickText(v, v.picked);
  return text;
}

void CountFrame(Viewer& v, int64_t now) {
  constexpr int64_t kWindow = 500000000;
  v.panels.frames++;
  if (v.panels.counted == 0) v.panels.counted = now;
  if (now - v.panels.counted < kWindow) return;
  const double seconds = static_cast<double>(now - v.panels.counted) / 1e9;
  v.panels.fps = v.panels.frames / seconds;
  v.panels.ms = 1000.0 * seconds / v.panels.frames;
  v.panels.frames = 0;
  v.panels.counted = now;
}

// Starts loading `path` in place of the scene; the window goes on meanwhile (TakeLoad).
void Reload(Viewer& v, const std::string& path, bool immediate, int64_t) {
  const PaceClock steady = SteadyClock();
  v.load_began = steady.now(steady.self);
  StartReload(v.shown, v.loads, path, immediate);
}

// Once a frame: a load that ended replaces the scene, or is refused and keeps the scene, which is
// told in the status panel.
void TakeLoad(Viewer& v, bool immediate, int64_t now) {
  if (v.loads.running == nullptr || !v.loads.running->done.load(std::memory_order_acquire)) return;
  // The pick's lattice ids stay readable: the old scene is freed only once the new one replaces it.
  PickHit kept = v.picked;
  std::vector<int32_t> ids;
  for (const Lattice* lat : v.picked.path) ids.push_back(lat->id);
  const std::string was = v.shown.scene.path;
  std::string why;
  const Reloaded got = TakeReload(v.shown, v.loads, immediate, why);
  if (got == Reloaded::kNone) return;
  // The scene let go (the old one, or a new one refused) leaves its memory to the process else.
  GiveBackFreeMemory();
  if (got == Reloaded::kShown) {
    v.panels.note.clear();
    // The old path's lattices are gone with the old scene: it is found again by its ids.
    v.picked = PickHit{};
    const std::string& path = v.shown.scene.path;
    if (path == was && !ids.empty()) v.picked = KeepPick(ids, kept, v.shown.scene.map.root);
    ReleaseLook(v.controls.look);
    const PaceClock steady = SteadyClock();
    v.panels.loaded = static_cast<double>(steady.now(steady.self) - v.load_began) / 1e9;
    Notify(v.controls, LoadNotice(v.controls, Basename(path), v.panels.loaded, true), now);
    return;
  }
  Say("mapview: %s", why.c_str());
  v.panels.note = "not loaded: " + why;
  v.panels.status = true;
  DropTold(v.controls);
  Notify(v.controls, "not loaded: " + why, now);
}

// Opens the first file of a drop on the window, as a reload of a new path.
void TakeDrop(Viewer& v, const MSG& msg, bool immediate, int64_t now) {
  HDROP drop = reinterpret_cast<HDROP>(msg.wParam);
  std::string path;
  if (DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0) > 0) {
    path.resize(DragQueryFileA(drop, 0, nullptr, 0) + 1);
    path.resize(DragQueryFileA(drop, 0, path.data(), static_cast<UINT>(path.size())));
  }
  DragFinish(drop);
  if (path.empty()) return;
  // A name with a zero byte in it (a URI's %00) is no file's: cut there it would be another's.
  if (path.find('\0') != std::string::npos) {
    std::string named;
    for (char c : path) named += c == '\0' ? std::string("%00") : std::string(1, c);
    const std::string why = "a dropped name with a zero byte (%00) in it names no file";
    Say("mapview: %s: %s", named.c_str(), why.c_str());
    v.panels.note = "not loaded: " + named + ": " + why;
    v.panels.status = true;
    return;
  }
  Reload(v, path, immediate, now);
}

// Why framing the scene from the camera's angles would not show it, empty when it would; with
// `framed`, the camera that frames it.
std::string FramingFails(const Viewer& v, const TransRot& from, int width, int height,
                         TransRot* framed = nullptr) {
  const Scene& scene = v.shown.scene;
  TransRot t = from;
  const char* why = nullptr;
  if (!FrameScene(scene.map.root, width, height, t, &scene.mesh, &why)) return why;
  if (!SceneInView(scene.map.root, t, width, height, &scene.mesh))
    return why != nullptr ? std::string(why) + ", and nothing is in its middle"
                          : "nothing of it is in view even when framed";
  if (framed != nullptr) *framed = t;
  return "";
}

// C: frames the scene, or says why it cannot and leaves the camera where it is.
void FrameKey(Viewer& v, int width, int height) {
  const Scene& scene = v.shown.scene;
  if (scene.map.root == nullptr || scene.count.drawn == 0) return;
  // From the start angles, a scene they show edge-on is framed from three-quarter above.
  TransRot from = v.trot;
  if (from.rx == 0 && from.ry == 0 && from.rz == 0 &&
      ShowsEdgeOn(SceneBounds(scene.map.root, &scene.mesh), from))
    SetViewAngles(ViewName::kThreeQuarter, from);
  const std::string why = FramingFails(v, from, width, height, &v.trot);
  if (why.empty()) return;
  Say("mapview: %s: cannot frame it: %s", scene.path.c_str(), why.c_str());
  v.panels.note = "cannot frame it: " + why;
}

// What the keys and clicks of this frame asked for, before it is drawn.
void Act(Viewer& v, uint32_t actions, bool immediate, int width, int height, int64_t now) {
  if (actions & kActHelp) v.panels.help = !v.panels.help;
  if (actions & kActStatus) v.panels.status = !v.panels.status;
  if (actions & kActHome) v.trot = kStartCamera;
  if (actions & kActFrame) FrameKey(v, width, height);
  const ControlScene seen{v.shown.scene.map.root, &v.picked, width, height, &v.shown.scene.mesh,
                          OrthoHalf(v.controls, v.trot)};
  ActControls(v.controls, actions, v.input.opposite, seen, v.trot, now);
  if (actions & kActReload) Reload(v, v.shown.scene.path, immediate, now);
  if (actions & kActPick)
    v.picked = PickAt(v.shown.scene.map.root, v.trot, v.input.pickx, v.input.picky, width, height,
                      &v.shown.scene.mesh, OrthoHalf(v.controls, v.trot));
  if (actions & kActPose) {
    std::fputs(StatusText(v).c_str(), stdout);
    std::fflush(stdout);
  }
}

// Writes the scene in the back buffer, before the tint and the panels go over it, as
// mapview-YYYYMMDD-HHMMSS.png in the working directory; where that name is taken, even by a file
// that appears while the picture is written, a counter follows the time, so none is written over.
// Says the path on standard output, or why it failed.
void Screenshot(Viewer& v, int width, int height) {
  if (width < 1 || height < 1) return;
  const RgbImage picture = ReadFrame(width, height);
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "mapview-%Y%m%d-%H%M%S", std::localtime(&now));
  auto named = [&](int k) {
    std::string text = stamp;
    if (k > 1) text += '-' + std::to_string(k);
    return text + ".png";
  };
  // The name it is for is the first free one now, so that a failure names that one and not an
  // earlier picture; a file that appears there meanwhile still moves it on.
  int n = 1;
  std::error_code ec;
  while (n < kMaxShotsASecond &&
         std::filesystem::exists(std::filesystem::symlink_status(named(n), ec)))
    n++;
  std::string name = named(n);
  std::string error;
  OutputFile out;
  bool written = false;
  if (!BeginOutput(out, name, error)) {
    error = "cannot create the file: " + error;
  } else if (WritePng(out.file, picture, error)) {
    for (;; n++) {
      name = named(n);
      bool taken = false;
      written = FinishOutputAs(out, name, taken, error);
      if (!taken || n == kMaxShotsASecond) break;
    }
    if (!written) error = "cannot write the picture: " + error;
  }
  if (!written) {
    Say("mapview: %s: %s", name.c_str(), error.c_str());
    v.panels.note = "no screenshot: " + name + ": " + error;
    Tell(v.controls, v.panels.note);
    return;
  }
  std::printf("%s\n", name.c_str());
  std::fflush(stdout);
  v.panels.note = "screenshot: " + name;
  Tell(v.controls, v.panels.note);
}

void DrawWindowFrame(Viewer& v, HDC hDC, int width, int height, bool shot, int64_t now) {
  // The orthographic view follows the camera's distance to what it looks at, so that moving
  // closer still brings the scene closer.
  if (v.controls.orthographic) {
    OrthoScene(width, height, OrthoHalf(v.controls, v.trot));
  } else if (v.controls.was_orthographic) {
    ResizeScene(width, height);
  }
  v.controls.was_orthographic = v.controls.orthographic;
  RenderTarget(v.shown.target, v.shown.scene.map, v.trot, &v.render);
  if (!v.controls.look.refused.empty()) {
    Tell(v.controls, "anti-aliasing: " + v.controls.look.refused);
    v.controls.look.samples = 0;
    v.controls.look.refused.clear();
  }
  if (shot) Screenshot(v, width, height);
  DrawTint(v.trot, v.picked);
  const int margin = 10 * TextScale(width);
  if (v.panels.help) {
    // The mode the keys act in heads the list.
    const std::string keys = ControlsStatus(v.controls) + "\n" + KeyHelp();
    const std::string help = WrapText(keys, width - 2 * margin - 12, PanelScale(keys, width, height));
    DrawPanel(help, margin, margin, width, height);
  }
  const std::string& notice = NoticeAt(v.controls, now);
  int bottom = height - margin;
  if (v.panels.status) {
    // Wrapped to a width of its own and cut to a number of lines, the panel keeps its size.
    const int box = std::min(width - 2 * margin, 360 * TextScale(width));
    const std::string text =
        FixLines(WrapText(StatusText(v), box - 12, TextScale(width)), kStatusLines);
    bottom -= PanelHeight(text, width, height);
    DrawPanel(text, margin, bottom, width, height, box);
    bottom -= margin / 2;
  }
  if (!notice.empty()) {
    const std::string line = WrapText(notice, width - 2 * margin - 12, TextScale(width));
    DrawPanel(line, margin, bottom - PanelHeight(line, width, height), width, height);
  }
  SwapBuffers(hDC);
}

// Opens the window, its device context and OpenGL context, and sets the first projection from
// the client area: the 640 × 480 asked for is the outer size, and a projection for it would crop
// and shift the picture until the first resize. False when any of them cannot be had.
bool OpenWindow(HINSTANCE hInstance, HWND& hWnd, HDC& hDC) {
  if (!CreateMainWindow(&hWnd, hInstance, 640, 480)) return false;
  hDC = GetDC(hWnd);
  if (hDC == nullptr || !SetupPixelFormat(hDC)) return false;
  HGLRC hRC = wglCreateContext(hDC);
  if (hRC == nullptr || !wglMakeCurrent(hDC, hRC)) return false;
  RECT client{0, 0, 640, 480};
  GetClientRect(hWnd, &client);
  SetupScene(client.right - client.left, client.bottom - client.top);
  DragAcceptFiles(hWnd, TRUE);
  PhaseDone("mapview", "context");
  return true;
}

// The main loop, until WM_QUIT or Escape: every waiting message, then the camera's step for the
// refresh periods the last frame took, then the frame. Returns the last message's wParam.
int RunLoop(Viewer& v, HWND hWnd, HDC hDC, bool immediate, const std::string& loaded) {
  bool first = true;
  FrameClock clock;
  if (const char* fake = std::getenv("MAPVIEW_FRAME_MS"))
    clock.fake = static_cast<int64_t>(std::atoi(fake)) * 1000000;
  const int hz = GetDeviceCaps(hDC, VREFRESH);
  const int64_t period = RefreshPeriod(hz > 1 ? hz : 0);
  int64_t last = Now(clock);
  // A clean load leaves the first frame as it is; what a load said is shown from it on.
  if (!loaded.empty()) Notify(v.controls, loaded, last);
  FileWatch watch;
  RECT client{0, 0, 640, 480};

  MSG msg{};
  bool done = false;
  while (!done) {
    // Every waiting message is taken before the frame, so that none waits behind slow frames;
    // Escape's key-down is the last one taken, so that its code is the exit code.
    bool quit = false;
    while (PeekMessageA(&msg, hWnd, 0, 0, PM_REMOVE) != FALSE) {
      if (msg.message == WM_QUIT) {
        quit = true;
        break;
      }
      if (msg.message == WM_DROPFILES) {
        TakeDrop(v, msg, immediate, last);
        continue;
      }
      const bool escape = TakeInput(v.input, msg);
      const UINT m = msg.message;
      if (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN) SetCapture(hWnd);
      if (m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP) ReleaseCapture();
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      if (escape) break;
    }
    if (quit) break;
    if (v.input.key[VK_ESCAPE]) done = true;

    const int64_t now = Now(clock);
    const int periods = PeriodsPassed(now - last, period);
    last = now;
    GetClientRect(hWnd, &client);
    const int width = client.right - client.left, height = client.bottom - client.top;
    const ControlScene seen{v.shown.scene.map.root, &v.picked, width, height, &v.shown.scene.mesh,
                            OrthoHalf(v.controls, v.trot)};
    const CameraMode mode = ModeFor(v.controls, v.input, seen, v.trot);
    ApplyInput(v.input, v.trot, periods, width, &mode);
    const uint32_t actions = v.input.actions;
    v.input.actions = 0;
    Act(v, actions, immediate, width, height, now);
    for (uint32_t again; (again = TakeAgain(v.input, kActRepeatable)) != 0;)
      Act(v, again, immediate, width, height, now);
    if (FileSettled(watch, v.shown, now)) Reload(v, v.shown.scene.path, immediate, now);
    TakeLoad(v, immediate, now);
    CountFrame(v, now);
    v.render.phases = first ? "mapview" : nullptr;
    DrawWindowFrame(v, hDC, width, height, (actions & kActShot) != 0, now);
    v.render.phases = nullptr;
    FirstFrameDone();
    if (first) PhaseDone("mapview", "first frame");
    // The first frame of a scene made only the buffers of what it shows: once it is on screen the
    // rest are made, so that turning meets them ready.
    UploadRestOf(v.shown.target);
    if (first) PhaseDone("mapview", "all buffers");
    first = false;
  }

  return static_cast<int>(msg.wParam);
}

int Run(Viewer& v, HINSTANCE hInstance, char* lpCmdLine) {
  std::memset(&v.input, 0, sizeof v.input);
  v.trot = kStartCamera;

  char asked[4096];
  if (lpCmdLine != nullptr) RemoveQuotes(lpCmdLine);
  // A tail of quotes alone names no file either.
  if (lpCmdLine == nullptr || *lpCmdLine == '\0') {
    if (!AskForMap(asked, sizeof asked)) return Usage(), 2;
    lpCmdLine = asked;
  }
  const char* path = lpCmdLine;
  if (const char* text = FlagText(path)) return ShowText(text) ? 0 : 1;

  const char* immediate_env = std::getenv("MAPVIEW_IMMEDIATE");
  const bool immediate = immediate_env != nullptr && std::strcmp(immediate_env, "1") == 0;
  SetSayListener(Listen, &v);
  const PaceClock steady = SteadyClock();
  const int64_t began = steady.now(steady.self);
  if (int code = OpenViewerScene(v.shown, path, immediate)) return code;
  const double took = static_cast<double>(steady.now(steady.self) - began) / 1e9;
  v.panels.loaded = took;
  const std::string loaded = LoadNotice(v.controls, Basename(path), took, false);
  v.render.report = RenderReport;
  v.render.look = &v.controls.look;
  // What was said so far is seen before the window opens, not only once it is closed.
  ShowSaid();

  std::string tight;
  if (!GuardFirstFrame("mapview", path, tight, kWindowPixels)) {
    Say("mapview: %s", tight.c_str());
    return 1;
  }
  HWND hWnd = nullptr;
  HDC hDC = nullptr;
  if (!OpenWindow(hInstance, hWnd, hDC)) return SetupFailed(hWnd, hInstance);
  RECT client{0, 0, 640, 480};
  GetClientRect(hWnd, &client);

  const char* no_cull = std::getenv("MAPVIEW_NO_CULL");
  v.render.culling = !(no_cull != nullptr && std::strcmp(no_cull, "1") == 0);
  const char* no_occlusion = std::getenv("MAPVIEW_NO_OCCLUSION");
  v.render.occlusion = !(no_occlusion != nullptr && std::strcmp(no_occlusion, "1") == 0);
  PrepareViewerScene(v.shown, immediate);
  PhaseDone("mapview", "upload");
  const Scene& scene = v.shown.scene;
  if (scene.map.root != nullptr && scene.count.drawn > 0 &&
      !SceneInView(scene.map.root, v.trot, client.right - client.left, client.bottom - client.top,
                   &scene.mesh)) {
    const std::string why = FramingFails(v, v.trot, client.right - client.left,
                                         client.bottom - client.top);
    v.panels.note = why.empty()
                      ? "nothing of the map is in view from the start camera: press C to frame it"
                      : "nothing of the map is in view from the start camera, and C cannot frame "
                        "it: " + why;
    Say("mapview: %s: %s", scene.path.c_str(), v.panels.note.c_str());
    ShowSaid();
  }
  const int code = RunLoop(v, hWnd, hDC, immediate, loaded);
  // A load still under way is stopped; one that does not end at once (deep in a file) is not
  // waited for: the process ends around it, as the normal exit would tear its files down.
  const bool stopped = StopReloads(v.loads, 50);
  ReleaseLook(v.controls.look);
  ShutDown(v, hWnd, hDC, hInstance);
  if (!stopped) {
    ShowSaid();
    EndProcessNow(code);
  }
  return code;
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, char* lpCmdLine, int) {
  // Each line ends in LF as on Linux, in a console and in a redirected file alike: the words on
  // standard error, and the status and screenshot paths on standard output that scripts read.
  WriteBinary(stdout);
  // Before any thread starts: under an address-space limit every thread then shares one heap.
  FitHeapToMemoryLimit();
  WriteBinary(stderr);
  Viewer viewer;
  int code = Run(viewer, hInstance, lpCmdLine);
  // The last scene's buffers went with the context; its meshes and map go here, once nothing can
  // tell the controls any more.
  SetSayListener(nullptr, nullptr);
  ReleaseScene(viewer.shown.scene);
  ShowSaid();
  return code;
}
