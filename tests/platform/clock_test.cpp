/*
 * Tests the process-wide clock and a manual clock that moves only when told to. The installed
 * clock is state shared by the whole process, so the fixture puts the real one back after each of
 * its tests, even one that stopped half way. The conversions between seconds and durations touch
 * no shared state and are tested without the fixture.
 */
#include "kalvora/platform/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace kalvora::platform {
namespace {

using namespace std::chrono_literals;

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { setClock(nullptr); }
};

TEST_F(ClockTest, ManualClockMovesSteadyAndWallTimeTogetherAndOnlyForward) {
  const auto wallStart = Clock::WallTime(std::chrono::seconds(1'700'000'000));
  ManualClock manual(wallStart);
  const auto steadyStart = manual.steadyNow();
  EXPECT_EQ(manual.wallNow(), wallStart);
  EXPECT_TRUE(manual.isManual());

  manual.advance(1500ms);
  manual.advance(-10s);  // ignored
  EXPECT_EQ(manual.steadyNow() - steadyStart, 1500ms);
  EXPECT_EQ(manual.wallNow() - wallStart, 1500ms);

  // Both times move by the same step: going from 1.5 s to 4 s adds 2.5 s to the wall time too.
  manual.setSteady(steadyStart + 4s);
  manual.setSteady(steadyStart + 1s);  // earlier: ignored
  EXPECT_EQ(manual.steadyNow() - steadyStart, 4s);
  EXPECT_EQ(manual.wallNow() - wallStart, 4s);
}

TEST_F(ClockTest, InstalledClockIsProcessWideAndNullRestoresTheRealOne) {
  EXPECT_FALSE(clock().isManual());
  auto manual = std::make_shared<ManualClock>();
  setClock(manual);
  EXPECT_EQ(&clock(), manual.get());
  EXPECT_EQ(sharedClock(), manual);
  Clock& held = clock();
  // The test gives up its own pointer first, so held depends only on what the clock code keeps.
  manual.reset();
  setClock(nullptr);
  EXPECT_FALSE(clock().isManual());
  // A reference taken before the change stays usable: replaced clocks are kept, not freed.
  EXPECT_TRUE(held.isManual());
  EXPECT_GT(held.steadyNow().time_since_epoch().count(), 0);
}

TEST_F(ClockTest, ReadersOnOtherThreadsWhileClocksAreInstalled) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        (void)clock().steadyNow();
        (void)sharedClock()->wallNow();
      }
    });
  }
  // Even rounds install a manual clock and odd rounds the real one, so the last round, i = 199,
  // leaves the real one in place.
  for (int i = 0; i < 200; ++i) setClock(i % 2 ? nullptr : std::make_shared<ManualClock>());
  stop = true;
  for (auto& reader : readers) reader.join();
  SUCCEED();
}

TEST(SecondsToDuration, ConvertsAndClampsWhatCannotBeRepresented) {
  struct Case {
    double seconds;
    Clock::Duration expected;
  };
  // NaN becomes zero, and larger values stop at 4.6 billion seconds, about half of what a 64-bit
  // count of nanoseconds can hold.
  const Case cases[] = {
      {0.25, 250ms},
      {-1.5, -1500ms},
      {1e-9, 1ns},
      {std::numeric_limits<double>::quiet_NaN(), 0ns},
      {std::numeric_limits<double>::infinity(), std::chrono::seconds(4'600'000'000)},
      {-1e300, -std::chrono::seconds(4'600'000'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(secondsToDuration(c.seconds), c.expected);
  }
  EXPECT_DOUBLE_EQ(durationToSeconds(2500ms), 2.5);
}

}  // namespace
}  // namespace kalvora::platform
