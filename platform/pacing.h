// Frame pacing for a swap that does not wait for the display: the rest of the refresh period is
// waited out on a steady clock. Standard C++ only, so that every window system's swap can use it.
#pragma once

#include <cstdint>

// A steady clock in nanoseconds and a way to wait until one of its instants. The window layers
// use SteadyClock(); tests hand in a clock of their own.
struct PaceClock {
  int64_t (*now)(void* self);
  void (*wait_until)(void* self, int64_t when);
  void* self;
};

// std::chrono::steady_clock, and a sleep until the instant asked for.
PaceClock SteadyClock();

// One window's pacing. Plain data: a window layer keeps one per window, filled by StartPacer.
struct Pacer {
  bool on = false;     // false: PaceFrame returns at once
  int64_t period = 0;  // nanoseconds between frames
  int64_t due = 0;     // the earliest instant of the next frame; 0 before the first
};

// Nanoseconds between frames of a display that refreshes `hz` times a second; 60 Hz when the rate
// is unknown (below 1).
int64_t RefreshPeriod(int hz);

// The pacing of a window whose swap waits for the display by itself (`driver_waits`, as a swap
// interval of 1 gives) or does not. It paces on the clock only when the driver does not and
// `no_pacing` (the value of MAPVIEW_NO_PACING, null when unset) is not "1".
Pacer StartPacer(bool driver_waits, int hz, const char* no_pacing);

// Called right after each frame is presented: waits until one period has passed since the
// previous frame's due time, so that frames come at most once a period. A frame that comes late
// waits for nothing, and the next period counts from it, so a slow frame is never made up for by
// a burst of fast ones.
void PaceFrame(Pacer& pacer, const PaceClock& clock);
