#include "kalvora/platform/Clock.h"

#include <cmath>
#include <vector>

namespace kalvora::platform {

namespace {

// The installed clock. clock() hands out plain references, so a replaced clock is retired
// rather than destroyed: a reader on another thread can never be left holding a dangling one.
// The state is never destroyed, so pool threads that read the clock during exit stay safe.
struct ClockState {
  std::mutex mutex;
  std::shared_ptr<Clock> installed;
  std::vector<std::shared_ptr<Clock>> retired;
  std::atomic<Clock*> current{nullptr};

  ClockState() : installed(realClock()) {
    current.store(installed.get(), std::memory_order_release);
  }

  static std::shared_ptr<Clock> realClock() {
    static const auto* real = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *real;
  }
};

ClockState& clockState() {
  static auto* state = new ClockState();
  return *state;
}

}  // namespace

ManualClock::ManualClock(WallTime wallStart)
    // Steady time starts well above zero so that "now minus an interval" stays positive.
    : steady_(SteadyTime(std::chrono::hours(24))), wall_(wallStart) {}

Clock::SteadyTime ManualClock::steadyNow() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

Clock::WallTime ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::advance(Duration by) {
  if (by <= Duration::zero()) return;
  std::lock_guard lock(mutex_);
  steady_ += by;
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
}

void ManualClock::setSteady(SteadyTime to) {
  std::lock_guard lock(mutex_);
  if (to <= steady_) return;
  wall_ += std::chrono::duration_cast<WallTime::duration>(to - steady_);
  steady_ = to;
}

Clock& clock() { return *clockState().current.load(std::memory_order_acquire); }

std::shared_ptr<Clock> sharedClock() {
  auto& state = clockState();
  std::lock_guard lock(state.mutex);
  return state.installed;
}

void setClock(std::shared_ptr<Clock> clock) {
  auto& state = clockState();
  if (!clock) clock = ClockState::realClock();
  std::lock_guard lock(state.mutex);
  if (clock == state.installed) return;
  state.retired.push_back(std::move(state.installed));
  state.installed = std::move(clock);
  state.current.store(state.installed.get(), std::memory_order_release);
}

Clock::Duration secondsToDuration(double seconds) {
  // About 146 years: far beyond any interval the library uses, and small enough that a time
  // point plus such a duration cannot overflow the 64-bit nanosecond count.
  constexpr double kLimit = 4.6e9;
  if (std::isnan(seconds)) return Clock::Duration::zero();
  if (seconds > kLimit) seconds = kLimit;
  if (seconds < -kLimit) seconds = -kLimit;
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

double durationToSeconds(Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace kalvora::platform
