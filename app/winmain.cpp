// The viewer's start-up, main loop and shut-down.
#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/camera.h"
#include "app/viewer.h"
#include "app/window.h"
#include "geom/budget.h"
#include "map/files.h"
#include "map/loader.h"
#include "render/projection.h"
#include "render/render.h"

namespace {

// Owned by the entry point for the whole run. Static storage keeps the map and its meshes
// reachable until the process ends, which is when they are released.
MapData map;
uint8_t key[256];
TransRot trot;

void Usage() { std::fputs("usage: mapview PATH\n", stderr); }

void RenderReport(const char* message) { std::fprintf(stderr, "mapview: %s\n", message); }

int SetupFailed(HWND hWnd, HINSTANCE hInstance) {
  std::fprintf(stderr, "mapview: %s\n", *PlatformError() ? PlatformError() : "no window");
  wglMakeCurrent(nullptr, nullptr);
  if (hWnd != nullptr) DestroyWindow(hWnd);
  UnregisterClassA("MainWindowClass", hInstance);
  return 1;
}

// Unbinds the context and gives back the device context, the window and its class, in that order.
void ShutDown(HWND hWnd, HDC hDC, HINSTANCE hInstance) {
  wglMakeCurrent(nullptr, nullptr);
  ReleaseDC(hWnd, hDC);
  DestroyWindow(hWnd);
  UnregisterClassA("MainWindowClass", hInstance);
}

}  // namespace

int WinMain(HINSTANCE hInstance, HINSTANCE, char* lpCmdLine, int) {
  std::memset(key, 0, sizeof key);
  trot = TransRot{};
  trot.z = 50;

  if (lpCmdLine == nullptr || *lpCmdLine == '\0') return Usage(), 2;
  RemoveQuotes(lpCmdLine);
  // A tail of quotes alone names no file either.
  if (*lpCmdLine == '\0') return Usage(), 2;
  const char* path = lpCmdLine;
  if (const char* text = FlagText(path))
    return std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;

  // The open test never waits on a FIFO or a device and takes nothing but a regular file.
  int64_t size = 0;
  FileId id;
  std::string error;
  std::FILE* file = OpenMapFile(path, size, id, error);
  if (file == nullptr) {
    std::fprintf(stderr, "mapview: %s: %s\n", path, error.c_str());
    return 1;
  }
  std::fclose(file);

  LoadReport report;
  LoadMap(path, map, report, "LoadMap.log");
  if (!report.opened) {
    std::fprintf(stderr, "mapview: %s: %s\n", path, report.error.c_str());
    return 1;
  }
  if (!report.logerror.empty()) std::fprintf(stderr, "mapview: %s\n", report.logerror.c_str());
  for (const std::string& problem : report.problems)
    std::fprintf(stderr, "mapview: %s: %s\n", path, problem.c_str());
  if (report.damaged && map.root == nullptr) return 1;
  // A sound map may name no lattice as its root: the window shows the cleared background.
  if (map.root == nullptr)
    std::fprintf(stderr, "mapview: %s: the root id %d names no lattice: nothing to show\n", path,
                 map.hdr.word[8]);
  // Settled before meshing: sharing lets a small file draw for hours; a mesh can outgrow memory.
  const SceneCount count = CountScene(map.root, kDrawLevels);
  std::string refused = SceneRefusal(count);
  if (!refused.empty()) refused = "cannot draw it: " + refused;
  if (!refused.empty() || !MeshScene(map.root, count, refused)) {
    std::fprintf(stderr, "mapview: %s: %s\n", path, refused.c_str());
    return 1;
  }
  SetRenderReport(RenderReport);

  HWND hWnd = nullptr;
  if (!CreateMainWindow(&hWnd, hInstance, 640, 480)) return SetupFailed(hWnd, hInstance);
  HDC hDC = GetDC(hWnd);
  if (hDC == nullptr) return SetupFailed(hWnd, hInstance);
  if (!SetupPixelFormat(hDC)) return SetupFailed(hWnd, hInstance);
  HGLRC hRC = wglCreateContext(hDC);
  if (hRC == nullptr || !wglMakeCurrent(hDC, hRC)) return SetupFailed(hWnd, hInstance);
  ResizeScene(640, 480);
  glEnable(GL_DEPTH_TEST);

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
    DrawScene(hDC, map, trot);
    if (took) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  ShutDown(hWnd, hDC, hInstance);
  return static_cast<int>(msg.wParam);
}
