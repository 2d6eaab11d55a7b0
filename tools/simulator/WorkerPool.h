// WorkerPool: the simulator's request threads, which a delayed answer does not use up.
//
// The HTTP server hands every connection to a thread of this pool for the whole exchange, so an
// answer that waits (a fault's delay) holds its thread. A worker that is about to wait parks
// itself; while it is parked the pool starts another worker in its place, so that `workers`
// threads always remain for other requests (the control routes above all), up to `maxParked`
// parked workers at once. Spare workers end once they are idle again. Any thread may enqueue;
// park() is for the pool's own workers and does nothing on other threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace kalvora::simulator {

class WorkerPool : public httplib::TaskQueue {
 public:
  WorkerPool(std::size_t workers, std::size_t maxParked);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  // While one lives, the worker that made it does not count as one of the pool's workers.
  class Parked {
   public:
    Parked() = default;
    Parked(Parked&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
    Parked& operator=(Parked&&) = delete;
    ~Parked();

   private:
    friend class WorkerPool;
    explicit Parked(WorkerPool* pool) : pool_(pool) {}
    WorkerPool* pool_ = nullptr;
  };
  // Parks the calling worker of whichever pool it belongs to; nothing on other threads.
  static Parked parkCurrentWorker();

  // Threads alive now (tests).
  std::size_t threadCount() const;

 private:
  struct Slot {
    std::thread thread;
    bool finished = false;
  };

  void run(Slot* slot);
  void spawnLocked();
  void unpark();
  // More workers are free than the pool needs: an idle one may end.
  bool hasSpareLocked() const { return alive_ - parked_ > workers_; }

  const std::size_t workers_;
  const std::size_t maxParked_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::list<std::function<void()>> jobs_;
  std::list<Slot> slots_;  // list: a slot stays where it is while its thread runs
  std::size_t alive_ = 0;
  std::size_t parked_ = 0;
  bool shutdown_ = false;
};

}  // namespace kalvora::simulator
