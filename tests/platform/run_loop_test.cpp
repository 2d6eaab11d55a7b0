#include "kalvora/platform/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/MainLoopFixture.h"

namespace kalvora::platform {
namespace {

using namespace std::chrono_literals;

// Times are read relative to origin_, so an expectation can name plain values such as 1500
// whatever the manual clock starts at.
class RunLoopTest : public testing::ManualClockTest {
 protected:
  // Milliseconds of manual time since the test began; exact, since the clock moves in
  // nanoseconds.
  std::int64_t ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steadyNow() - origin_).count();
  }
  void SetUp() override {
    ManualClockTest::SetUp();
    // Read after the base set-up, so that anything it does to the clock is already part of the
    // origin.
    origin_ = steadyNow();
  }

  RunLoop& loop() { return RunLoop::main(); }
  Clock::SteadyTime origin_{};
};

TEST_F(RunLoopTest, PostIsAsynchronousAndFirstInFirstOut) {
  std::vector<std::string> order;
  loop().post([&] {
    order.push_back("a");
    // Posted from running work: goes behind what was already queued.
    loop().post([&] { order.push_back("c"); });
  });
  loop().post([&] { order.push_back("b"); });
  EXPECT_TRUE(order.empty());  // never inline, also on the main thread
  // The count includes work posted during the run: a and b were queued before the call, c by a
  // while it ran.
  EXPECT_EQ(loop().runUntilIdle(), 3u);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(RunLoopTest, PostsFromManyThreadsAllRunInEachThreadsOrder) {
  constexpr int kThreads = 4, kPerThread = 500;
  // Sized before the threads start. Only posted work writes to the lists, and that runs on the
  // loop's thread, so they need no lock.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      EXPECT_FALSE(RunLoop::onMainThread());
      for (int i = 0; i < kPerThread; ++i) {
        // t and i are copied because the work may run after the posting thread has moved on or
        // ended; the shared containers are captured by reference and outlive the wait below.
        loop().post([&, t, i] {
          EXPECT_TRUE(RunLoop::onMainThread());
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  // An EXPECT and not an ASSERT: returning early would destroy threads that are still joinable,
  // which terminates the process.
  EXPECT_TRUE(runUntil([&] { return total == kThreads * kPerThread; }));
  for (auto& thread : threads) thread.join();
  for (const auto& list : seen) {
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(list[i], i);
  }
}

TEST_F(RunLoopTest, TimersFireInFireTimeOrderThenSchedulingOrder) {
  std::vector<std::string> fired;
  auto record = [&](std::string name) {
    // The name is copied, since record's parameter is gone by the time the timer fires. The time
    // is read inside the callback and so is the moment of firing.
    return [&, name](Timer&) { fired.push_back(name + "@" + std::to_string(ms())); };
  };
  loop().scheduleTimer(0.3, false, record("late"));
  loop().scheduleTimer(0.1, true, record("tick"));
  loop().scheduleTimer(0.2, false, record("tieA"));
  loop().scheduleTimer(0.2, false, record("tieB"));
  // At 300 ms late comes before tick because it was scheduled first, although tick has already
  // fired twice by then.
  advance(0.3);
  // At 200 ms three timers are due: the repeating one keeps the place it was scheduled in.
  EXPECT_EQ(fired, (std::vector<std::string>{"tick@100", "tick@200", "tieA@200", "tieB@200",
                                             "late@300", "tick@300"}));
}

TEST_F(RunLoopTest, TimerFiresExactlyItsIntervalAfterScheduling) {
  int fired = 0;
  auto timer = loop().scheduleTimer(1.0, false, [&](Timer& t) {
    EXPECT_TRUE(t.isValid());  // still valid during its own callback
    ++fired;
  });
  // The two steps add up to exactly one second, so a timer that fired a millisecond early or late
  // would fail one of the checks.
  advance(0.999);
  EXPECT_EQ(fired, 0);
  advance(0.001);
  EXPECT_EQ(fired, 1);
  advance(5);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isValid());
  EXPECT_EQ(loop().timerCount(), 0u);
}

TEST_F(RunLoopTest, RescheduleMovesAScheduledOneShotTimerAndRefusesOthers) {
  std::vector<std::string> fired;
  auto record = [&](std::string name) {
    return [&, name](Timer&) { fired.push_back(name + "@" + std::to_string(ms())); };
  };
  auto watchdog = loop().scheduleTimer(1.0, false, record("watchdog"));
  loop().scheduleTimer(1.5, false, record("other"));
  advance(0.5);
  // Pushed back past the other timer, and again earlier: the last interval counts from now.
  EXPECT_TRUE(loop().rescheduleTimer(watchdog, 2.0));
  // The clock stands at 500 ms, so the timer moves to 2500 and then to 500 + 1200 = 1700. The
  // second interval is not added to the first.
  EXPECT_TRUE(loop().rescheduleTimer(watchdog, 1.2));
  EXPECT_EQ(loop().timerCount(), 2u);
  advance(1.2);
  EXPECT_EQ(fired, (std::vector<std::string>{"other@1500", "watchdog@1700"}));

  // Once fired, invalidated or repeating, a timer is not moved.
  EXPECT_FALSE(loop().rescheduleTimer(watchdog, 1.0));
  auto cancelled = loop().scheduleTimer(1.0, false, record("cancelled"));
  cancelled->invalidate();
  EXPECT_FALSE(loop().rescheduleTimer(cancelled, 1.0));
  auto tick = loop().scheduleTimer(1.0, true, record("tick"));
  EXPECT_FALSE(loop().rescheduleTimer(tick, 0.1));
  // The clock stands at 1700 ms, so the refused move leaves the first tick at 1700 + 1000 = 2700.
  advance(1.0);
  EXPECT_EQ(fired.back(), "tick@2700");
}

TEST_F(RunLoopTest, ATimeoutPushedBackOverAndOverFiresOnceAtItsLastTimeAndInTurn) {
  std::vector<std::string> fired;
  auto record = [&](std::string name) {
    return [&, name](Timer&) { fired.push_back(name + "@" + std::to_string(ms())); };
  };
  auto watchdog = loop().scheduleTimer(1.0, false, record("watchdog"));
  loop().scheduleTimer(3.0, false, record("a"));
  loop().scheduleTimer(4.0, false, record("b"));
  advance(0.5);
  ASSERT_TRUE(loop().rescheduleTimer(watchdog, 1.0));
  // The earliest fire time is the timer's new one, not the place it held.
  EXPECT_EQ(loop().nextTimerFireTime(), origin_ + 1500ms);
  // Re-armed every half second; twice it lands on another timer's time and, scheduled later,
  // fires after it.
  for (int i = 0; i < 5; ++i) {
    // The clock goes from 1000 to 3000 ms and the deadline from 2000 to 4000, one second ahead in
    // each round. It ties with a at 3000 in the third round but is moved on before that time
    // comes, and ties with b at 4000 in the last, where it stays.
    advance(0.5);
    ASSERT_TRUE(loop().rescheduleTimer(watchdog, 1.0)) << ms();
  }
  EXPECT_EQ(fired, std::vector<std::string>{"a@3000"});
  EXPECT_EQ(loop().timerCount(), 2u);
  advance(2.0);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@3000", "b@4000", "watchdog@4000"}));
  EXPECT_FALSE(loop().rescheduleTimer(watchdog, 1.0));
  EXPECT_EQ(loop().timerCount(), 0u);
  EXPECT_EQ(loop().nextTimerFireTime(), std::nullopt);
}

TEST_F(RunLoopTest, RepeatingTimerKeepsItsGridAcrossAdvances) {
  std::vector<std::int64_t> at;
  loop().scheduleTimer(0.3, true, [&](Timer&) { at.push_back(ms()); });
  // The advances end at 1000, 1250 and 1300 ms, none of them a multiple of 300, so a period
  // restarted by an advance would show. After 1200 the next tick stays due at 1500.
  advance(1.0);
  advance(0.25);
  advance(0.05);
  EXPECT_EQ(at, (std::vector<std::int64_t>{300, 600, 900, 1200}));
  EXPECT_EQ(ms(), 1300);
  ASSERT_TRUE(loop().nextTimerFireTime());
  EXPECT_EQ(*loop().nextTimerFireTime() - origin_, 1500ms);
}

TEST_F(RunLoopTest, RepeatingTimerFarBehindSkipsMissedTicks) {
  int fired = 0;
  loop().scheduleTimer(1.0, true, [&](Timer&) { ++fired; });
  // Time jumps past ten ticks without the loop running, as when the main thread was blocked.
  manualClock().advance(10s + 500ms);
  // The clock reads 10.5 s. The overdue timer fires once, not ten times, and its next tick is the
  // first multiple of its period still ahead, 11 s, and not 10.5 + 1.
  loop().runUntilIdle();
  EXPECT_EQ(fired, 1);
  ASSERT_TRUE(loop().nextTimerFireTime());
  EXPECT_EQ(*loop().nextTimerFireTime() - origin_, 11s) << "stays on the original grid";
}

TEST_F(RunLoopTest, InvalidateFromOwnCallbackStopsTheTimerAndTheLoopLetsGo) {
  int fired = 0;
  WeakTimer weak = loop().scheduleTimer(0.5, true, [&](Timer& t) {
    if (++fired == 3) t.invalidate();
  });
  advance(10);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(loop().timerCount(), 0u);
  EXPECT_TRUE(weak.expired()) << "the loop owns timers; nobody else held this one";
  EXPECT_FALSE(loop().nextTimerFireTime());
}

TEST_F(RunLoopTest, InvalidatedTimerDueAtTheSameMomentDoesNotFire) {
  std::vector<std::string> fired;
  // Declared before the first timer because that callback refers to it. It is assigned below,
  // before the clock moves, so it is set when the callback runs.
  TimerPtr second;
  loop().scheduleTimer(1, false, [&](Timer&) {
    fired.push_back("first");
    second->invalidate();
    second->invalidate();  // a second invalidation is harmless
  });
  second = loop().scheduleTimer(1, false, [&](Timer&) { fired.push_back("second"); });
  advance(2);
  EXPECT_EQ(fired, std::vector<std::string>{"first"});
}

TEST_F(RunLoopTest, ManyInvalidatedTimersAreLetGoAtOnceOutsideTheLoopsLock) {
  // Each callback owns state whose destructor calls back into the loop, as a session's does;
  // letting go of them all at once must neither deadlock on the loop's lock nor recurse once per
  // timer.
  struct PostsWhenDestroyed {
    ~PostsWhenDestroyed() {
      RunLoop::main().post([] {});
    }
  };
  constexpr std::size_t kTimers = 100'000;
  std::vector<WeakTimer> timers;
  timers.reserve(kTimers);
  for (std::size_t i = 0; i < kTimers; ++i) {
    auto owned = std::make_shared<PostsWhenDestroyed>();
    timers.push_back(loop().scheduleTimer(60, false, [owned](Timer&) {}));
  }
  for (const auto& weak : timers) weak.lock()->invalidate();
  // Nothing is due: what runs is the posts of the destructors, one for every timer.
  EXPECT_EQ(loop().runUntilIdle(), kTimers);
  EXPECT_TRUE(std::all_of(timers.begin(), timers.end(), [](const auto& t) { return t.expired(); }));
}

TEST_F(RunLoopTest, NonPositiveIntervalFiresOnNextTurnWithoutSpinning) {
  // NaN is listed because it compares false with every number, so a plain test for interval <= 0
  // would let it through.
  for (double interval : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(interval);
    // The repeating timer of the previous round is still scheduled and refers to counters that
    // have gone out of scope, so it has to go before the loop runs again.
    loop().reset();
    int oneShot = 0, repeating = 0;
    loop().scheduleTimer(interval, false, [&](Timer&) { ++oneShot; });
    loop().scheduleTimer(interval, true, [&](Timer&) { ++repeating; });
    EXPECT_EQ(oneShot + repeating, 0);
    loop().runUntilIdle();
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(repeating, 1) << "time does not move, so it is not due again";
    // Ten milliseconds at the 1 ms period add ten repeats to the first: 1 + 10 = 11.
    advance(0.010);
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(repeating, 11) << "repeats at the shortest period, 1 ms";
  }
}

TEST_F(RunLoopTest, AdvanceFiresTimersAndWorkScheduledOnTheWay) {
  std::vector<std::string> events;
  auto log = [&](std::string what) { events.push_back(what + "@" + std::to_string(ms())); };
  loop().scheduleTimer(1, false, [&](Timer&) {
    log("outer");
    loop().post([&] { log("posted"); });
    loop().scheduleTimer(0.5, false, [&](Timer&) { log("inner"); });
    loop().scheduleTimer(5, false, [&](Timer&) { log("beyond"); });
  });
  loop().scheduleTimer(1.2, false, [&](Timer&) { log("between"); });
  // Posted work runs before time moves on, hence posted@1000. inner is due at 1000 + 500 = 1500,
  // within this advance; beyond is due at 6000 and is the one timer left.
  advance(2);
  EXPECT_EQ(events,
            (std::vector<std::string>{"outer@1000", "posted@1000", "between@1200", "inner@1500"}));
  EXPECT_EQ(ms(), 2000);
  EXPECT_EQ(loop().timerCount(), 1u);
}

TEST_F(RunLoopTest, AdvanceRunsPostedWorkAtTheEnd) {
  int ran = 0;
  loop().post([&] {
    ++ran;
    loop().post([&] { ++ran; });
  });
  // An advance by zero moves no time but still runs the queue until it is empty, including work
  // posted by work.
  advance(0);
  EXPECT_EQ(ran, 2);
  advance(-1);  // never backwards
  EXPECT_EQ(ms(), 0);
}

TEST_F(RunLoopTest, ResetDropsWorkAndInvalidatesTimers) {
  int ran = 0;
  loop().post([&] { ++ran; });
  auto timer = loop().scheduleTimer(1, true, [&](Timer&) { ++ran; });
  // The test holds the timer itself, so it can see that reset marks it invalid and does not merely
  // forget it.
  loop().reset();
  EXPECT_FALSE(timer->isValid());
  EXPECT_EQ(loop().timerCount(), 0u);
  advance(5);
  EXPECT_EQ(ran, 0);
}

TEST_F(RunLoopTest, ResetFromPostedWorkDropsTheRestOfTheBatch) {
  int ran = 0;
  // Both items are queued before the loop runs. Reset must also drop work the loop has already
  // picked up for this turn, not just what is posted later.
  loop().post([&] { loop().reset(); });
  loop().post([&] { ++ran; });
  loop().runUntilIdle();
  EXPECT_EQ(ran, 0);
}

TEST_F(RunLoopTest, RunEndsOnStopFromAnotherThreadAndWakesForPosts) {
  std::vector<int> order;
  // The posts may arrive before run() starts or while it is waiting; both orders must give the
  // same result.
  std::thread poster([&] {
    loop().post([&] { order.push_back(1); });
    loop().post([&] {
      order.push_back(2);
      // Joined inside the work item, so the stop has arrived by the time this item returns, and 2
      // is already recorded.
      std::thread([&] { loop().stop(); }).join();
    });
  });
  loop().run();  // returns only once the stop arrived
  poster.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(RunLoopTest, StopBeforeRunIsNotLost) {
  // The join completes the stop before run() is entered. A lost stop would show as a hang, not as
  // a failed expectation.
  std::thread([&] { loop().stop(); }).join();
  loop().run();
  SUCCEED();
}

TEST_F(RunLoopTest, RunWaitsForRealTimeTimers) {
  // Without the manual clock nothing here advances time, so run() itself has to wait until each
  // tick is due.
  setClock(nullptr);
  int fired = 0;
  loop().scheduleTimer(0.005, true, [&](Timer& t) {
    if (++fired == 2) {
      t.invalidate();
      loop().stop();
    }
  });
  loop().run();
  EXPECT_EQ(fired, 2);
}

TEST_F(RunLoopTest, RunUntilSeesStateChangedByAnotherThreadWithoutAPost) {
  std::atomic<bool> done{false};
  std::atomic<int> looks{0};
  // Sets the flag only once the loop is already waiting, so no post can be what wakes it.
  std::thread worker([&] {
    while (looks < 3) std::this_thread::yield();
    done = true;
  });
  // The comma operator counts the look and then gives the flag. The worker waits for three looks,
  // so the first two always find it unset; ten seconds is only the bound for a failure.
  EXPECT_TRUE(runUntil([&] { return ++looks, done.load(); }, 10s));
  worker.join();
}

TEST_F(RunLoopTest, RunUntilGivesUpAtTheLimitWithoutMovingManualTime) {
  int fired = 0;
  loop().scheduleTimer(0.001, false, [&](Timer&) { ++fired; });
  // The limit is measured in real time. Manual time stays at 0, so the timer due at 1 ms does not
  // fire however long the wait takes.
  EXPECT_FALSE(runUntil([] { return false; }, 20ms));
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(ms(), 0);
}

TEST_F(RunLoopTest, TheThreadThatRunsTheLoopIsTheMainThread) {
  // Starts as true so that the check fails if the worker never stores its answer.
  std::atomic<bool> mainSeenOnWorker{true};
  std::thread([&] { mainSeenOnWorker = RunLoop::onMainThread(); }).join();
  EXPECT_FALSE(mainSeenOnWorker);
  EXPECT_TRUE(RunLoop::onMainThread());

  // Another thread that drives the loop becomes the main thread.
  std::thread([&] {
    loop().runUntilIdle();
    mainSeenOnWorker = RunLoop::onMainThread();
  }).join();
  EXPECT_TRUE(mainSeenOnWorker);
  EXPECT_FALSE(RunLoop::onMainThread());
  // Running the loop from this thread again takes the role back from the worker, which has already
  // ended.
  loop().runUntilIdle();
  EXPECT_TRUE(RunLoop::onMainThread());
}

// A background thread (a queued load, say) may be the first to reach the run loop, before the
// host has run it; it must not be taken for the main thread meanwhile.
TEST(RunLoopMainThreadTest, AFirstTouchFromAnotherThreadLeavesTheInitialThreadMain) {
  // There is no fixture here, as its set-up could reach the loop first. The worker is joined
  // before the initial thread asks, so the worker's call comes first, and the exit status carries
  // the result out of the child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, the loop not yet touched
  EXPECT_EXIT(
      {
        bool workerIsMain = true;
        std::thread([&] { workerIsMain = RunLoop::onMainThread(); }).join();
        std::exit(!workerIsMain && RunLoop::onMainThread() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RunLoopTest, AddTimerSchedulesAnExistingTimerOnce) {
  int fired = 0;
  auto timer = std::make_shared<Timer>(
      1.0, true, [&](Timer&) { ++fired; }, std::string("info"));
  loop().addTimer(timer);
  loop().addTimer(timer);  // already scheduled
  // One firing shows that the second addTimer added no second entry; two entries would have
  // counted 2.
  advance(1);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(std::any_cast<std::string>(timer->userInfo()), "info");
  timer->invalidate();
  loop().addTimer(timer);  // an invalid timer is not scheduled again
  advance(5);
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace kalvora::platform
