// RecursiveMutex: a re-entrant lock that is cheap to take again by the thread holding it.
//
// A session's operations call one another and each takes the session lock, so most of its
// acquisitions are by the thread that holds it already. std::recursive_mutex makes every one of
// those a call into the thread library; this lock answers them from its owner field and takes
// the plain mutex underneath only on a thread's first acquisition.
//
// Threads: any. Lockable as std::recursive_mutex is; only the holding thread unlocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

namespace kalvora::platform {

class RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() {
    if (reenter()) return;
    mutex_.lock();
    own();
  }

  bool try_lock() {
    if (reenter()) return true;
    if (!mutex_.try_lock()) return false;
    own();
    return true;
  }

  void unlock() {
    if (--depth_ != 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }

 private:
  // Only a thread holding the mutex stores its own id, and it clears it before letting go: a
  // thread that reads its own id holds the lock, whatever other threads are doing.
  bool reenter() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    ++depth_;
    return true;
  }
  void own() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
  }

  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  std::size_t depth_ = 0;  // read and written by the holder only
};

}  // namespace kalvora::platform
