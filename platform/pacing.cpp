// Frame pacing on a steady clock, for swaps that do not wait for the display.
#include "platform/pacing.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

int64_t SteadyNow(void*) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyWaitUntil(void*, int64_t when) {
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(when)));
}

}  // namespace

PaceClock SteadyClock() { return {SteadyNow, SteadyWaitUntil, nullptr}; }

int64_t RefreshPeriod(int hz) {
  // A rate of 0 or less becomes 60, so the division below cannot meet zero; 60 gives 16,666,666
  // ns, the fraction dropped.
  if (hz < 1) hz = 60;
  return 1000000000 / hz;
}

Pacer StartPacer(bool driver_waits, int hz, const char* no_pacing) {
  Pacer pacer;
  pacer.on = !driver_waits && !(no_pacing != nullptr && std::strcmp(no_pacing, "1") == 0);
  pacer.period = RefreshPeriod(hz);
  return pacer;
}

void PaceFrame(Pacer& pacer, const PaceClock& clock) {
  if (!pacer.on) return;
  const int64_t now = clock.now(clock.self);
  if (pacer.due != 0 && now < pacer.due) {
    clock.wait_until(clock.self, pacer.due);
    // Counts from the due instant and not from the moment of waking, so oversleeping does not add
    // up: due at 100 with a period of 16, a wake at 101 still gives 116.
    pacer.due += pacer.period;
    return;
  }
  pacer.due = now + pacer.period;
}
