// A small X client of the tests' own: finds a window by its title, reads its place, class and
// pixels, resizes it and sends it the close request a window manager's close button sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A connection to one X server; every call waits at most its time limit.
struct XClient;

// Connects to `display` (":N"); null when it cannot. Release it with XDisconnect.
XClient* XConnect(const std::string& display);
// Closes the connection; null does nothing.
void XDisconnect(XClient* x);

// The first viewable top-level window titled `title`, waiting up to `ms` for it; 0 when none came.
unsigned long XFindWindow(XClient* x, const char* title, int ms);

// Where the window's top-left corner lies on the screen and how large it is.
struct XPlace {
  int x = -1, y = -1, width = 0, height = 0;
};
XPlace XWindowPlace(XClient* x, unsigned long window);

// The two halves of WM_CLASS: instance name and class name.
bool XWindowClass(XClient* x, unsigned long window, std::string& instance, std::string& klass);

// The sides of the pictures in the window's _NET_WM_ICON, in their order; empty when it has none.
// `opaque_corners` counts the pictures whose top-left pixel has any alpha.
std::vector<int> XWindowIconSides(XClient* x, unsigned long window, int* opaque_corners = nullptr);

// The window's pixels: green channel per pixel, rows from the top; pixels above 16 count as lit.
struct XPicture {
  int w = 0, h = 0;
  std::vector<uint8_t> grey;
  std::vector<uint8_t> rgb;  // red, green and blue per pixel, rows from the top
  long lit = 0;
  double cx = 0, cy = 0;  // centroid of the lit pixels
};
XPicture XShot(XClient* x, unsigned long window);

// Asks the server to resize the window's client area.
void XResize(XClient* x, unsigned long window, int width, int height);

// Sends WM_PROTOCOLS / WM_DELETE_WINDOW to the window, as a window manager does on close.
void XRequestClose(XClient* x, unsigned long window);

// Gives the keyboard focus to `window`, or to no window at all for 0.
void XFocus(XClient* x, unsigned long window);

// Locks or unlocks Num Lock on the server's core keyboard, as the key would, and says whether it
// was on before; false in `was_on` when the server has no Num Lock modifier.
bool XSetNumLock(XClient* x, bool on, bool* was_on = nullptr);

// Drops the file at the absolute `path` on `window` as a file manager does (the XDND protocol),
// serving the file list when the window asks for it; true once it was asked for, within `ms`.
bool XDropFile(XClient* x, unsigned long window, const std::string& path, int ms);
