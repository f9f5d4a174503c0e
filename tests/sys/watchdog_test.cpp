// The first frame's watchdog ends a frame that gives the driver nothing more, never one that goes
// on giving it batches however long it takes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "sys/memlimit.h"

namespace {

TEST(FirstFrameWatchdog, EndsAFrameThatStopsAndSparesOneThatGoesOnPastItsSeconds) {
  // Three times the watchdog's second, a batch every tenth of a second, then done.
  EXPECT_EXIT(
      {
        WatchFirstFrame("stuck", 1);
        for (int i = 0; i < 30; ++i) {
          usleep(100000);
          FrameProgress();
        }
        FirstFrameDone();
        usleep(1500000);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Batches for a while, then nothing.
  EXPECT_EXIT(
      {
        WatchFirstFrame("mapview: m.map: the first frame made no progress for 1 s", 1);
        for (int i = 0; i < 10; ++i) {
          usleep(100000);
          FrameProgress();
        }
        usleep(10000000);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "^mapview: m.map: the first frame made no progress for 1 s\n$");
}

}  // namespace
