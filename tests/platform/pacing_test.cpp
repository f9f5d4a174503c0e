// Frame pacing against a clock of the test's own: when it waits, until when, and when it does not.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pacing.h"

namespace {

// Time moves only when the pacer waits or the test says a frame took so long.
struct FakeClock {
  int64_t now = 1000;
  std::vector<int64_t> waits;  // the instants waited for
};

int64_t Now(void* self) { return static_cast<FakeClock*>(self)->now; }
void WaitUntil(void* self, int64_t when) {
  auto* clock = static_cast<FakeClock*>(self);
  clock->waits.push_back(when);
  if (when > clock->now) clock->now = when;
}

PaceClock Clock(FakeClock& fake) { return {Now, WaitUntil, &fake}; }

// The instants at which each of `frames` frames, drawn in the given times, is presented.
std::vector<int64_t> Present(Pacer& pacer, FakeClock& fake, const std::vector<int64_t>& draw) {
  std::vector<int64_t> out;
  for (int64_t spent : draw) {
    fake.now += spent;
    PaceFrame(pacer, Clock(fake));
    out.push_back(fake.now);
  }
  return out;
}

TEST(Pacing, FastFramesComeOnceARefreshPeriod) {
  FakeClock fake;
  Pacer pacer = StartPacer(false, 0, nullptr);
  ASSERT_TRUE(pacer.on);
  ASSERT_EQ(pacer.period, 16666666) << "60 Hz when the rate is unknown";
  const std::vector<int64_t> times = Present(pacer, fake, {2000000, 2000000, 2000000, 5000000});
  // The first frame sets the beat; every later one waits out the rest of its period.
  const int64_t first = 1000 + 2000000;
  EXPECT_EQ(times, (std::vector<int64_t>{first, first + pacer.period, first + 2 * pacer.period,
                                         first + 3 * pacer.period}));
  EXPECT_EQ(fake.waits.size(), 3u);
}

TEST(Pacing, ALateFrameWaitsForNothingAndTheBeatStartsAgainFromIt) {
  FakeClock fake;
  Pacer pacer = StartPacer(false, 100, nullptr);
  ASSERT_EQ(pacer.period, 10000000);
  const std::vector<int64_t> times = Present(pacer, fake, {1000000, 25000000, 1000000});
  EXPECT_EQ(times[1], times[0] + 25000000) << "no wait after a slow frame";
  EXPECT_EQ(times[2], times[1] + pacer.period) << "and no burst to catch up";
  EXPECT_EQ(fake.waits, (std::vector<int64_t>{times[2]}));
}

TEST(Pacing, StaysOffWhereTheDriverWaitsOrWhenTurnedOff) {
  struct Case {
    const char* what;
    bool driver_waits;
    const char* no_pacing;
    bool on;
  };
  const Case cases[] = {
      {"the driver's swap waits for the display", true, nullptr, false},
      {"MAPVIEW_NO_PACING=1", false, "1", false},
      {"MAPVIEW_NO_PACING set to anything else", false, "0", true},
      {"MAPVIEW_NO_PACING empty", false, "", true},
  };
  for (const Case& c : cases) {
    FakeClock fake;
    Pacer pacer = StartPacer(c.driver_waits, 144, c.no_pacing);
    EXPECT_EQ(pacer.on, c.on) << c.what;
    Present(pacer, fake, {100, 100, 100});
    EXPECT_EQ(fake.waits.empty(), !c.on) << c.what;
  }
  EXPECT_EQ(RefreshPeriod(144), 6944444);
  EXPECT_EQ(RefreshPeriod(-5), RefreshPeriod(60));
}

}  // namespace
