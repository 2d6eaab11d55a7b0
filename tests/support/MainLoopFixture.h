// ManualClockTest: a test fixture that gives every test a fresh ManualClock and an empty main
// run loop, so timers fire only when the test moves time and nothing leaks between cases.
//
// SetUp installs a new ManualClock and resets RunLoop::main(); TearDown resets the loop again
// and reinstalls the real clock. Use it from the test's (main) thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "kalvora/platform/Clock.h"
#include "kalvora/platform/RunLoop.h"

namespace kalvora::testing {

class ManualClockTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  platform::ManualClock& manualClock() { return *clock_; }
  platform::RunLoop& mainLoop() { return platform::RunLoop::main(); }

  // Moves the clock forward, firing due timers in order and running posted work between them.
  void advance(double seconds);
  void advance(platform::Clock::Duration by);
  // Runs posted work and the timers due now, without moving time.
  std::size_t runUntilIdle();
  // Runs the loop until the predicate holds (posts from other threads, say), without moving
  // time; false when the wall-time limit passes first.
  bool runUntil(const std::function<bool()>& predicate,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Steady seconds since SetUp.
  double elapsedSeconds() const;
  platform::Clock::SteadyTime steadyNow() const { return clock_->steadyNow(); }
  platform::Clock::WallTime wallNow() const { return clock_->wallNow(); }

 private:
  std::shared_ptr<platform::ManualClock> clock_;
  platform::Clock::SteadyTime start_{};
};

}  // namespace kalvora::testing
