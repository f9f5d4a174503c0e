// The main window, its window procedure and its pixel format.
#include "app/window.h"

#include "platform/pixel_format.h"
#include "render/projection.h"

// Creates the main window and handles its messages. The class must be registered first, since the
// window is created by class name, and WndProc already receives messages during that creation,
// before *hWnd is set.
bool CreateMainWindow(HWND* hWnd, HINSTANCE hInstance, int width, int height) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(WNDCLASSEXA);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WndProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = hInstance;
  windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // With no background brush, Windows does not erase the client area before a repaint, which would
  // flicker over the OpenGL picture.
  windowClass.hbrBackground = nullptr;
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = "MainWindowClass";
  windowClass.hIconSm = LoadIconA(nullptr, IDI_WINLOGO);
  // *hWnd is still untouched here, so the caller must have set it to null beforehand.
  if (RegisterClassExA(&windowClass) == 0) return false;

  *hWnd = CreateWindowExA(0, "MainWindowClass", "Map Viewer by Zandor",
                          WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                          width, height, nullptr, nullptr, hInstance, nullptr);
  if (*hWnd == nullptr) return false;
  ShowWindow(*hWnd, SW_SHOW);
  UpdateWindow(*hWnd);
  return true;
}

bool SetupPixelFormat(HDC hDC) { return SetViewerPixelFormat(hDC); }

LRESULT CALLBACK WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return 0;
    case WM_SIZE:
      ResizeScene(LOWORD(lParam), HIWORD(lParam));
      return 0;
    // Skipping the default handling keeps the window alive: it would destroy the window at once,
    // while the main loop's shut-down still needs it.
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hWnd, message, wParam, lParam);
  }
}
