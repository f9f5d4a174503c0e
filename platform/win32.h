// The Win32-style operations the viewer calls, with the platform's names. On Windows they are the
// real API from <windows.h>; elsewhere our own small layer declares the subset the viewer needs,
// with only the meaning the viewer gives it, implemented over GLFW for windows and EGL for
// offscreen rendering. Nothing outside platform/ sees GLFW or EGL.
#pragma once

#ifdef _WIN32

#include "sys/windows_api.h"
#include <windowsx.h>  // GET_X_LPARAM, GET_Y_LPARAM
#include <shellapi.h>  // DragAcceptFiles, DragQueryFileA, DragFinish
#include <commdlg.h>   // GetOpenFileNameA

// The last failure of a window or context operation as a plain sentence (the system's own text for
// GetLastError); empty when the system gives none.
const char* PlatformError();

// The system's SwapBuffers, then for a window's device context the frame pacing: its first swap
// asks the driver for a swap interval of 1 (wglSwapIntervalEXT); where the driver has none, each
// swap waits out the rest of the display's refresh period on a steady clock (not with
// MAPVIEW_NO_PACING=1). On an offscreen device context it finishes the frame (glFinish) instead.
// Every SwapBuffers of the program is this one.
BOOL PacedSwapBuffers(HDC hdc);
#define SwapBuffers(hdc) PacedSwapBuffers(hdc)

#else

#include <cstdint>

// Calling conventions: meaningful for 32-bit Windows only.
#define CALLBACK
#define WINAPI

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef const char* LPCSTR;
typedef WORD ATOM;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct PlatformWindow;
struct PlatformDC;
struct PlatformGLContext;
struct PlatformInstance;
struct PlatformIcon;
struct PlatformCursor;
struct PlatformBrush;
struct PlatformMenu;

typedef PlatformWindow* HWND;
typedef PlatformDC* HDC;  // a window's or an offscreen target's device context
typedef PlatformGLContext* HGLRC;
typedef PlatformInstance* HINSTANCE;
typedef PlatformIcon* HICON;
typedef PlatformCursor* HCURSOR;
typedef PlatformBrush* HBRUSH;
typedef PlatformMenu* HMENU;
struct PlatformDrop;
typedef PlatformDrop* HDROP;  // the files of one WM_DROPFILES
typedef void* LPVOID;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
  int32_t x;
  int32_t y;
};

struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};

struct PIXELFORMATDESCRIPTOR {
  WORD nSize;
  WORD nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits;
  BYTE cRedBits;
  BYTE cRedShift;
  BYTE cGreenBits;
  BYTE cGreenShift;
  BYTE cBlueBits;
  BYTE cBlueShift;
  BYTE cAlphaBits;
  BYTE cAlphaShift;
  BYTE cAccumBits;
  BYTE cAccumRedBits;
  BYTE cAccumGreenBits;
  BYTE cAccumBlueBits;
  BYTE cAccumAlphaBits;
  BYTE cDepthBits;
  BYTE cStencilBits;
  BYTE cAuxBuffers;
  BYTE iLayerType;
  BYTE bReserved;
  DWORD dwLayerMask;
  DWORD dwVisibleMask;
  DWORD dwDamageMask;
};

// Messages, with the meaning the viewer gives them.
#define WM_CREATE 0x0001       // sent while CreateWindowExA creates the window
#define WM_DESTROY 0x0002      // sent while DestroyWindow destroys the window
#define WM_SIZE 0x0005         // sent on a size change: client width and height in lParam
#define WM_PAINT 0x000F        // sent by UpdateWindow
#define WM_CLOSE 0x0010        // sent when the user asks to close the window
#define WM_QUIT 0x0012         // posted by PostQuitMessage: its code in wParam
#define WM_KEYDOWN 0x0100      // posted: virtual-key code in wParam
#define WM_KEYUP 0x0101        // posted: virtual-key code in wParam
#define WM_CHAR 0x0102         // posted by TranslateMessage: the character in wParam
#define WM_SYSKEYDOWN 0x0104   // posted instead of WM_KEYDOWN while Alt is held, and for Alt and F10
#define WM_SYSKEYUP 0x0105     // posted instead of WM_KEYUP while Alt is held, and for Alt and F10
#define WM_SYSCHAR 0x0106      // posted by TranslateMessage for a system-key character
#define WM_MOUSEMOVE 0x0200    // posted: the cursor's client position in lParam, MK_ flags in wParam
#define WM_LBUTTONDOWN 0x0201  // posted, for the left, right and middle buttons: as WM_MOUSEMOVE
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MOUSEWHEEL 0x020A   // posted: the signed delta in wParam's high word, screen position in lParam
#define WM_DROPFILES 0x0233    // posted when files are dropped on a window that accepts them: HDROP in wParam

// wParam of WM_SIZE.
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// Virtual-key codes: letters and digits are their capital ASCII codes.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C  // keypad 5 without Num Lock
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12  // Alt
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F10 0x79
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_OEM_1 0xBA       // ;
#define VK_OEM_PLUS 0xBB    // =
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF       // /
#define VK_OEM_3 0xC0       // `
#define VK_OEM_4 0xDB       // [
#define VK_OEM_5 0xDC       // backslash
#define VK_OEM_6 0xDD       // ]
#define VK_OEM_7 0xDE       // '
#define VK_OEM_102 0xE2

#define VK_F5 0x74
#define VK_F12 0x7B

// wParam flags of the mouse messages, and one notch of the wheel.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#define WHEEL_DELTA 120

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002

#define WS_OVERLAPPED 0x00000000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_THICKFRAME 0x00040000u
#define WS_SYSMENU 0x00080000u
#define WS_CAPTION 0x00C00000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_VISIBLE 0x10000000u
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)

#define SW_HIDE 0
#define SW_SHOW 5

#define PFD_DOUBLEBUFFER 0x00000001u
#define PFD_DRAW_TO_WINDOW 0x00000004u
#define PFD_SUPPORT_OPENGL 0x00000020u
#define PFD_TYPE_RGBA 0
#define PFD_MAIN_PLANE 0

// Stock resources, named by number as the platform names them.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_WINLOGO MAKEINTRESOURCEA(32517)
#define IDC_ARROW MAKEINTRESOURCEA(32512)

#define LOWORD(l) (static_cast<WORD>(static_cast<uintptr_t>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<uintptr_t>(l) >> 16) & 0xFFFF))
#define GET_X_LPARAM(l) (static_cast<int>(static_cast<int16_t>(LOWORD(l))))
#define GET_Y_LPARAM(l) (static_cast<int>(static_cast<int16_t>(HIWORD(l))))
#define GET_WHEEL_DELTA_WPARAM(w) (static_cast<int16_t>(HIWORD(w)))
#define MAKELPARAM(lo, hi) \
  (static_cast<LPARAM>((static_cast<uint32_t>(static_cast<WORD>(hi)) << 16) | static_cast<WORD>(lo)))

// The program's own module handle (the platform has one per process). The name is ignored.
HINSTANCE GetModuleHandleA(LPCSTR name);

// Registers a window class: its procedure, style and name (at most 255 bytes) for `hInstance`.
// Brings up the window system on first use. 0 when the record is malformed, the name is taken or
// the window system cannot be reached; PlatformError says which.
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
// Removes a class no window uses any more; after the last one nothing stays queued. FALSE
// when the class is unknown or still in use.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE hInstance);
// A stock icon or cursor when `hInstance` is null (never null then); null for a module's own.
HICON LoadIconA(HINSTANCE hInstance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR name);

// Creates a top-level window of a registered class at (x, y) with an outer size of width ×
// height (frame and caption included where the window manager reports a frame), the title given
// and WM_CLASS set to the class name. Sends WM_CREATE and a first WM_SIZE with the client size to
// the class's procedure before it returns, and shows the window when `style` has WS_VISIBLE.
// The window also carries its OpenGL surface: double-buffered RGBA with 8 bits a colour and a
// 16-bit depth buffer, the one pixel format ChoosePixelFormat offers. Parent, menu and `param`
// must be null. Null on failure, with PlatformError saying why: no window, or no pixel format or
// no rendering context when the display cannot give the window its OpenGL surface.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE hInstance,
                     LPVOID param);
// Sends WM_DESTROY, then destroys the window, its device and rendering contexts and every message
// still queued for it. FALSE for an unknown handle.
BOOL DestroyWindow(HWND hWnd);
// SW_SHOW shows the window, SW_HIDE hides it. Returns whether it was visible before.
BOOL ShowWindow(HWND hWnd, int cmdShow);
// Sends WM_PAINT to the window's procedure at once.
BOOL UpdateWindow(HWND hWnd);
// The default handling: WM_CLOSE destroys the window; everything else does nothing. Returns 0.
LRESULT DefWindowProcA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// Posts WM_QUIT with `exitCode`; PeekMessageA hands it out once no other posted message waits.
void PostQuitMessage(int exitCode);
// Never waits. Pumps the window system's events, delivers the messages sent meanwhile (WM_SIZE,
// WM_CLOSE) to their window procedures, then takes the oldest posted message for `hWnd` (every
// window when null) or the thread's WM_QUIT into `msg`, removing it with PM_REMOVE. FALSE when
// none is waiting. Message-number filters other than 0, 0 are not supported.
BOOL PeekMessageA(MSG* msg, HWND hWnd, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg);
// Posts WM_CHAR (WM_SYSCHAR) for the key-down (system key-down) of a character key. TRUE for
// every key-down and system key-down, FALSE for other messages.
BOOL TranslateMessage(const MSG* msg);
// Hands the message to its window's procedure and returns the result; 0 for none.
LRESULT DispatchMessageA(const MSG* msg);

// The window's client area: left and top 0, right and bottom its width and height in pixels.
// FALSE for an unknown window.
BOOL GetClientRect(HWND hWnd, RECT* rect);

// The window's device context, valid until ReleaseDC or DestroyWindow; null for an unknown window.
HDC GetDC(HWND hWnd);
// Gives the device context back. Returns 1 when it was the window's, else 0.
int ReleaseDC(HWND hWnd, HDC hdc);

// 1, the one format a window offers, when `pfd` asks for an RGBA OpenGL surface on a window
// (double-buffered or not, any colour and depth size); 0 when it asks for something else.
int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* pfd);
// Sets format 1 on the window's device context. FALSE for another index or an offscreen context.
BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR* pfd);
// The rendering context of the window's device context: a compatibility-profile OpenGL context
// in which OpenGL 1.x immediate mode works. Null until a pixel format is set.
HGLRC wglCreateContext(HDC hdc);
// Makes `hglrc` current on the calling thread with `hdc`; with both null, makes none current.
// FALSE when the context does not belong to the device context.
BOOL wglMakeCurrent(HDC hdc, HGLRC hglrc);

// GetDeviceCaps' index for the display's refresh rate in hertz.
#define VREFRESH 116
// The refresh rate of the display (VREFRESH; 0 when unknown); 0 for any other index.
int GetDeviceCaps(HDC hdc, int index);

// The record of GetOpenFileNameA, with the fields the viewer fills.
struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  LPCSTR lpstrFilter;  // pairs of zero-terminated description and pattern, ended by an empty one
  char* lpstrFile;     // the chosen path, zero-terminated, at most nMaxFile bytes
  DWORD nMaxFile;
  LPCSTR lpstrTitle;
  DWORD Flags;
};
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
// The system's dialog for choosing a file to open: zenity's, or else kdialog's, where one is
// installed and a display is there (TRUE with the path in lpstrFile). FALSE when the person cancels
// it, and where there is neither.
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);

// Mouse messages keep coming while a button is held outside the window (the window system's own
// grab does it here); these only say so. SetCapture returns the window that had the capture.
HWND SetCapture(HWND hWnd);
BOOL ReleaseCapture();

// With `accept`, files dropped on the window arrive as WM_DROPFILES; without, they are ignored.
void DragAcceptFiles(HWND hWnd, BOOL accept);
// The number of files in `hDrop` for an index of 0xFFFFFFFF; else copies the path of file `index`
// into `file` (at most `size` bytes, zero-terminated) and returns its length without the zero,
// or the length it needs when `file` is null. 0 for an index past the end.
UINT DragQueryFileA(HDROP hDrop, UINT index, char* file, UINT size);
// Releases what `hDrop` holds; the loop calls it once it has read the paths.
void DragFinish(HDROP hDrop);

// The last failure of the window layer as a plain sentence that says what is missing ("no display:
// ...", "no window: ...", "no pixel format: ...", "no rendering context: ..."); empty before any.
const char* PlatformError();

// Presents the back buffer of a window's device context; on an offscreen context it finishes the
// frame so that its pixels can be read back. FALSE for a null handle.
BOOL SwapBuffers(HDC hdc);

#endif  // _WIN32
