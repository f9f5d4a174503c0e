// The tests' X client over Xlib.
#include "tests/e2e/xclient.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

// Drives and inspects another program's windows through one X connection, which a test opens first
// and hands to every later call until it disconnects. XFindWindow turns a title into the window id
// that the other calls take. Queries report a vanished window through an empty or false result,
// which relies on the error handler that XConnect installs. Calls that change something end with
// XSync, so the server has processed the request by the time they return, though the program
// owning the window may react later.
struct XClient {
  Display* dpy;
};

// Xlib's default handler ends the process on the first error, such as a request for a window whose
// viewer has just died; the calls below report such a failure through their results instead.
static int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Returns null when the display can't be opened; otherwise the caller owns the result and ends it
// with XDisconnect. The error handler is process-wide, so it covers every Xlib connection in the
// test.
XClient* XConnect(const std::string& display) {
  XSetErrorHandler(IgnoreXError);
  Display* dpy = XOpenDisplay(display.c_str());
  return dpy ? new XClient{dpy} : nullptr;
}

void XDisconnect(XClient* x) {
  if (x == nullptr) return;
  XCloseDisplay(x->dpy);
  delete x;
}

static std::string Name(Display* dpy, Window w) {
  char* name = nullptr;
  std::string s;
  if (XFetchName(dpy, w, &name) && name) s = name;
  if (name) XFree(name);
  return s;
}

// Polls until a direct child of the root has exactly this title and is viewable, or returns 0 once
// the time is up. The check sits at the end of the loop, so even ms = 0 gets one look.
unsigned long XFindWindow(XClient* x, const char* title, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(x->dpy, DefaultRootWindow(x->dpy), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; i++) {
        XWindowAttributes a;
        if (Name(x->dpy, kids[i]) == title && XGetWindowAttributes(x->dpy, kids[i], &a) &&
            a.map_state == IsViewable)
          found = kids[i];
      }
      // Each round's query allocates a new child list, so it is freed before the next poll.
      if (kids) XFree(kids);
    }
    if (found) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return 0;
}

XPlace XWindowPlace(XClient* x, unsigned long window) {
  XPlace p;
  XWindowAttributes a;
  if (!XGetWindowAttributes(x->dpy, window, &a)) return p;
  Window child;
  // The attributes give a position relative to the parent; translating the window's own origin
  // gives it relative to the root.
  XTranslateCoordinates(x->dpy, window, DefaultRootWindow(x->dpy), 0, 0, &p.x, &p.y, &child);
  p.width = a.width;
  p.height = a.height;
  return p;
}

bool XWindowClass(XClient* x, unsigned long window, std::string& instance, std::string& klass) {
  XClassHint hint{};
  if (!XGetClassHint(x->dpy, window, &hint)) return false;
  instance = hint.res_name ? hint.res_name : "";
  klass = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return true;
}

// Lists the side of each square picture in the icon property, in stored order. The optional
// counter goes up for each picture whose first, top-left pixel has non-zero alpha.
std::vector<int> XWindowIconSides(XClient* x, unsigned long window, int* opaque_corners) {
  std::vector<int> sides;
  if (opaque_corners != nullptr) *opaque_corners = 0;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom icon = XInternAtom(x->dpy, "_NET_WM_ICON", False);
  // The length counts 32-bit units, so at most 4 MiB is read. A picture cut off by that limit
  // fails the size test in the loop.
  if (XGetWindowProperty(x->dpy, window, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &n,
                         &after, &data) != Success || data == nullptr)
    return sides;
  // Format 32 comes as longs: width, height, then width × height ARGB pixels, picture after picture.
  const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
  // A 16×16 picture takes 2 + 256 = 258 entries, so the next header is at i = 258. The loop
  // condition guarantees two header entries, which keeps n - i - 2 from wrapping below zero.
  for (unsigned long i = 0; format == 32 && i + 2 <= n;) {
    const unsigned long w = v[i], h = v[i + 1];
    if (w == 0 || w != h || w * h > n - i - 2) break;
    sides.push_back(static_cast<int>(w));
    if (opaque_corners != nullptr && (v[i + 2] >> 24) != 0) ++*opaque_corners;
    i += 2 + w * h;
  }
  XFree(data);
  return sides;
}

XPicture XShot(XClient* x, unsigned long window) {
  XPicture p;
  XWindowAttributes a;
  if (!XGetWindowAttributes(x->dpy, window, &a)) return p;
  // The server refuses this for a window that isn't viewable or lies partly off screen; the result
  // is then null and the picture stays empty.
  XImage* img = XGetImage(x->dpy, window, 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!img) return p;
  p.w = a.width;
  p.h = a.height;
  p.grey.resize(static_cast<size_t>(p.w) * static_cast<size_t>(p.h));
  p.rgb.resize(p.grey.size() * 3);
  const unsigned long masks[3] = {img->red_mask, img->green_mask, img->blue_mask};
  int shifts[3] = {0, 0, 0};
  // Counts the zero bits below each channel's mask: 0xff0000 gives a shift of 16, 0xff00 gives 8
  // and 0xff gives 0.
  for (int c = 0; c < 3; c++)
    for (unsigned long m = masks[c]; m && !(m & 1); m >>= 1) shifts[c]++;
  for (int y = 0; y < p.h; y++)
    for (int xx = 0; xx < p.w; xx++) {
      const unsigned long pixel = XGetPixel(img, xx, y);
      const size_t at = static_cast<size_t>(y * p.w + xx);
      for (int c = 0; c < 3; c++)
        p.rgb[at * 3 + static_cast<size_t>(c)] =
            static_cast<uint8_t>((pixel & masks[c]) >> shifts[c]);
      // Green alone stands for brightness. Pixels above 16 count as lit, and their coordinates are
      // summed here and averaged below: lit pixels at x = 10 and x = 20 give cx = 15.
      uint8_t g = p.rgb[at * 3 + 1];
      p.grey[at] = g;
      if (g > 16) {
        p.lit++;
        p.cx += xx;
        p.cy += y;
      }
    }
  if (p.lit) {
    p.cx /= static_cast<double>(p.lit);
    p.cy /= static_cast<double>(p.lit);
  }
  XDestroyImage(img);
  return p;
}

void XResize(XClient* x, unsigned long window, int width, int height) {
  XResizeWindow(x->dpy, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(x->dpy, False);
}

// Only asks: the message goes to the client that created the window, which decides whether to
// close, so the window may still exist on return.
void XRequestClose(XClient* x, unsigned long window) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(x->dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x->dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(x->dpy, window, False, NoEventMask, &ev);
  XSync(x->dpy, False);
}

void XFocus(XClient* x, unsigned long window) {
  // With window 0 the focus becomes None, and the server discards key presses until a new focus is
  // set.
  XSetInputFocus(x->dpy, window ? window : None, RevertToNone, CurrentTime);
  XSync(x->dpy, False);
}

bool XSetNumLock(XClient* x, bool on, bool* was_on) {
  // Which modifier carries Num Lock depends on the keymap, so it is looked up; 0 means none does.
  const unsigned mask = XkbKeysymToModifiers(x->dpy, XK_Num_Lock);
  if (mask == 0) return false;
  XkbStateRec state{};
  if (XkbGetState(x->dpy, XkbUseCoreKbd, &state) != Success) return false;
  // Read before the change, so the caller can restore the earlier state.
  if (was_on != nullptr) *was_on = (state.locked_mods & mask) != 0;
  // Only the bits in the mask are affected, so Caps Lock keeps its state.
  const bool done = XkbLockModifiers(x->dpy, XkbUseCoreKbd, mask, on ? mask : 0) != False;
  XSync(x->dpy, False);
  return done;
}

// Plays the source side of a drag and returns true once the file list has been handed over, even
// if the target never reports that it finished.
bool XDropFile(XClient* x, unsigned long window, const std::string& path, int ms) {
  Display* dpy = x->dpy;
  auto atom = [dpy](const char* name) { return XInternAtom(dpy, name, False); };
  const Atom selection = atom("XdndSelection"), uris = atom("text/uri-list");
  Window source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, selection, source, CurrentTime);
  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = atom(type);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(source);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(dpy, window, False, NoEventMask, &ev);
    XFlush(dpy);
  };
  // Protocol version 5, the one type named in the message itself; then a position over the
  // window's middle with the copy action, and the drop.
  send("XdndEnter", 5L << 24, static_cast<long>(uris), 0, 0);
  send("XdndPosition", 0, (100L << 16) | 100L, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
  send("XdndDrop", 0, CurrentTime, 0, 0);
  const std::string list = "file://" + path + "\r\n";
  bool given = false, finished = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!finished && std::chrono::steady_clock::now() < until) {
    // XNextEvent blocks on an empty queue, so checking first keeps the deadline effective.
    if (XPending(dpy) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == SelectionRequest) {
      const XSelectionRequestEvent& req = ev.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = req.requestor;
      reply.xselection.selection = req.selection;
      reply.xselection.target = req.target;
      reply.xselection.time = req.time;
      // None tells the requestor that the conversion was refused; it stays so for any target but
      // the URI list.
      reply.xselection.property = None;
      if (req.target == uris) {
        // The data must be in place before the notify is sent, since the requestor reads the
        // property on receiving it.
        XChangeProperty(dpy, req.requestor, req.property, uris, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.xselection.property = req.property;
        given = true;
      }
      XSendEvent(dpy, req.requestor, False, NoEventMask, &reply);
      XFlush(dpy);
    } else if (ev.type == ClientMessage && ev.xclient.message_type == atom("XdndFinished")) {
      finished = true;
    }
  }
  // Destroying the owner window also gives up the selection.
  XDestroyWindow(dpy, source);
  XSync(dpy, False);
  return given;
}
