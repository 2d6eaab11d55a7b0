// Timer: a one-shot or repeating callback on the main run loop.
//
// The run loop owns every scheduled timer; holders keep a std::weak_ptr and call invalidate()
// on the main thread (the holder posts it there when it is elsewhere). Callbacks always run on
// the main thread. Invalidating an invalid timer has no effect.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "kalvora/platform/Clock.h"

namespace kalvora::platform {

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Callback = std::function<void(Timer&)>;

  Timer(double intervalSeconds, bool repeats, Callback callback, std::any userInfo = {});

  double interval() const { return interval_; }
  // Used by the run loop when it reschedules the timer.
  void setInterval(double seconds) { interval_ = seconds; }
  bool repeats() const { return repeats_; }
  bool isValid() const { return valid_.load(); }
  const std::any& userInfo() const { return userInfo_; }

  // Stops the timer for good and lets the run loop drop it.
  void invalidate();

  // Used by the run loop.
  Clock::SteadyTime fireTime() const { return fireTime_; }
  void setFireTime(Clock::SteadyTime t) { fireTime_ = t; }
  std::uint64_t sequence() const { return sequence_; }
  void setSequence(std::uint64_t s) { sequence_ = s; }
  void fire();

 private:
  friend class RunLoop;

  // What re-arming reads and writes comes first, so that it shares a cache line with the
  // shared_ptr's control block; the callback and user value are read only when it fires.
  double interval_;
  bool repeats_;
  std::atomic<bool> valid_{true};
  // Where the run loop's ordered set holds the timer, when it holds it. A one-shot timer pushed
  // later stays where it was (fireTime_ and sequence_ move, this does not) until it reaches the
  // front, so re-arming a timeout over and over costs no reordering.
  bool queued_ = false;
  Clock::SteadyTime fireTime_{};
  std::uint64_t sequence_ = 0;
  Clock::SteadyTime queuedFireTime_{};
  std::uint64_t queuedSequence_ = 0;
  Callback callback_;
  std::any userInfo_;
  // The next timer in a run loop's list of dropped timers, while this one is in such a list.
  std::shared_ptr<Timer> nextDropped_;
};

using TimerPtr = std::shared_ptr<Timer>;
using WeakTimer = std::weak_ptr<Timer>;

}  // namespace kalvora::platform
