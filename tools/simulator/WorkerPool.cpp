/*
 * Runs queued jobs on threads that share one mutex, one condition variable and the counters alive_
 * and parked_. A worker sleeps until there is a job, a shutdown or a surplus of unparked workers,
 * and takes jobs before it considers ending. Parking raises parked_ and may start a replacement;
 * destroying the Parked object lowers it again and lets a surplus worker end.
 */
#include "tools/simulator/WorkerPool.h"

#include <utility>

namespace kalvora::simulator {

namespace {

// Set by run on each worker's own thread, so parkCurrentWorker finds its pool without an argument.
thread_local WorkerPool* currentPool = nullptr;

}  // namespace

WorkerPool::WorkerPool(std::size_t workers, std::size_t maxParked)
    : workers_(workers == 0 ? 1 : workers), maxParked_(maxParked) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < workers_; ++i) spawnLocked();
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
  }
  wake_.notify_one();
}

void WorkerPool::shutdown() {
  std::list<Slot> slots;
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
    // The slots are moved out so that the joins happen without the mutex, which the workers need
    // to finish. Splicing keeps each slot's address, so the pointers held by running threads stay
    // valid.
    slots.splice(slots.end(), slots_);
  }
  wake_.notify_all();
  for (Slot& slot : slots) {
    if (slot.thread.joinable()) slot.thread.join();
  }
}

WorkerPool::Parked WorkerPool::parkCurrentWorker() {
  WorkerPool* pool = currentPool;
  if (!pool) return Parked();
  std::lock_guard lock(pool->mutex_);
  ++pool->parked_;
  // With 4 workers, the first to park leaves 4 - 1 = 3 free, so a fifth starts. A surplus worker
  // that has not ended yet fills the gap instead.
  if (!pool->shutdown_ && pool->alive_ - pool->parked_ < pool->workers_ &&
      pool->parked_ <= pool->maxParked_) {
    pool->spawnLocked();
  }
  return Parked(pool);
}

WorkerPool::Parked::~Parked() {
  if (pool_) pool_->unpark();
}

void WorkerPool::unpark() {
  {
    std::lock_guard lock(mutex_);
    --parked_;
  }
  // An idle spare worker may now end.
  wake_.notify_all();
}

std::size_t WorkerPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void WorkerPool::spawnLocked() {
  // Threads that ended are joined here, so spare workers that come and go leave nothing behind.
  for (auto slot = slots_.begin(); slot != slots_.end();) {
    if (slot->finished) {
      // The join cannot deadlock under the mutex: finished is set with the mutex held, so seeing
      // it means that thread has already released the lock.
      slot->thread.join();
      slot = slots_.erase(slot);
    } else {
      ++slot;
    }
  }
  Slot& slot = slots_.emplace_back();
  ++alive_;
  slot.thread = std::thread([this, &slot] { run(&slot); });
}

void WorkerPool::run(Slot* slot) {
  currentPool = this;
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty() || shutdown_ || hasSpareLocked(); });
      // Queued jobs come first even during a shutdown, so the queue is drained before the workers
      // end.
      if (jobs_.empty()) {
        // Shutting down, or a spare worker that is no longer needed.
        --alive_;
        slot->finished = true;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace kalvora::simulator
