// SwapBuffers on Windows with the viewer's frame pacing: the driver's swap interval where it has
// one, else the portable wait after the system's swap.
#include <GL/gl.h>
#include <timeapi.h>

#include <cstdlib>

#include "platform/gl_entry.h"
#include "platform/pacing.h"
#include "platform/win32.h"

namespace {

// The pacing of each window that has swapped; the viewer has one.
struct WindowPacing {
  HDC dc;
  Pacer pacer;
  int hz;          // the display's rate, 0 when unknown
  int checked;     // swaps timed so far to see whether the driver's swap interval holds
  int64_t since;   // when the first of them ended
};

// A driver may offer a swap interval and still not wait: a control panel's "vertical sync off",
// or Wine on a display without it. So many swaps in a row that take less than half their periods
// show it, and the clock paces from then on.
constexpr int kChecks = 10;
constexpr int kWindows = 8;
WindowPacing paced[kWindows];
int npaced = 0;

// Needs the window's context current, as it is when the viewer draws.
WindowPacing StartPacing(HDC dc) {
  typedef BOOL(WINAPI * SwapInterval)(int);
  const SwapInterval swap_interval = GL_ENTRY(SwapInterval, wglSwapIntervalEXT);
  const bool driver_waits = swap_interval != nullptr && swap_interval(1) != FALSE;
  // 0 and 1 stand for the hardware's default rate, which the system does not tell.
  const int caps = GetDeviceCaps(dc, VREFRESH);
  WindowPacing w{dc, {}, caps > 1 ? caps : 0, driver_waits ? 0 : kChecks, 0};
  w.pacer = StartPacer(driver_waits, w.hz, std::getenv("MAPVIEW_NO_PACING"));
  return w;
}

// Times the first swaps of a window whose driver was asked to wait, and paces on the clock when
// they came too fast.
void CheckDriverWaits(WindowPacing& w, const PaceClock& clock) {
  if (w.checked >= kChecks) return;
  const int64_t now = clock.now(clock.self);
  if (w.checked++ == 0) {
    w.since = now;
    return;
  }
  if (w.checked < kChecks) return;
  if (now - w.since < RefreshPeriod(w.hz) * (kChecks - 1) / 2)
    w.pacer = StartPacer(false, w.hz, std::getenv("MAPVIEW_NO_PACING"));
}

}  // namespace

BOOL PacedSwapBuffers(HDC hdc) {
  // The parentheses reach the system's SwapBuffers past the macro that names this function.
  const BOOL swapped = (SwapBuffers)(hdc);
  if (hdc == nullptr || wglGetCurrentDC() != hdc) return swapped;
  // A pixel buffer's device context belongs to no window: its frame is finished, so that its
  // pixels are complete and a timed frame is the whole frame, and never paced.
  if (WindowFromDC(hdc) == nullptr) {
    glFinish();
    return swapped;
  }
  WindowPacing* w = nullptr;
  for (int i = 0; i < npaced && w == nullptr; ++i)
    if (paced[i].dc == hdc) w = &paced[i];
  if (w == nullptr) {
    if (npaced == kWindows) return swapped;
    w = &paced[npaced++];
    *w = StartPacing(hdc);
  }
  const PaceClock clock = SteadyClock();
  CheckDriverWaits(*w, clock);
  // Sleep's default granularity of about 16 ms would halve a 60 Hz rate.
  if (w->pacer.on && w->pacer.due == 0) timeBeginPeriod(1);
  PaceFrame(w->pacer, clock);
  return swapped;
}
