// The re-entrant lock: taken again by its holder, exclusive between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/RecursiveMutex.h"

namespace kalvora::platform {
namespace {

TEST(RecursiveMutexTest, ItsHolderTakesItAgainAndOtherThreadsWaitUntilTheLastRelease) {
  RecursiveMutex mutex;
  mutex.lock();
  ASSERT_TRUE(mutex.try_lock());
  mutex.lock();

  const auto tryFromAnotherThread = [&mutex] {
    bool taken = false;
    std::thread([&] {
      taken = mutex.try_lock();
      if (taken) mutex.unlock();
    }).join();
    return taken;
  };
  mutex.unlock();
  mutex.unlock();
  EXPECT_FALSE(tryFromAnotherThread()) << "held once more";
  mutex.unlock();
  EXPECT_TRUE(tryFromAnotherThread());
}

// Nested sections on several threads at once: a counter changed only under the lock, read and
// written in two steps, loses no update.
TEST(RecursiveMutexTest, NestedSectionsOnSeveralThreadsExcludeEachOther) {
  RecursiveMutex mutex;
  long counter = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard outer(mutex);
        const long seen = counter;
        std::lock_guard inner(mutex);
        counter = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
}  // namespace kalvora::platform
