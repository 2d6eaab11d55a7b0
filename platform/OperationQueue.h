// OperationQueue: runs operations on a process-wide pool of background threads.
//
// An operation is an object with one main() that runs to completion on a pool thread. A queue
// with the default concurrency (-1) lets its operations overlap; a positive limit caps how many
// of its operations run at once. A queued operation is kept alive by the pool until it has run,
// even when its queue is destroyed first. Any thread may add operations. The pool has
// max(4, hardware threads) threads, started with the first operation; at process exit it
// finishes the operations that are running, drops those still queued and joins its threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kalvora::platform {

class Operation {
 public:
  virtual ~Operation() = default;
  virtual void main() = 0;
};

class OperationQueue {
 public:
  static constexpr int kDefaultMaxConcurrentOperationCount = -1;

  explicit OperationQueue(int maxConcurrentOperationCount = kDefaultMaxConcurrentOperationCount);
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  int maxConcurrentOperationCount() const { return maxConcurrent_; }

  void addOperation(std::shared_ptr<Operation> operation);
  void addOperation(std::function<void()> work);

  // Blocks until every operation added to this queue so far (and any added meanwhile) has
  // finished. Not on a pool thread: there it asserts in debug builds and returns at once.
  void waitUntilAllOperationsAreFinished();

  // Operations of all queues that are queued or running (tests and the play harness).
  static std::size_t operationsInFlight();

 private:
  struct State;
  std::shared_ptr<State> state_;
  int maxConcurrent_;
};

}  // namespace kalvora::platform
