// LoadOutcomeObserver: hears the one call a session manager makes to its observer when a load
// ends, for the tool's commands that wait for it.
//
// The manager keeps its observer alive; the observer lets go of the manager as soon as the
// outcome has been taken, so the two do not keep each other. Main thread only, like the calls.
#pragma once

#include <memory>

#include "kalvora/KRSessionManagerObserver.h"
#include "tools/cli/StreamLoad.h"

namespace kalvora::cli {

class LoadOutcomeObserver final : public KRSessionManagerObserver {
 public:
  void sessionDidInitialise(std::shared_ptr<KRSessionManager> manager,
                            std::shared_ptr<KRStream> stream) override {
    if (heard_) return;
    heard_ = true;
    manager_ = std::move(manager);
    stream_ = std::move(stream);
  }
  void operationDidFailWithError(platform::ErrorPtr error) override {
    if (heard_) return;
    heard_ = true;
    error_ = std::move(error);
  }

  bool heard() const { return heard_; }
  void moveInto(LoadOutcome& outcome) {
    outcome.manager = std::move(manager_);
    outcome.stream = std::move(stream_);
    outcome.error = std::move(error_);
  }

 private:
  bool heard_ = false;
  std::shared_ptr<KRSessionManager> manager_;
  std::shared_ptr<KRStream> stream_;
  platform::ErrorPtr error_;
};

}  // namespace kalvora::cli
