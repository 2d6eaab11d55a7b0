// RecordingSessionObserver: a session-manager observer that records what it is told, and on
// which thread, for the manager tests. Main thread only, like the calls it receives.
#pragma once

#include <memory>
#include <vector>

#include "kalvora/KRSessionManagerObserver.h"
#include "kalvora/KRStream.h"
#include "kalvora/platform/RunLoop.h"
#include "manager/KLSessionManager.h"

namespace kalvora::testing {

class RecordingSessionObserver : public KRSessionManagerObserver {
 public:
  void sessionDidInitialise(std::shared_ptr<KRSessionManager> manager,
                            std::shared_ptr<KRStream> stream) override {
    note();
    // Every manager the library hands out is its own implementation, whose internals the
    // manager tests inspect.
    managers.push_back(std::static_pointer_cast<KLSessionManager>(std::move(manager)));
    streams.push_back(std::move(stream));
  }
  void operationDidFailWithError(platform::ErrorPtr error) override {
    note();
    errors.push_back(std::move(error));
  }

  std::size_t calls() const { return managers.size() + errors.size(); }
  // Waits on the main run loop until the observer has heard `count` calls.
  bool waitForCalls(std::size_t count = 1) {
    return platform::RunLoop::main().runUntil([&] { return calls() >= count; },
                                              std::chrono::seconds(20));
  }
  // The managers hold this observer; dropping them breaks the cycle at the end of a test.
  void release() {
    managers.clear();
    streams.clear();
  }

  std::vector<std::shared_ptr<KLSessionManager>> managers;
  std::vector<std::shared_ptr<KRStream>> streams;
  std::vector<platform::ErrorPtr> errors;
  bool allOnMainThread = true;

 private:
  void note() { allOnMainThread = allOnMainThread && platform::RunLoop::onMainThread(); }
};

}  // namespace kalvora::testing
