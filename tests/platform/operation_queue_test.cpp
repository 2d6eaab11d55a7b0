/*
 * Checks that queued operations run away from the calling thread, within the limit of their queue,
 * and that the in-flight count covers all queues together. Gate holds operations inside their
 * bodies until the test lets them go, Occupancy records the highest overlap, and eventually polls
 * for effects that no wait call covers. The in-flight count is shared by the process, so each test
 * sees its own operations through before it ends; otherwise the exact counts in another test would
 * be off.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/OperationQueue.h"

namespace kalvora::platform {
namespace {

using namespace std::chrono_literals;

// Lets a test hold operations inside main() and release them when it chooses; every wait has a
// limit so a fault fails the test instead of hanging it.
class Gate {
 public:
  // The flag changes under the mutex, so a thread between its check and its sleep cannot miss the
  // wake-up. The gate never closes again, and later passes return at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns false if the limit ran out with the gate still closed.
  bool pass(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts how many operations are inside main() at once.
struct Occupancy {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  void enter() {
    const int value = ++now;
    int seen = peak.load();
    // A failed exchange reloads seen, so the loop ends once value is stored or another thread has
    // set a peak at least as high. With value 3 and seen 2, a rival storing 4 makes seen 4 and
    // ends the loop.
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
  }
  void leave() { --now; }
};

// Repeats the check until it holds or ten seconds have passed, and tells which. The condition may
// run many times, so it should only look at state.
bool eventually(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(OperationQueueTest, RunsEveryOperationOffTheCallingThreadAndWaits) {
  OperationQueue queue;
  std::atomic<int> ran{0};
  std::atomic<bool> onCaller{false};
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < 200; ++i) {
    queue.addOperation([&] {
      if (std::this_thread::get_id() == caller) onCaller = true;
      ++ran;
    });
  }
  // The operations refer to locals of the test, so these may not go out of scope before the last
  // one has finished.
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran, 200);
  EXPECT_FALSE(onCaller);
  EXPECT_EQ(OperationQueue::operationsInFlight(), 0u);
}

TEST(OperationQueueTest, DefaultQueueOverlapsOperations) {
  OperationQueue queue;
  EXPECT_EQ(queue.maxConcurrentOperationCount(),
            OperationQueue::kDefaultMaxConcurrentOperationCount);
  // Four operations that each wait for all four to be inside main(): only overlap lets them pass.
  std::atomic<int> inside{0};
  std::atomic<int> passed{0};
  for (int i = 0; i < 4; ++i) {
    queue.addOperation([&] {
      ++inside;
      // The count is never lowered, so an operation that looks late still sees 4. If fewer than
      // four could overlap, the early ones would time out and passed would stay below 4.
      if (eventually([&] { return inside == 4; })) ++passed;
    });
  }
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(passed, 4);
}

TEST(OperationQueueTest, PositiveLimitCapsConcurrencyAndOneMeansInOrder) {
  for (int limit : {1, 2}) {
    SCOPED_TRACE(limit);
    OperationQueue queue(limit);
    Occupancy occupancy;
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 40; ++i) {
      queue.addOperation([&, i] {
        occupancy.enter();
        {
          // A limit of 2 lets two operations reach the vector at the same time.
          std::lock_guard lock(mutex);
          order.push_back(i);
        }
        // Giving up the processor while still counted as inside invites another operation in, so a
        // limit that fails to hold is more likely to show in the peak.
        std::this_thread::yield();
        occupancy.leave();
      });
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order.size(), 40u);
    EXPECT_LE(occupancy.peak, limit);
    // Only a limit of 1 fixes the order; with 2, neighbouring operations may record themselves the
    // other way round.
    if (limit == 1) {
      for (int i = 0; i < 40; ++i) EXPECT_EQ(order[i], i);
    }
  }
}

TEST(OperationQueueTest, QueuesShareThePoolAndInFlightCountsThemAll) {
  OperationQueue serial(1), open;
  Gate gate;
  std::atomic<int> ran{0};
  // The comma makes each operation count itself only after the gate has let it through, so none
  // can finish before the in-flight check.
  for (int i = 0; i < 3; ++i) serial.addOperation([&] { gate.pass(), ++ran; });
  open.addOperation([&] { gate.pass(), ++ran; });
  // One of the serial queue's is running and two wait behind it; all count.
  EXPECT_EQ(OperationQueue::operationsInFlight(), 4u);
  gate.open();
  serial.waitUntilAllOperationsAreFinished();
  open.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran, 4);
  EXPECT_EQ(OperationQueue::operationsInFlight(), 0u);
}

// Waits at the gate and then counts itself. It holds only references, so the gate and the counter
// have to outlive the operation, even where the queue does not.
class Recording : public Operation {
 public:
  explicit Recording(Gate& gate, std::atomic<int>& ran) : gate_(gate), ran_(ran) {}
  void main() override {
    gate_.pass();
    ++ran_;
  }

 private:
  Gate& gate_;
  std::atomic<int>& ran_;
};

TEST(OperationQueueTest, OperationsOutliveTheirQueue) {
  Gate gate;
  std::atomic<int> ran{0};
  std::weak_ptr<Operation> watch;
  {
    // The queue is destroyed at the end of this block while the gate is still shut. If its
    // destructor waited for the operations, they would run into the gate's limit and be gone by
    // the first check on watch.
    OperationQueue queue(1);
    auto first = std::make_shared<Recording>(gate, ran);
    queue.addOperation(first);
    auto held = std::make_shared<Recording>(gate, ran);  // waits behind the limit
    watch = held;
    // Moving the pointer in leaves the test with no strong reference, so watch tells whether
    // anything else still keeps the operation.
    queue.addOperation(std::move(held));
  }
  EXPECT_FALSE(watch.expired()) << "the pool keeps a queued operation alive";
  gate.open();
  // With the queue gone there is nothing to wait on, so the test polls. It also may not return
  // earlier, as the operations use its gate and counter.
  EXPECT_TRUE(eventually([&] { return ran == 2 && OperationQueue::operationsInFlight() == 0; }));
  EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "and lets it go once it has run";
}

TEST(OperationQueueTest, OperationsMayAddOperations) {
  OperationQueue queue(2);
  std::atomic<int> ran{0};
  // The function reaches itself by reference, but depth is copied into each new operation because
  // the parameter is gone once the parent returns.
  std::function<void(int)> spawn = [&](int depth) {
    ++ran;
    if (depth < 5) {
      queue.addOperation([&, depth] { spawn(depth + 1); });
      queue.addOperation([&, depth] { spawn(depth + 1); });
    }
  };
  queue.addOperation([&] { spawn(0); });
  // Children are added while their parent is still running, so the queue cannot look finished
  // before the whole tree is done: 1 + 2 + 4 + 8 + 16 + 32 = 63.
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran, 63);  // a full binary tree of depth 5
}

}  // namespace
}  // namespace kalvora::platform
