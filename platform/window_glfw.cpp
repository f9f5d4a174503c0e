// The window half of the platform layer over GLFW 3 on X11: classes, windows, the message queue,
// a window's device and rendering contexts. The only file of the project that includes GLFW
// but for drop_x11.cpp, which reads a drop through its X11 handles.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "platform/device_context.h"
#include "platform/drop_x11.h"
#include "platform/icon.h"
#include "platform/pacing.h"
#include "platform/window_keys.h"

struct PlatformInstance {
  int unused;
};
struct PlatformIcon {
  int id;
};
struct PlatformCursor {
  int id;
};

// Lives inside its PlatformWindow, so an HGLRC is just this member's address; wglMakeCurrent
// accepts it only together with the same window's device context.
struct PlatformGLContext {
  PlatformWindow* window;
};

// Allocated by OnDrop and carried as a pointer in WM_DROPFILES' wParam. Whoever takes the message
// releases it with DragFinish; if the message is purged first, Forget does.
struct PlatformDrop {
  std::vector<std::string> paths;
};

// An HWND is a pointer to this. Each window is allocated on its own and never moved, so the
// addresses of dc and context can serve as HDC and HGLRC until DestroyWindow deletes it.
struct PlatformWindow {
  GLFWwindow* glfw;
  WNDPROC proc;
  std::string classname;
  HINSTANCE instance;
  PlatformDC dc;             // owner: the GLFW window
  PlatformGLContext context;
  int format;                // set by SetPixelFormat; 0 before
  Pacer pacer;               // set when its context is made current
  // The cursor as the last motion event put it: button messages carry this, not where the
  // pointer is by the time the events are read.
  double cursorx = 0, cursory = 0;
};

namespace {

struct WindowClass {
  std::string name;
  HINSTANCE instance;
  WNDPROC proc;
  UINT style;
  HICON icon;
};

// Messages wait here in the order they arrived. The queue grows as it must, so that no key
// release or Escape is ever dropped however slow the frames; the loop empties it every frame.
using Queue = std::deque<MSG>;

struct State {
  bool up;                               // glfwInit succeeded
  std::vector<WindowClass> classes;
  std::vector<PlatformWindow*> windows;
  Queue sent;                            // for the window procedures, delivered within PeekMessageA
  Queue posted;                          // handed out by PeekMessageA one at a time
  bool quit;                             // WM_QUIT waits
  int quitcode;
  std::string error;                     // the last failure, for PlatformError
  std::string glfwerror;                 // GLFW's last error description
  int glfwcode;                          // and its code
};

State g;
PlatformInstance theInstance;
PlatformIcon applicationIcon{32512};
PlatformIcon logoIcon{32517};
PlatformCursor arrowCursor{32512};

// Copies the text because GLFW keeps it valid only until the callback returns. A later error
// overwrites an earlier one; the pair stays until GlfwReason reads it.
void OnGlfwError(int code, const char* description) {
  g.glfwcode = code;
  g.glfwerror = description ? description : "";
}

// Compares pointers and never reads through hWnd, so a null handle or one to a destroyed window
// gives null. Functions that get a handle from outside call this before they use it.
PlatformWindow* Live(HWND hWnd) {
  for (PlatformWindow* w : g.windows)
    if (w == hWnd) return w;
  return nullptr;
}

PlatformWindow* WindowOfDC(HDC hdc) {
  for (PlatformWindow* w : g.windows)
    if (&w->dc == hdc) return w;
  return nullptr;
}

// Matches by the text of the name, case included, and by instance. The result points into
// g.classes, so it holds only until a class is added or removed.
const WindowClass* FindClass(LPCSTR name, HINSTANCE instance) {
  if (name == nullptr) return nullptr;
  for (const WindowClass& c : g.classes)
    if (c.name == name && c.instance == instance) return &c;
  return nullptr;
}

void Push(Queue& q, const MSG& msg) { q.push_back(msg); }

// A dropped file list no one will take is released with its message.
void Forget(const MSG& msg) {
  if (msg.message == WM_DROPFILES) delete reinterpret_cast<HDROP>(msg.wParam);
}

// DestroyWindow calls this for both queues. The predicate runs exactly once for each element,
// which matters because Forget frees the drop list as a side effect.
void Purge(Queue& q, HWND hWnd) {
  std::erase_if(q, [hWnd](const MSG& m) {
    if (m.hwnd != hWnd) return false;
    Forget(m);
    return true;
  });
}

// Adds the time in milliseconds on GLFW's timer and the pointer's screen position: the window's
// client origin plus the cursor within it, say 100 + 40 = 140. Without a live window, as for
// WM_QUIT, the position stays 0, 0.
MSG Stamp(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = hWnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  if (g.up) {
    msg.time = static_cast<DWORD>(glfwGetTime() * 1000.0);
    PlatformWindow* w = Live(hWnd);
    if (w != nullptr) {
      double cx = 0, cy = 0;
      int wx = 0, wy = 0;
      glfwGetCursorPos(w->glfw, &cx, &cy);
      glfwGetWindowPos(w->glfw, &wx, &wy);
      msg.pt.x = wx + static_cast<int32_t>(cx);
      msg.pt.y = wy + static_cast<int32_t>(cy);
    }
  }
  return msg;
}

PlatformWindow* FromGlfw(GLFWwindow* window) {
  return static_cast<PlatformWindow*>(glfwGetWindowUserPointer(window));
}

// The callbacks only queue messages; PeekMessageA delivers them.
void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
  PlatformWindow* w = FromGlfw(window);
  MSG msg{};
  if (w == nullptr || !KeyEventMessage(key, scancode, action, mods, msg)) return;
  Push(g.posted, Stamp(w, msg.message, msg.wParam, msg.lParam));
}

// The MK_ flags of the buttons held and of Shift and Control, as the mouse messages carry them.
WPARAM MouseFlags(GLFWwindow* window) {
  // GLFW answers from the state its events last reported and updates it before it calls back, so
  // the flags of a WM_LBUTTONDOWN already include MK_LBUTTON and those of its WM_LBUTTONUP no
  // longer do.
  WPARAM flags = 0;
  if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS) flags |= MK_LBUTTON;
  if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS) flags |= MK_RBUTTON;
  if (glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_MIDDLE) == GLFW_PRESS) flags |= MK_MBUTTON;
  if (glfwGetKey(window, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS ||
      glfwGetKey(window, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS)
    flags |= MK_SHIFT;
  if (glfwGetKey(window, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS ||
      glfwGetKey(window, GLFW_KEY_RIGHT_CONTROL) == GLFW_PRESS)
    flags |= MK_CONTROL;
  return flags;
}

// Rounds down and not towards zero, so that positions left of or above the client area stay
// distinct: -0.5 becomes -1, is stored as 0xFFFF and comes back as -1 through GET_X_LPARAM.
LPARAM CursorParam(const PlatformWindow* w) {
  return MAKELPARAM(static_cast<int>(std::floor(w->cursorx)), static_cast<int>(std::floor(w->cursory)));
}

void OnCursor(GLFWwindow* window, double x, double y) {
  PlatformWindow* w = FromGlfw(window);
  if (w == nullptr) return;
  w->cursorx = x;
  w->cursory = y;
  const LPARAM at = MAKELPARAM(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
  Push(g.posted, Stamp(w, WM_MOUSEMOVE, MouseFlags(window), at));
}

void OnButton(GLFWwindow* window, int button, int action, int) {
  PlatformWindow* w = FromGlfw(window);
  if (w == nullptr) return;
  UINT message = 0;
  const bool down = action == GLFW_PRESS;
  if (button == GLFW_MOUSE_BUTTON_LEFT) message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
  if (button == GLFW_MOUSE_BUTTON_RIGHT) message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
  if (button == GLFW_MOUSE_BUTTON_MIDDLE) message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
  if (message != 0) Push(g.posted, Stamp(w, message, MouseFlags(window), CursorParam(w)));
}

void OnScroll(GLFWwindow* window, double, double dy) {
  PlatformWindow* w = FromGlfw(window);
  if (w == nullptr || dy == 0) return;
  // A dy of 1 gives 120. A dy of -1 gives -120, which as a WORD is 0xFF88 and makes wParam
  // 0xFF880000 when no flags are held; GET_WHEEL_DELTA_WPARAM restores the sign.
  const int delta = static_cast<int>(std::lround(dy * WHEEL_DELTA));
  const WPARAM wParam =
      (static_cast<WPARAM>(static_cast<WORD>(delta)) << 16) | (MouseFlags(window) & 0xFFFF);
  MSG msg = Stamp(w, WM_MOUSEWHEEL, wParam, 0);
  msg.lParam = MAKELPARAM(msg.pt.x, msg.pt.y);  // screen coordinates, as the platform gives them
  Push(g.posted, msg);
}

void OnDrop(GLFWwindow* window, int count, const char** paths) {
  PlatformWindow* w = FromGlfw(window);
  if (w == nullptr || count < 1) return;
  PlatformDrop* drop = new PlatformDrop{std::vector<std::string>(paths, paths + count)};
  KeepZeroBytes(DroppedUriList(window), drop->paths);
  Push(g.posted, Stamp(w, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0));
}

void OnFramebufferSize(GLFWwindow* window, int width, int height) {
  PlatformWindow* w = FromGlfw(window);
  if (w == nullptr) return;
  WPARAM kind = SIZE_RESTORED;
  if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) kind = SIZE_MINIMIZED;
  else if (glfwGetWindowAttrib(window, GLFW_MAXIMIZED)) kind = SIZE_MAXIMIZED;
  Push(g.sent, Stamp(w, WM_SIZE, kind, MAKELPARAM(width, height)));
}

void OnClose(GLFWwindow* window) {
  // The window procedure decides whether the window goes; GLFW's own flag stays clear.
  glfwSetWindowShouldClose(window, GLFW_FALSE);
  PlatformWindow* w = FromGlfw(window);
  // Queued, since the usual answer to WM_CLOSE is DestroyWindow, and GLFW forbids destroying a
  // window from within a callback.
  if (w != nullptr) Push(g.sent, Stamp(w, WM_CLOSE, 0, 0));
}

void DeliverSent() {
  // Loops until the queue is empty, because a procedure may destroy windows, whose Purge removes
  // entries. For the same reason each message is copied and popped before its procedure runs.
  while (!g.sent.empty()) {
    MSG msg = g.sent.front();
    g.sent.pop_front();
    PlatformWindow* w = Live(msg.hwnd);
    if (w != nullptr) w->proc(w, msg.message, msg.wParam, msg.lParam);
  }
}

// CreateWindowExA puts this function in each window's dc, where SwapBuffers finds it. The wait
// comes after the swap, so a finished frame is presented first and only the next one is held back.
void SwapWindow(PlatformDC* dc) {
  GLFWwindow* glfw = static_cast<GLFWwindow*>(dc->owner);
  glfwSwapBuffers(glfw);
  PlatformWindow* w = FromGlfw(glfw);
  if (w != nullptr) PaceFrame(w->pacer, SteadyClock());
}

// Asks the driver to present at the display's rate; where it cannot (no swap control, as under
// Xvfb with a software renderer), the swap waits out the refresh period on the clock instead.
// Needs the window's context current.
void StartPacing(PlatformWindow* w) {
  glfwSwapInterval(1);
  const bool driver_waits = glfwExtensionSupported("GLX_EXT_swap_control") ||
                            glfwExtensionSupported("GLX_MESA_swap_control") ||
                            glfwExtensionSupported("GLX_SGI_swap_control");
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
  // An unknown rate is passed as 0, which RefreshPeriod takes as 60 Hz. The new Pacer starts with
  // due at 0, so the first swap after a context is made current does not wait.
  w->pacer = StartPacer(driver_waits, mode != nullptr ? mode->refreshRate : 0,
                        std::getenv("MAPVIEW_NO_PACING"));
}

// Returns false so that callers can follow it with a comma and their own failure value. The text
// stays until the next failure; success does not clear it.
bool Fail(const std::string& what) {
  g.error = what;
  return false;
}

// Reading the reason also clears it, so that it is not blamed for a later failure; code that needs
// glfwcode must look at it before this call.
std::string GlfwReason() {
  std::string reason = g.glfwerror.empty() ? std::string("no reason given") : g.glfwerror;
  g.glfwerror.clear();
  g.glfwcode = 0;
  return reason;
}

bool BringUp() {
  if (g.up) return true;
  // GLFW allows this before glfwInit, and it has to come first for the reason of a failed start to
  // be recorded.
  glfwSetErrorCallback(OnGlfwError);
  if (glfwInit() != GLFW_TRUE) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return Fail("no display: DISPLAY is not set");
    return Fail("no display: cannot open display " + std::string(display) + " (" + GlfwReason() + ")");
  }
  g.up = true;
  return true;
}

// Once the last window and class are gone, drops whatever is still queued. The connection to the
// window system stays open until the process ends: closing it unloads the OpenGL driver, whose
// leftover allocations would then show up in leak reports without a module to name them by.
void DropQueuedIfIdle() {
  if (g.up && g.classes.empty() && g.windows.empty()) {
    for (const MSG& m : g.posted) Forget(m);
    g.sent.clear();
    g.posted.clear();
    g.quit = false;
  }
}

}  // namespace

// Both sets number letters and digits by their ASCII codes, and both run F1 to F24 and the keypad
// digits without gaps, so an offset suffices: F10 is nine past F1, 0x70 + 9 = 0x79. Keys without
// an entry give 0, which KeyEventMessage drops.
int VirtualKeyFromGlfw(int key) {
  if ((key >= GLFW_KEY_A && key <= GLFW_KEY_Z) || (key >= GLFW_KEY_0 && key <= GLFW_KEY_9)) return key;
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F24) return VK_F1 + (key - GLFW_KEY_F1);
  if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) return VK_NUMPAD0 + (key - GLFW_KEY_KP_0);
  switch (key) {
    case GLFW_KEY_SPACE: return VK_SPACE;
    case GLFW_KEY_APOSTROPHE: return VK_OEM_7;
    case GLFW_KEY_COMMA: return VK_OEM_COMMA;
    case GLFW_KEY_MINUS: return VK_OEM_MINUS;
    case GLFW_KEY_PERIOD: return VK_OEM_PERIOD;
    case GLFW_KEY_SLASH: return VK_OEM_2;
    case GLFW_KEY_SEMICOLON: return VK_OEM_1;
    case GLFW_KEY_EQUAL: return VK_OEM_PLUS;
    case GLFW_KEY_LEFT_BRACKET: return VK_OEM_4;
    case GLFW_KEY_BACKSLASH: return VK_OEM_5;
    case GLFW_KEY_RIGHT_BRACKET: return VK_OEM_6;
    case GLFW_KEY_GRAVE_ACCENT: return VK_OEM_3;
    case GLFW_KEY_WORLD_1: return VK_OEM_102;
    case GLFW_KEY_ESCAPE: return VK_ESCAPE;
    case GLFW_KEY_ENTER: return VK_RETURN;
    case GLFW_KEY_TAB: return VK_TAB;
    case GLFW_KEY_BACKSPACE: return VK_BACK;
    case GLFW_KEY_INSERT: return VK_INSERT;
    case GLFW_KEY_DELETE: return VK_DELETE;
    case GLFW_KEY_RIGHT: return VK_RIGHT;
    case GLFW_KEY_LEFT: return VK_LEFT;
    case GLFW_KEY_DOWN: return VK_DOWN;
    case GLFW_KEY_UP: return VK_UP;
    case GLFW_KEY_PAGE_UP: return VK_PRIOR;
    case GLFW_KEY_PAGE_DOWN: return VK_NEXT;
    case GLFW_KEY_HOME: return VK_HOME;
    case GLFW_KEY_END: return VK_END;
    case GLFW_KEY_CAPS_LOCK: return VK_CAPITAL;
    case GLFW_KEY_SCROLL_LOCK: return VK_SCROLL;
    case GLFW_KEY_NUM_LOCK: return VK_NUMLOCK;
    case GLFW_KEY_PRINT_SCREEN: return VK_SNAPSHOT;
    case GLFW_KEY_PAUSE: return VK_PAUSE;
    case GLFW_KEY_KP_DECIMAL: return VK_DECIMAL;
    case GLFW_KEY_KP_DIVIDE: return VK_DIVIDE;
    case GLFW_KEY_KP_MULTIPLY: return VK_MULTIPLY;
    case GLFW_KEY_KP_SUBTRACT: return VK_SUBTRACT;
    case GLFW_KEY_KP_ADD: return VK_ADD;
    case GLFW_KEY_KP_ENTER: return VK_RETURN;
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT: return VK_SHIFT;
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL: return VK_CONTROL;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT: return VK_MENU;
    case GLFW_KEY_LEFT_SUPER: return VK_LWIN;
    case GLFW_KEY_RIGHT_SUPER: return VK_RWIN;
    case GLFW_KEY_MENU: return VK_APPS;
    default: return 0;
  }
}

BOOL KeyEventMessage(int key, int scancode, int action, int mods, MSG& msg) {
  int vk = VirtualKeyFromGlfw(key);
  if (vk == 0) return FALSE;
  if (action != GLFW_PRESS && action != GLFW_REPEAT && action != GLFW_RELEASE) return FALSE;
  bool release = action == GLFW_RELEASE;
  bool alt = (mods & GLFW_MOD_ALT) != 0;
  // GLFW hands over the modifiers as they were before the event, so Alt's own press would
  // otherwise look like a plain key; the platform makes Alt and F10 system keys either way.
  bool sys = alt || vk == VK_MENU || vk == VK_F10;
  msg.message = release ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
  msg.wParam = static_cast<WPARAM>(vk);
  uint32_t bits = 1u | (static_cast<uint32_t>(scancode & 0xFF) << 16);
  // Bit 24, as Windows sets it for the keys of the cluster between the main block and the keypad:
  // they share their names with the keypad's keys without Num Lock.
  if (key >= GLFW_KEY_INSERT && key <= GLFW_KEY_END) bits |= 1u << 24;
  if (alt) bits |= 1u << 29;
  if (action != GLFW_PRESS) bits |= 1u << 30;
  if (release) bits |= 1u << 31;
  msg.lParam = static_cast<LPARAM>(bits);
  return TRUE;
}

int KeyCharacter(int vk, bool shift) {
  if (vk >= 'A' && vk <= 'Z') return shift ? vk : vk + ('a' - 'A');
  // The string lists the shifted digits of a US keyboard in order from 0: '2' picks index 2, which
  // is '@'.
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : vk;
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_ESCAPE: return 27;
    case VK_BACK: return 8;
    case VK_TAB: return '\t';
    default: return 0;
  }
}

HINSTANCE GetModuleHandleA(LPCSTR) { return &theInstance; }

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
  if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA) ||
      windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
      *windowClass->lpszClassName == '\0' || std::strlen(windowClass->lpszClassName) > 255)
    return Fail("no window: the window class is malformed"), 0;
  if (FindClass(windowClass->lpszClassName, windowClass->hInstance) != nullptr)
    return Fail(std::string("no window: the window class ") + windowClass->lpszClassName + " is already registered"), 0;
  if (!BringUp()) return 0;
  g.classes.push_back({windowClass->lpszClassName, windowClass->hInstance, windowClass->lpfnWndProc,
                       windowClass->style, windowClass->hIcon});
  return static_cast<ATOM>(0xC000 + g.classes.size());
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE hInstance) {
  const WindowClass* c = FindClass(className, hInstance);
  if (c == nullptr) return FALSE;
  for (PlatformWindow* w : g.windows)
    if (w->classname == c->name && w->instance == c->instance) return FALSE;
  g.classes.erase(g.classes.begin() + (c - g.classes.data()));
  DropQueuedIfIdle();
  return TRUE;
}

HICON LoadIconA(HINSTANCE hInstance, LPCSTR name) {
  if (hInstance != nullptr) return nullptr;
  // Stock names are numbers cast to pointers, so they are compared as values and must not be read
  // as text.
  return name == IDI_WINLOGO ? &logoIcon : &applicationIcon;
}

HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR) {
  // GLFW's default cursor is the arrow, so the stock cursor needs nothing more.
  return hInstance == nullptr ? &arrowCursor : nullptr;
}

HWND CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE hInstance,
                     LPVOID param) {
  const WindowClass* c = FindClass(className, hInstance);
  if (c == nullptr) return Fail("no window: its class is not registered"), nullptr;
  if (parent != nullptr || menu != nullptr || param != nullptr)
    return Fail("no window: child windows, menus and creation data are not supported"), nullptr;
  if (width < 1 || height < 1)
    return Fail("no window: its size must be at least 1 × 1"), nullptr;

  glfwDefaultWindowHints();
  // GLFW 3.3 has no position hint: create hidden, move, then show.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, (style & WS_THICKFRAME) ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, (style & WS_CAPTION) ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_RED_BITS, 8);
  glfwWindowHint(GLFW_GREEN_BITS, 8);
  glfwWindowHint(GLFW_BLUE_BITS, 8);
  glfwWindowHint(GLFW_ALPHA_BITS, 0);
  glfwWindowHint(GLFW_DEPTH_BITS, 16);
  // Without this the default 8-bit stencil forces a combined 24-bit depth buffer.
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, c->name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, c->name.c_str());
  GLFWwindow* glfw = glfwCreateWindow(width, height, windowName ? windowName : "", nullptr, nullptr);
  if (glfw == nullptr) {
    // GLFW makes the window, its pixel format and its OpenGL context in one call: its error code
    // says which of them could not be had.
    const char* what = "no window: ";
    if (g.glfwcode == GLFW_FORMAT_UNAVAILABLE) what = "no pixel format: ";
    if (g.glfwcode == GLFW_API_UNAVAILABLE || g.glfwcode == GLFW_VERSION_UNAVAILABLE)
      what = "no rendering context: ";
    return Fail(what + GlfwReason()), nullptr;
  }

  // The size asked for is the outer size: take off whatever frame the window manager reports.
  int left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowFrameSize(glfw, &left, &top, &right, &bottom);
  if ((left | top | right | bottom) != 0 && width > left + right && height > top + bottom)
    glfwSetWindowSize(glfw, width - left - right, height - top - bottom);
  glfwSetWindowPos(glfw, x + left, y + top);

  // Here the stock application icon is the program's own, which docks and task bars show.
  if (c->icon == &applicationIcon) {
    static const int kSides[] = {16, 32, 48, 64};
    std::vector<uint8_t> pixels[std::size(kSides)];
    GLFWimage images[std::size(kSides)];
    for (size_t i = 0; i < std::size(kSides); ++i) {
      pixels[i] = DrawIcon(IconKind::kProgram, kSides[i]);
      images[i] = {kSides[i], kSides[i], pixels[i].data()};
    }
    glfwSetWindowIcon(glfw, static_cast<int>(std::size(kSides)), images);
  }

  PlatformWindow* w = new PlatformWindow{glfw, c->proc, c->name, c->instance, {SwapWindow, glfw},
                                         {nullptr}, 0, Pacer{}};
  w->context.window = w;
  glfwGetCursorPos(glfw, &w->cursorx, &w->cursory);
  g.windows.push_back(w);
  glfwSetWindowUserPointer(glfw, w);
  glfwSetKeyCallback(glfw, OnKey);
  glfwSetFramebufferSizeCallback(glfw, OnFramebufferSize);
  glfwSetWindowCloseCallback(glfw, OnClose);
  glfwSetCursorPosCallback(glfw, OnCursor);
  glfwSetMouseButtonCallback(glfw, OnButton);
  glfwSetScrollCallback(glfw, OnScroll);

  if (w->proc(w, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(w);
    return Fail("no window: its window procedure refused it"), nullptr;
  }
  int cw = 0, ch = 0;
  glfwGetFramebufferSize(glfw, &cw, &ch);
  w->proc(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
  if (Live(w) == nullptr) return Fail("no window: it was destroyed while created"), nullptr;
  if (style & WS_VISIBLE) glfwShowWindow(glfw);
  return w;
}

BOOL DestroyWindow(HWND hWnd) {
  PlatformWindow* w = Live(hWnd);
  if (w == nullptr) return FALSE;
  // Sent while the window is still listed, so the procedure can use its handle, device context and
  // rendering context to clean up.
  w->proc(w, WM_DESTROY, 0, 0);
  if (Live(w) == nullptr) return TRUE;  // destroyed from within its own WM_DESTROY
  for (size_t i = 0; i < g.windows.size(); i++)
    if (g.windows[i] == w) g.windows.erase(g.windows.begin() + static_cast<long>(i));
  // Messages hold the raw pointer, and a later window could be allocated at the same address and
  // receive them. Purging also frees drop lists still queued.
  Purge(g.sent, w);
  Purge(g.posted, w);
  if (glfwGetCurrentContext() == w->glfw) glfwMakeContextCurrent(nullptr);
  glfwDestroyWindow(w->glfw);
  delete w;
  return TRUE;
}

BOOL ShowWindow(HWND hWnd, int cmdShow) {
  PlatformWindow* w = Live(hWnd);
  if (w == nullptr) return FALSE;
  BOOL was = glfwGetWindowAttrib(w->glfw, GLFW_VISIBLE) ? TRUE : FALSE;
  if (cmdShow == SW_HIDE) glfwHideWindow(w->glfw);
  else if (!was) glfwShowWindow(w->glfw);
  return was;
}

BOOL UpdateWindow(HWND hWnd) {
  PlatformWindow* w = Live(hWnd);
  if (w == nullptr) return FALSE;
  w->proc(w, WM_PAINT, 0, 0);
  return TRUE;
}

LRESULT DefWindowProcA(HWND hWnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(hWnd);
  return 0;
}

void PostQuitMessage(int exitCode) {
  // Kept as a flag and not queued, so that messages posted later still come out ahead of it; a
  // second call before it is taken only replaces the code.
  g.quit = true;
  g.quitcode = exitCode;
}

BOOL PeekMessageA(MSG* msg, HWND hWnd, UINT, UINT, UINT removeMsg) {
  if (msg == nullptr) return FALSE;
  if (g.up) glfwPollEvents();
  // Polling has filled both queues through the callbacks. Sent messages go first, so a window
  // destroyed in answer to WM_CLOSE has no posted messages left to hand out.
  DeliverSent();
  for (auto it = g.posted.begin(); it != g.posted.end(); ++it) {
    if (hWnd != nullptr && it->hwnd != hWnd) continue;
    *msg = *it;
    if (removeMsg & PM_REMOVE) g.posted.erase(it);
    return TRUE;
  }
  // Reached only when no posted message matches hWnd; WM_QUIT itself ignores that filter.
  if (g.quit) {
    *msg = Stamp(nullptr, WM_QUIT, static_cast<WPARAM>(g.quitcode), 0);
    if (removeMsg & PM_REMOVE) g.quit = false;
    return TRUE;
  }
  return FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  PlatformWindow* w = Live(msg->hwnd);
  bool shift = w != nullptr && (glfwGetKey(w->glfw, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS ||
                                glfwGetKey(w->glfw, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS);
  int ch = KeyCharacter(static_cast<int>(msg->wParam), shift);
  if (ch != 0) {
    // The copy keeps the key's window, lParam, time and position. It joins the end of the queue,
    // behind messages already waiting.
    MSG c = *msg;
    c.message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    c.wParam = static_cast<WPARAM>(ch);
    Push(g.posted, c);
  }
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg == nullptr) return 0;
  PlatformWindow* w = Live(msg->hwnd);
  return w != nullptr ? w->proc(w, msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL GetClientRect(HWND hWnd, RECT* rect) {
  PlatformWindow* w = Live(hWnd);
  if (w == nullptr || rect == nullptr) return FALSE;
  int width = 0, height = 0;
  glfwGetFramebufferSize(w->glfw, &width, &height);
  *rect = RECT{0, 0, width, height};
  return TRUE;
}

HDC GetDC(HWND hWnd) {
  PlatformWindow* w = Live(hWnd);
  return w != nullptr ? &w->dc : nullptr;
}

int ReleaseDC(HWND hWnd, HDC hdc) {
  PlatformWindow* w = Live(hWnd);
  return w != nullptr && hdc == &w->dc ? 1 : 0;
}

int ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* pfd) {
  if (WindowOfDC(hdc) == nullptr) return Fail("no pixel format: the device context is not a window's"), 0;
  if (pfd == nullptr || pfd->nSize != sizeof(PIXELFORMATDESCRIPTOR))
    return Fail("no pixel format: the descriptor is malformed"), 0;
  // PFD_DOUBLEBUFFER and the bit counts are not looked at, as the real format was fixed by the
  // hints in CreateWindowExA.
  DWORD needed = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
  if ((pfd->dwFlags & needed) != needed || pfd->iPixelType != PFD_TYPE_RGBA ||
      pfd->iLayerType != PFD_MAIN_PLANE)
    return Fail("no pixel format: only an RGBA OpenGL surface on a window is offered"), 0;
  return 1;
}

BOOL SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR*) {
  PlatformWindow* w = WindowOfDC(hdc);
  if (w == nullptr || format != 1) return Fail("no pixel format: the format cannot be set"), FALSE;
  // Changes nothing in GLFW; the non-zero value is what lets wglCreateContext succeed.
  w->format = format;
  return TRUE;
}

HGLRC wglCreateContext(HDC hdc) {
  PlatformWindow* w = WindowOfDC(hdc);
  if (w == nullptr) return Fail("no rendering context: the device context is not a window's"), nullptr;
  if (w->format == 0) return Fail("no rendering context: the window has no pixel format"), nullptr;
  // The OpenGL context already exists, made along with the window, so repeated calls hand out the
  // same one.
  return &w->context;
}

BOOL wglMakeCurrent(HDC hdc, HGLRC hglrc) {
  if (hdc == nullptr && hglrc == nullptr) {
    if (g.up) glfwMakeContextCurrent(nullptr);
    return TRUE;
  }
  PlatformWindow* w = WindowOfDC(hdc);
  if (w == nullptr || hglrc != &w->context)
    return Fail("no rendering context: it does not belong to the device context"), FALSE;
  glfwMakeContextCurrent(w->glfw);
  // glfwMakeContextCurrent returns nothing, so success is checked by asking which context is
  // current.
  if (glfwGetCurrentContext() != w->glfw)
    return Fail("no rendering context: it cannot be made current (" + GlfwReason() + ")"), FALSE;
  StartPacing(w);
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  // A window can exist only after glfwInit, so this test also keeps the GLFW calls below from
  // running before it.
  if (index != VREFRESH || WindowOfDC(hdc) == nullptr) return 0;
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
  return mode != nullptr ? mode->refreshRate : 0;
}

HWND SetCapture(HWND hWnd) { return Live(hWnd); }

BOOL ReleaseCapture() { return TRUE; }

void DragAcceptFiles(HWND hWnd, BOOL accept) {
  PlatformWindow* w = Live(hWnd);
  if (w != nullptr) glfwSetDropCallback(w->glfw, accept ? OnDrop : nullptr);
}

UINT DragQueryFileA(HDROP hDrop, UINT index, char* file, UINT size) {
  if (hDrop == nullptr) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(hDrop->paths.size());
  if (index >= hDrop->paths.size()) return 0;
  const std::string& path = hDrop->paths[index];
  if (file == nullptr) return static_cast<UINT>(path.size());
  if (size == 0) return 0;
  // Leaves room for the zero: a path of 10 bytes with a size of 5 copies 4 and returns 4. A size
  // of 0 is turned away first, as size - 1 would wrap to a huge unsigned number.
  const size_t n = std::min<size_t>(path.size(), size - 1);
  std::memcpy(file, path.data(), n);
  file[n] = '\0';
  return static_cast<UINT>(n);
}

// Ends the ownership that came with WM_DROPFILES; the handle must not be used or finished again.
// Null does nothing.
void DragFinish(HDROP hDrop) { delete hDrop; }

// The pointer refers to g.error's own buffer, so a caller that wants the text past the next
// failure must copy it.
const char* PlatformError() { return g.error.c_str(); }
