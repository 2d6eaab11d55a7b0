// Clock: the one source of time for the library.
//
// Steady time measures intervals and drives timers; wall time gives dates (Date.h). A process
// has one installed clock, the real one unless a test installs a ManualClock. Install the clock
// before the run loop schedules anything; reading it is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace kalvora::platform {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  virtual SteadyTime steadyNow() const = 0;
  virtual WallTime wallNow() const = 0;
  // True for clocks that only move when told to: the run loop then never waits for time to pass.
  virtual bool isManual() const { return false; }
};

class RealClock final : public Clock {
 public:
  SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// A clock that stands still until advanced. Steady and wall time move together.
// Use RunLoop::advance() to move it so that due timers fire in order on the way.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wallStart = WallTime(std::chrono::seconds(1'800'000'000)));
  SteadyTime steadyNow() const override;
  WallTime wallNow() const override;
  bool isManual() const override { return true; }

  void advance(Duration by);
  void setSteady(SteadyTime to);  // only forward; earlier times are ignored

 private:
  mutable std::mutex mutex_;
  SteadyTime steady_;
  WallTime wall_;
};

// The installed clock. Never null.
Clock& clock();
std::shared_ptr<Clock> sharedClock();
// Installs a clock (nullptr reinstalls the real one). Meant for process start and tests. A
// replaced clock is kept alive until the process ends, so references from clock() never dangle.
void setClock(std::shared_ptr<Clock> clock);

// Seconds as a clock duration, for intervals given as doubles.
Clock::Duration secondsToDuration(double seconds);
double durationToSeconds(Clock::Duration d);

}  // namespace kalvora::platform
