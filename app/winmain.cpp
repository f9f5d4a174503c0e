// The viewer's start-up, main loop and shut-down.
#include <GL/gl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/camera.h"
#include "app/viewer.h"
#include "app/window.h"
#include "geom/budget.h"
#include "sys/files.h"
#include "map/loader.h"
#include "sys/machine.h"
#include "render/projection.h"
#include "render/render.h"
#include "render/retained.h"
#include "sys/guard.h"

namespace {

// Owned by the entry point for the whole run. Static storage keeps the map and its meshes
// reachable until the process ends, which is when they are released.
MapData map;
uint8_t key[256];
TransRot trot;
RetainedScene retained;  // its buffers, unless immediate mode is asked for or the only choice

#ifdef _WIN32
// Started from Explorer, or with a map dropped on it, the viewer has no console and its standard
// output and error lead nowhere; a console or a redirection gives each a handle of a known type.
bool LeadsSomewhere(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Lines said while standard error leads nowhere, shown together in one message box by ShowSaid.
constexpr int kBoxLines = 12;
std::string said;
int nsaid = 0;
#endif

// One line for the person at the keyboard: on standard error, or where standard error reaches no
// one, kept for the message box of ShowSaid.
void Say(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
#ifdef _WIN32
  if (!LeadsSomewhere(STD_ERROR_HANDLE)) {
    if (nsaid++ < kBoxLines) said += std::string(line) + "\n";
    return;
  }
#endif
  std::fprintf(stderr, "%s\n", line);
}

// Shows the lines kept by Say in one message box and forgets them; nothing where none are kept.
void ShowSaid() {
#ifdef _WIN32
  if (nsaid == 0) return;
  if (nsaid > kBoxLines) said += "(and " + std::to_string(nsaid - kBoxLines) + " more)";
  MessageBoxA(nullptr, said.c_str(), "mapview", MB_OK | MB_ICONERROR);
  said.clear();
  nsaid = 0;
#endif
}

void Usage() { Say("usage: mapview PATH"); }

void RenderReport(const char* message) {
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
void ShutDown(HWND hWnd, HDC hDC, HINSTANCE hInstance) {
  ReleaseRetained(retained);
  wglMakeCurrent(nullptr, nullptr);
  ReleaseDC(hWnd, hDC);
  DestroyWindow(hWnd);
  UnregisterClassA("MainWindowClass", hInstance);
}

int Run(HINSTANCE hInstance, char* lpCmdLine) {
  std::memset(key, 0, sizeof key);
  trot = TransRot{};
  trot.z = 50;

  if (lpCmdLine == nullptr || *lpCmdLine == '\0') return Usage(), 2;
  RemoveQuotes(lpCmdLine);
  // A tail of quotes alone names no file either.
  if (*lpCmdLine == '\0') return Usage(), 2;
  const char* path = lpCmdLine;
  if (const char* text = FlagText(path)) {
#ifdef _WIN32
    if (!LeadsSomewhere(STD_OUTPUT_HANDLE))
      return MessageBoxA(nullptr, text, "mapview", MB_OK | MB_ICONINFORMATION) != 0 ? 0 : 1;
#endif
    return std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
  }

  // The open test never waits on a FIFO or a device and takes nothing but a regular file.
  int64_t size = 0;
  FileId id;
  std::string error;
  std::FILE* file = OpenMapFile(path, size, id, error);
  if (file == nullptr) {
    Say("mapview: %s: %s", path, error.c_str());
    return 1;
  }
  std::fclose(file);

  LoadReport report;
  LoadMap(path, map, report, "LoadMap.log");
  PhaseDone("mapview", "load");
  if (!report.opened) {
    Say("mapview: %s: %s", path, report.error.c_str());
    return 1;
  }
  // A file that is not a map gets its one line and nothing else.
  if (report.notmap) {
    Say("mapview: %s: %s", path, report.problems.front().c_str());
    return 1;
  }
  if (!report.logerror.empty()) Say("mapview: %s", report.logerror.c_str());
  for (const std::string& problem : report.problems)
    Say("mapview: %s: %s", path, problem.c_str());
  if (report.damaged && map.root == nullptr) return 1;
  // A sound map may name no lattice as its root: the window shows the cleared background.
  if (map.root == nullptr)
    Say("mapview: %s: the root id %d names no lattice: nothing to show", path, map.hdr.word[8]);
  // Settled before meshing: sharing lets a small file draw for hours; a mesh can outgrow memory.
  const SceneCount count = CountScene(map.root, kDrawLevels);
  PhaseDone("mapview", CountPhase(count).c_str());
  std::string refused = SceneRefusal(count);
  if (!refused.empty()) refused = "cannot draw it: " + refused;
  if (!refused.empty() || !MeshScene(map.root, count, BufferBytes(count), refused)) {
    Say("mapview: %s: %s", path, refused.c_str());
    return 1;
  }
  PhaseDone("mapview", "mesh");
  SetRenderReport(RenderReport);
  // What was said so far is seen before the window opens, not only once it is closed.
  ShowSaid();

  HWND hWnd = nullptr;
  if (!CreateMainWindow(&hWnd, hInstance, 640, 480)) return SetupFailed(hWnd, hInstance);
  HDC hDC = GetDC(hWnd);
  if (hDC == nullptr) return SetupFailed(hWnd, hInstance);
  if (!SetupPixelFormat(hDC)) return SetupFailed(hWnd, hInstance);
  HGLRC hRC = wglCreateContext(hDC);
  if (hRC == nullptr || !wglMakeCurrent(hDC, hRC)) return SetupFailed(hWnd, hInstance);
  // The first projection is that of the client area: the 640 × 480 asked for is the outer size,
  // and a projection for it would crop and shift the picture until the first resize.
  RECT client{0, 0, 640, 480};
  GetClientRect(hWnd, &client);
  ResizeScene(client.right - client.left, client.bottom - client.top);
  glEnable(GL_DEPTH_TEST);
  PhaseDone("mapview", "context");

  const char* no_cull = std::getenv("MAPVIEW_NO_CULL");
  SetCulling(!(no_cull != nullptr && std::strcmp(no_cull, "1") == 0));
  const char* immediate = std::getenv("MAPVIEW_IMMEDIATE");
  const bool buffers = !(immediate != nullptr && std::strcmp(immediate, "1") == 0) &&
                       PrepareRetained(retained, map);
  PhaseDone("mapview", "upload");
  bool first = true;

  MSG msg{};
  bool done = false;
  while (!done) {
    bool took = PeekMessageA(&msg, hWnd, 0, 0, PM_REMOVE) != FALSE;
    if (took) {
      if (msg.message == WM_QUIT) break;
      // The keyboard sends no code above 255; anything else would fall outside the table.
      if (msg.message == WM_KEYDOWN && msg.wParam < 256) key[msg.wParam] = 1;
      if (msg.message == WM_KEYUP && msg.wParam < 256) key[msg.wParam] = 0;
    }
    if (key[VK_ESCAPE]) done = true;
    CameraStep(trot, key);
    if (buffers) DrawRetained(hDC, retained, map, trot);
    else DrawScene(hDC, map, trot);
    if (first) PhaseDone("mapview", "first frame");
    first = false;
    if (took) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  ShutDown(hWnd, hDC, hInstance);
  return static_cast<int>(msg.wParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, char* lpCmdLine, int) {
  // Each line ends in LF as on Linux, in a console and in a redirected file alike.
  WriteBinary(stderr);
  int code = Run(hInstance, lpCmdLine);
  ShowSaid();
  return code;
}
