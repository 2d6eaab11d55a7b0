#include "kalvora/platform/RunLoop.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace kalvora::platform {

namespace {

using SteadyTime = Clock::SteadyTime;
using Duration = Clock::Duration;

// Longest single wait of run(); the loop simply looks again, so far-off timers need no special
// care in the condition variable.
constexpr Duration kLongestWait = std::chrono::hours(1);
// runUntil() also re-checks its predicate this often, because the state it watches may be
// changed by another thread without a post.
constexpr Duration kPredicatePoll = std::chrono::milliseconds(5);

SteadyTime addSaturating(SteadyTime t, Duration d) {
  if (d > Duration::zero() && t.time_since_epoch() > SteadyTime::duration::max() - d)
    return SteadyTime::max();
  return t + d;
}

Duration firstDelay(const Timer& timer) {
  const double seconds = timer.interval();
  if (!(seconds > 0)) return Duration::zero();  // also NaN
  return secondsToDuration(seconds);
}

Duration period(const Timer& timer) {
  return std::max(firstDelay(timer), RunLoop::kMinimumTimerInterval);
}

// A sweep of invalidated timers happens once the set holds this many more than after the last.
constexpr std::size_t kSweepSlack = 64;

}  // namespace

RunLoop& RunLoop::main() {
  // Never destroyed: pool threads may still post while the process exits.
  static RunLoop* loop = new RunLoop();
  return *loop;
}

namespace {

// Made during static initialisation, on the process's initial thread, so that a pool or
// transfer thread that reaches the loop before the host has run it is never taken for the main
// thread.
[[maybe_unused]] RunLoop& gMainLoopAtStart = RunLoop::main();

}  // namespace

RunLoop::RunLoop() : mainThread_(std::this_thread::get_id()) {}

void RunLoop::DroppedTimers::add(TimerPtr timer) {
  timer->nextDropped_ = std::move(head_);
  head_ = std::move(timer);
}

RunLoop::DroppedTimers::~DroppedTimers() {
  // One at a time from the front: letting the chain destroy itself would recurse once per timer.
  while (head_) {
    TimerPtr next = std::move(head_->nextDropped_);
    head_ = std::move(next);
  }
}

void RunLoop::post(Work work) {
  if (!work) return;
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
    ++wakeCount_;
  }
  wake_.notify_all();
}

bool RunLoop::isMainThread() const { return mainThread_.load() == std::this_thread::get_id(); }

void RunLoop::bindToCurrentThread() {
  // Read first: the loop is run a turn at a time, and the thread seldom changes.
  const auto self = std::this_thread::get_id();
  if (mainThread_.load(std::memory_order_relaxed) != self) mainThread_.store(self);
}

TimerPtr RunLoop::scheduleTimer(double intervalSeconds, bool repeats, Timer::Callback callback,
                                std::any userInfo) {
  auto timer =
      std::make_shared<Timer>(intervalSeconds, repeats, std::move(callback), std::move(userInfo));
  addTimer(timer);
  return timer;
}

void RunLoop::addTimer(const TimerPtr& timer) {
  if (!timer || !timer->isValid()) return;
  const SteadyTime now = clock().steadyNow();
  {
    std::lock_guard lock(mutex_);
    if (timer->queued_) return;  // already scheduled
    scheduleLocked(timer, now);
    insertLocked(timers_.emplace_hint(timers_.end(), keyOf(*timer), timer));
    ++wakeCount_;
  }
  wake_.notify_all();
}

bool RunLoop::rescheduleTimer(const TimerPtr& timer, double intervalSeconds) {
  if (!timer || !timer->isValid() || timer->repeats()) return false;
  const SteadyTime now = clock().steadyNow();
  {
    std::lock_guard lock(mutex_);
    if (!timer->queued_) return false;
    timer->setInterval(intervalSeconds);
    scheduleLocked(timer, now);
    // Pushed later, the timer keeps its (now early) place in the set and moves only once that
    // place reaches the front, where entries are settled before anything reads them. Moved
    // earlier, it must move at once.
    if (keyOf(*timer) < queuedKeyOf(*timer)) {
      auto node = timers_.extract(queuedKeyOf(*timer));
      node.key() = keyOf(*timer);
      insertLocked(timers_.insert(std::move(node)).position);
    }
    ++wakeCount_;
  }
  wake_.notify_all();
  return true;
}

void RunLoop::scheduleLocked(const TimerPtr& timer, SteadyTime now) {
  timer->setFireTime(addSaturating(now, firstDelay(*timer)));
  timer->setSequence(++timerSequence_);
}

void RunLoop::insertLocked(TimerMap::iterator entry) {
  Timer& timer = *entry->second;
  timer.queued_ = true;
  timer.queuedFireTime_ = entry->first.fireTime;
  timer.queuedSequence_ = entry->first.sequence;
}

TimerPtr RunLoop::eraseLocked(TimerMap::iterator& entry) const {
  TimerPtr timer = std::move(entry->second);
  timer->queued_ = false;
  entry = timers_.erase(entry);
  return timer;
}

bool RunLoop::mayHaveDueTimerLocked(SteadyTime now) const {
  // No entry's time is later than its timer's, so a front not yet due means nothing is due:
  // answered from the set's own node, without reading a timer (with thousands of timers, likely
  // one that is not in the cache). A pending sweep counts as work, so that it happens.
  if (timers_.empty()) return false;
  return timers_.begin()->first.fireTime <= now || timers_.size() > 2 * sweptSize_ + kSweepSlack;
}

TimerPtr RunLoop::earliestTimerLocked(DroppedTimers& dropped) const {
  if (timers_.size() > 2 * sweptSize_ + kSweepSlack) {
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second->isValid()) {
        ++it;
      } else {
        dropped.add(eraseLocked(it));
      }
    }
    sweptSize_ = timers_.size();
  }
  while (!timers_.empty()) {
    auto front = timers_.begin();
    if (!front->second->isValid()) {
      dropped.add(eraseLocked(front));
      continue;
    }
    // A timer pushed later sits ahead of its time: put it where it now belongs and look again.
    // Every other entry's time is at most its timer's, so a settled front is the true earliest.
    if (front->first == keyOf(*front->second)) return front->second;
    auto node = timers_.extract(front);
    node.key() = keyOf(*node.mapped());
    insertLocked(timers_.insert(std::move(node)).position);
  }
  return nullptr;
}

bool RunLoop::runOneDueTimer(SteadyTime now) {
  DroppedTimers dropped;  // destroyed outside the lock
  TimerPtr timer;
  {
    std::lock_guard lock(mutex_);
    if (!mayHaveDueTimerLocked(now)) return false;
    timer = earliestTimerLocked(dropped);
    if (!timer || timer->fireTime() > now) return false;
    // Out of the set before its key changes or its callback runs, so a nested turn cannot fire
    // it twice.
    auto node = timers_.extract(timers_.begin());
    timer->queued_ = false;
    if (timer->repeats()) {
      // The next tick counts from the scheduled fire time, not from now, so it never drifts;
      // ticks already missed are skipped.
      const Duration step = period(*timer);
      SteadyTime next = addSaturating(timer->fireTime(), step);
      if (next <= now) next = addSaturating(next, step * ((now - next) / step + 1));
      timer->setFireTime(next);
      node.key() = keyOf(*timer);
      insertLocked(timers_.insert(std::move(node)).position);
    }
  }
  timer->fire();
  return true;
}

std::size_t RunLoop::drainPosted() {
  // Only what is queued now: work posted by this work runs on the next round, after anything
  // posted before it.
  std::size_t queued;
  {
    std::lock_guard lock(mutex_);
    queued = posted_.size();
  }
  std::size_t ran = 0;
  while (ran < queued) {
    Work work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) break;  // reset() ran meanwhile
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ++ran;
  }
  return ran;
}

std::size_t RunLoop::runUntilIdle() {
  bindToCurrentThread();
  // Due means due at entry: a repeating timer slower than its own interval cannot keep this
  // call from returning.
  const SteadyTime now = clock().steadyNow();
  std::size_t count = 0;
  for (;;) {
    {
      // One look decides an idle turn, the common case of a host that runs the loop between
      // events: nothing posted and no timer due.
      std::lock_guard lock(mutex_);
      if (posted_.empty() && !mayHaveDueTimerLocked(now)) break;
    }
    count += drainPosted();
    if (runOneDueTimer(now)) ++count;
  }
  return count;
}

void RunLoop::waitForWork(std::unique_lock<std::mutex>& lock,
                          std::optional<std::chrono::steady_clock::time_point> deadline) {
  const auto latest = std::chrono::steady_clock::now() + kLongestWait;
  const auto until = deadline ? std::min(*deadline, latest) : latest;
  const std::uint64_t seen = wakeCount_;
  wake_.wait_until(lock, until, [&] { return wakeCount_ != seen; });
}

void RunLoop::run() {
  bindToCurrentThread();
  for (;;) {
    runUntilIdle();
    DroppedTimers dropped;
    std::unique_lock lock(mutex_);
    if (stopRequested_) {
      stopRequested_ = false;
      lock.unlock();
      return;
    }
    if (!posted_.empty()) continue;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // A manual clock only moves through advance(), so waiting for its timers would be forever.
    if (!clock().isManual()) {
      if (auto timer = earliestTimerLocked(dropped)) deadline = timer->fireTime();
    }
    waitForWork(lock, deadline);
    lock.unlock();
  }
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    ++wakeCount_;
  }
  wake_.notify_all();
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
  bindToCurrentThread();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (predicate()) return true;
    runUntilIdle();
    if (predicate()) return true;
    DroppedTimers dropped;
    std::unique_lock lock(mutex_);
    const auto realNow = std::chrono::steady_clock::now();
    if (realNow >= deadline) return false;
    if (!posted_.empty()) continue;
    auto wakeAt = std::min(deadline, realNow + kPredicatePoll);
    if (!clock().isManual()) {
      if (auto timer = earliestTimerLocked(dropped)) wakeAt = std::min(wakeAt, timer->fireTime());
    }
    waitForWork(lock, wakeAt);
    lock.unlock();
  }
}

void RunLoop::advance(Clock::Duration by) {
  auto* manual = dynamic_cast<ManualClock*>(&clock());
  assert(manual && "RunLoop::advance needs a ManualClock installed");
  if (!manual) return;
  bindToCurrentThread();
  const SteadyTime target = addSaturating(manual->steadyNow(), std::max(by, Duration::zero()));
  for (;;) {
    while (drainPosted() > 0) {
    }
    SteadyTime due{};
    {
      DroppedTimers dropped;
      std::unique_lock lock(mutex_);
      TimerPtr timer = earliestTimerLocked(dropped);
      if (!timer || timer->fireTime() > target) break;
      due = timer->fireTime();
      lock.unlock();
    }
    manual->setSteady(due);
    runOneDueTimer(manual->steadyNow());
  }
  manual->setSteady(target);
  while (drainPosted() > 0) {
  }
}

std::size_t RunLoop::timerCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      timers_.begin(), timers_.end(), [](const auto& entry) { return entry.second->isValid(); }));
}

std::optional<Clock::SteadyTime> RunLoop::nextTimerFireTime() const {
  DroppedTimers dropped;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  if (const TimerPtr timer = earliestTimerLocked(dropped)) return timer->fireTime();
  return std::nullopt;
}

void RunLoop::reset() {
  bindToCurrentThread();
  // Destroying dropped work can post again (a captured object's destructor, say); such posts
  // are dropped too, a bounded number of rounds so a pathological destructor cannot hang us.
  for (int round = 0; round < 16; ++round) {
    std::deque<Work> work;
    std::vector<TimerPtr> timers;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty() && timers_.empty()) break;
      work.swap(posted_);
      for (auto& entry : timers_) {
        entry.second->queued_ = false;
        timers.push_back(std::move(entry.second));
      }
      timers_.clear();
      sweptSize_ = 0;
    }
    for (const auto& timer : timers) timer->invalidate();
  }
  std::lock_guard lock(mutex_);
  stopRequested_ = false;
}

}  // namespace kalvora::platform
