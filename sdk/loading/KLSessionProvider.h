// KLSessionProvider: queues the operations that load sessions and poll the ad service.
//
// The session manager makes a new provider for every load and every poll and lets it go at
// once: a queued operation lives on until it has reported. The queue is not serial; operations
// of different providers run independently. The delegate is held weakly here and strongly by
// each operation, so it stays alive until every outstanding operation has reported (on the
// main thread). Any thread may use a provider.
#pragma once

#include <memory>

#include "platform/OperationQueue.h"

namespace kalvora {

class KLLivePauseSession;
class KLLiveSession;
class KLNonLinearSession;
class KLSession;
class KLSessionProviderDelegate;
class KLVLiveSession;

class KLSessionProvider {
 public:
  KLSessionProvider() = delete;
  explicit KLSessionProvider(const std::shared_ptr<KLSessionProviderDelegate>& delegate);
  KLSessionProvider(const KLSessionProvider&) = delete;
  KLSessionProvider& operator=(const KLSessionProvider&) = delete;

  void loadLiveSession(std::shared_ptr<KLLiveSession> session);
  void loadLivePauseSession(std::shared_ptr<KLLivePauseSession> session);
  void loadVLiveSession(std::shared_ptr<KLVLiveSession> session);
  void loadVoDSession(std::shared_ptr<KLNonLinearSession> session);

  // A VAST poll for live sessions, a VMAP poll for start-over and live-pause sessions, nothing
  // for on-demand ones.
  void pollForAdServerData(std::shared_ptr<KLSession> session);
  void pollLivePause(std::shared_ptr<KLLivePauseSession> session);

  platform::OperationQueue& loadSessionsQueue() { return loadSessionsQueue_; }

 private:
  platform::OperationQueue loadSessionsQueue_;
  std::weak_ptr<KLSessionProviderDelegate> sessionProviderDelegate_;
};

}  // namespace kalvora
