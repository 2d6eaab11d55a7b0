/*
 * Drives the process-wide main run loop by hand. SetUp keeps the manual clock's first reading, the
 * advance and run calls forward to RunLoop::main(), and elapsedSeconds subtracts that reading from
 * the current steady time, so it needs SetUp to have run.
 */
#include "support/MainLoopFixture.h"

namespace kalvora::testing {

void ManualClockTest::SetUp() {
  clock_ = std::make_shared<platform::ManualClock>();
  platform::setClock(clock_);
  start_ = clock_->steadyNow();
  platform::RunLoop::main().reset();
}

void ManualClockTest::TearDown() {
  // The loop is emptied while the test's clock is still installed.
  platform::RunLoop::main().reset();
  platform::setClock(nullptr);
}

void ManualClockTest::advance(double seconds) {
  platform::RunLoop::main().advance(platform::secondsToDuration(seconds));
}

void ManualClockTest::advance(platform::Clock::Duration by) {
  platform::RunLoop::main().advance(by);
}

std::size_t ManualClockTest::runUntilIdle() { return platform::RunLoop::main().runUntilIdle(); }

bool ManualClockTest::runUntil(const std::function<bool()>& predicate,
                               std::chrono::milliseconds limit) {
  return platform::RunLoop::main().runUntil(predicate, limit);
}

double ManualClockTest::elapsedSeconds() const {
  return platform::durationToSeconds(clock_->steadyNow() - start_);
}

}  // namespace kalvora::testing
