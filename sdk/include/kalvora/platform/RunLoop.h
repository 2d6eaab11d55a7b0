// RunLoop: the main thread's run loop with its main queue and timers.
//
// There is one run loop, RunLoop::main(). The thread that runs it (run(), or any of the
// run*/advance calls) is the main thread; until one runs it, the process's initial thread (the
// one that ran static initialisation) counts as the main thread. A host either calls run() or
// drives it from its own event loop with runUntilIdle().
//
// post() may be called from any thread: work runs on the main thread in the order posted.
// Timers are added and fire on the main thread. With a ManualClock installed, time moves only
// through advance(), which fires due timers in order of their fire times (ties in order of
// scheduling), so tests never sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <thread>

#include "kalvora/platform/Timer.h"

namespace kalvora::platform {

class RunLoop {
 public:
  using Work = std::function<void()>;

  // The shortest period of a repeating timer.
  static constexpr Clock::Duration kMinimumTimerInterval = std::chrono::milliseconds(1);

  static RunLoop& main();

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The main queue: asynchronous, in order, also when called on the main thread.
  void post(Work work);
  bool isMainThread() const;
  static bool onMainThread() { return main().isMainThread(); }

  // Schedules a timer that first fires after its interval. Main thread only. A repeating timer
  // then fires every interval counted from its previous fire time, so it does not drift; ticks
  // missed while the loop was busy are skipped, not fired in a burst. An interval of zero or less
  // fires on the next turn, and repeats no faster than kMinimumTimerInterval.
  TimerPtr scheduleTimer(double intervalSeconds, bool repeats, Timer::Callback callback,
                         std::any userInfo = {});
  void addTimer(const TimerPtr& timer);  // schedules an existing timer; main thread only
  // Moves a scheduled one-shot timer so that it fires intervalSeconds from now, as if it had
  // just been scheduled with that interval, without making a new one: a holder that re-arms
  // the same timeout over and over allocates nothing. False, with nothing changed, when the
  // timer is invalid, repeats or is not scheduled on this loop (it fired already). Main thread
  // only.
  bool rescheduleTimer(const TimerPtr& timer, double intervalSeconds);

  // Runs until stop(). Waits for posted work and, with the real clock, for timers.
  void run();
  // Any thread. Ends the current run(), or makes the next run() return after one turn when none
  // is running, so a stop sent just before run() starts is never lost.
  void stop();

  // Runs posted work and due timers until there is nothing left to do now. Returns the number of
  // items run. Never waits.
  std::size_t runUntilIdle();
  // Runs until the predicate holds, waiting for posts (and real-time timers) in between, or until
  // the wall-time limit passes. Returns whether the predicate held. For tests and the tool.
  bool runUntil(const std::function<bool()>& predicate,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Manual clock only: moves time forward by the duration, firing due timers in order and
  // running posted work between them. Timers scheduled on the way fire too when they fall due
  // within the duration. Calling it with the real clock is a programming error: it asserts in
  // debug builds and does nothing otherwise.
  void advance(Clock::Duration by);
  void advanceSeconds(double seconds) { advance(secondsToDuration(seconds)); }

  // Number of valid scheduled timers (tests).
  std::size_t timerCount() const;
  // Fire time of the earliest valid timer, if any.
  std::optional<Clock::SteadyTime> nextTimerFireTime() const;

  // Drops every posted item and timer, invalidating the timers, and clears a pending stop
  // (tests, between cases). Main thread only; the caller becomes the main thread.
  void reset();

 private:
  // The set of timers, ordered by fire time, then scheduling order. The key is kept beside the
  // timer so that a lookup among thousands of timers reads only the tree's nodes, not every
  // timer it passes. A timer's key changes only while it is out of the map. A one-shot timer
  // pushed later keeps its old, earlier key until it reaches the front, where it is settled
  // (re-inserted under its true key) before anything reads it. Invalidated timers leave when
  // they reach the front, or in a sweep once the map has doubled since the last one, so a busy
  // loop with many timers stays logarithmic.
  struct TimerKey {
    Clock::SteadyTime fireTime;
    std::uint64_t sequence;
    auto operator<=>(const TimerKey&) const = default;
  };
  using TimerMap = std::pmr::map<TimerKey, TimerPtr>;
  static TimerKey keyOf(const Timer& timer) { return {timer.fireTime(), timer.sequence()}; }
  static TimerKey queuedKeyOf(const Timer& timer) {
    return {timer.queuedFireTime_, timer.queuedSequence_};
  }

  // Timers taken out of the set, kept alive until the holder goes out of scope after the lock
  // is released: their callbacks own arbitrary state, whose destructors may call back into the
  // loop. The timers are chained through themselves, so a sweep that drops thousands of them
  // allocates nothing.
  class DroppedTimers {
   public:
    DroppedTimers() = default;
    DroppedTimers(const DroppedTimers&) = delete;
    DroppedTimers& operator=(const DroppedTimers&) = delete;
    ~DroppedTimers();
    void add(TimerPtr timer);

   private:
    TimerPtr head_;
  };

  RunLoop();
  bool runOneDueTimer(Clock::SteadyTime now);
  std::size_t drainPosted();
  void bindToCurrentThread();
  // The valid timer that fires first (earliest fire time, then scheduling order), with the
  // front of the set settled; prunes invalid timers into `dropped` so they are destroyed
  // outside the lock.
  TimerPtr earliestTimerLocked(DroppedTimers& dropped) const;
  // False when no timer can be due at `now` (cheap: reads only the set's first node).
  bool mayHaveDueTimerLocked(Clock::SteadyTime now) const;
  void scheduleLocked(const TimerPtr& timer, Clock::SteadyTime now);
  // Records on the timer where the set now holds it.
  static void insertLocked(TimerMap::iterator entry);
  // Takes the entry out of the set, moving the iterator to the next one.
  TimerPtr eraseLocked(TimerMap::iterator& entry) const;
  // Waits for a post, a stop, a timer change or the deadline, whichever comes first.
  void waitForWork(std::unique_lock<std::mutex>& lock,
                   std::optional<std::chrono::steady_clock::time_point> deadline);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> posted_;
  // The set's nodes come from a pool of their own, packed together instead of scattered among
  // whatever else the heap holds, so a walk down the set touches fewer cache lines.
  std::pmr::unsynchronized_pool_resource timerNodes_;
  mutable TimerMap timers_{&timerNodes_};
  mutable std::size_t sweptSize_ = 0;
  std::uint64_t timerSequence_ = 0;
  std::uint64_t wakeCount_ = 0;  // bumped by every event a waiting loop must look at
  std::atomic<std::thread::id> mainThread_;
  bool stopRequested_ = false;
};

}  // namespace kalvora::platform
