#include "platform/OperationQueue.h"

#include <algorithm>
#include <cassert>
#include <thread>
#include <vector>

namespace kalvora::platform {

namespace {

class FunctionOperation final : public Operation {
 public:
  explicit FunctionOperation(std::function<void()> work) : work_(std::move(work)) {}
  void main() override { work_(); }

 private:
  std::function<void()> work_;
};

// What the pool keeps per queue; guarded by the pool's mutex.
struct QueueState {
  int limit = 0;                                   // <= 0: no limit
  int running = 0;                                 // handed to the pool, not yet finished
  std::size_t inFlight = 0;                        // waiting + running
  std::deque<std::shared_ptr<Operation>> waiting;  // held back by the limit
};

struct Task {
  std::shared_ptr<QueueState> queue;
  std::shared_ptr<Operation> operation;
};

thread_local bool onPoolThread = false;

// The process-wide pool. Its threads start with the first operation and are joined when the
// process exits; operations still queued then are dropped, those running are finished first.
class Pool {
 public:
  static Pool& instance() {
    static Pool pool;
    return pool;
  }

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    workAvailable_.notify_all();
    finished_.notify_all();
    for (auto& thread : threads_) {
      if (thread.get_id() == std::this_thread::get_id())
        thread.detach();  // exit() called from an operation
      else
        thread.join();
    }
  }

  void submit(const std::shared_ptr<QueueState>& queue, std::shared_ptr<Operation> operation) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;  // the process is exiting: dropped like the rest of the queue
      startLocked();
      ++inFlight_;
      ++queue->inFlight;
      if (queue->limit > 0 && queue->running >= queue->limit) {
        queue->waiting.push_back(std::move(operation));
        return;
      }
      ++queue->running;
      ready_.push_back({queue, std::move(operation)});
    }
    workAvailable_.notify_one();
  }

  void waitUntilFinished(const std::shared_ptr<QueueState>& queue) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return queue->inFlight == 0 || stopping_; });
  }

  std::size_t inFlight() {
    std::lock_guard lock(mutex_);
    return inFlight_;
  }

 private:
  void startLocked() {
    if (!threads_.empty()) return;
    const unsigned count = std::max(4u, std::thread::hardware_concurrency());
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }

  void work() {
    onPoolThread = true;
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        workAvailable_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
        if (stopping_) return;
        task = std::move(ready_.front());
        ready_.pop_front();
      }
      task.operation->main();
      // The operation and whatever it owns go before the books are updated, so a waiter that
      // wakes finds them released.
      task.operation.reset();
      bool more = false;
      {
        std::lock_guard lock(mutex_);
        auto& queue = *task.queue;
        --queue.running;
        --queue.inFlight;
        --inFlight_;
        if (!queue.waiting.empty() && (queue.limit <= 0 || queue.running < queue.limit)) {
          ++queue.running;
          ready_.push_back({task.queue, std::move(queue.waiting.front())});
          queue.waiting.pop_front();
          more = true;
        }
      }
      finished_.notify_all();
      if (more) workAvailable_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable finished_;
  std::deque<Task> ready_;
  std::vector<std::thread> threads_;
  std::size_t inFlight_ = 0;
  bool stopping_ = false;
};

}  // namespace

struct OperationQueue::State : QueueState {};

OperationQueue::OperationQueue(int maxConcurrentOperationCount)
    : state_(std::make_shared<State>()), maxConcurrent_(maxConcurrentOperationCount) {
  state_->limit = maxConcurrentOperationCount;
}

// Operations already added keep the queue's state alive and run to completion.
OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  Pool::instance().submit(state_, std::move(operation));
}

void OperationQueue::addOperation(std::function<void()> work) {
  if (!work) return;
  addOperation(std::make_shared<FunctionOperation>(std::move(work)));
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  // On a pool thread this could wait for its own operation, or for work that no free thread
  // is left to run.
  assert(!onPoolThread && "waitUntilAllOperationsAreFinished on a pool thread");
  if (onPoolThread) return;
  Pool::instance().waitUntilFinished(state_);
}

std::size_t OperationQueue::operationsInFlight() { return Pool::instance().inFlight(); }

}  // namespace kalvora::platform
