// The main window, its window procedure and its pixel format.
#include "app/window.h"

#include "render/projection.h"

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
  windowClass.hbrBackground = nullptr;
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = "MainWindowClass";
  windowClass.hIconSm = LoadIconA(nullptr, IDI_WINLOGO);
  if (RegisterClassExA(&windowClass) == 0) return false;

  *hWnd = CreateWindowExA(0, "MainWindowClass", "Map Viewer by Zandor",
                          WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                          width, height, nullptr, nullptr, hInstance, nullptr);
  if (*hWnd == nullptr) return false;
  ShowWindow(*hWnd, SW_SHOW);
  UpdateWindow(*hWnd);
  return true;
}

bool SetupPixelFormat(HDC hDC) {
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof(PIXELFORMATDESCRIPTOR);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cDepthBits = 16;
  pfd.iLayerType = PFD_MAIN_PLANE;
  int format = ChoosePixelFormat(hDC, &pfd);
  if (format == 0) return false;
  return SetPixelFormat(hDC, format, &pfd) == TRUE;
}

LRESULT CALLBACK WndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return 0;
    case WM_SIZE:
      ResizeScene(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hWnd, message, wParam, lParam);
  }
}
