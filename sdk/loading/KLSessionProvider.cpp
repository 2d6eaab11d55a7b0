#include "loading/KLSessionProvider.h"

#include "loading/KLLivePausePollingOperation.h"
#include "loading/KLLiveSessionLoadOperation.h"
#include "loading/KLSessionProviderDelegate.h"
#include "loading/KLVASTPollingOperation.h"
#include "manager/KLError.h"
#include "platform/RunLoop.h"
#include "session/KLLivePauseSession.h"
#include "session/KLLiveSession.h"
#include "session/KLVLiveSession.h"

namespace kalvora {

namespace {

// The error of operations that this build does not carry yet.
platform::ErrorPtr notAvailable(std::string_view what) {
  return KLError::errorFromCode(KRErrorNotAvailable,
                                std::string(what) + " is not available in this build",
                                std::nullopt);
}

}  // namespace

KLSessionProvider::KLSessionProvider(const std::shared_ptr<KLSessionProviderDelegate>& delegate)
    : loadSessionsQueue_(platform::OperationQueue::kDefaultMaxConcurrentOperationCount),
      sessionProviderDelegate_(delegate) {}

void KLSessionProvider::loadLiveSession(std::shared_ptr<KLLiveSession> session) {
  loadSessionsQueue_.addOperation(KLLiveSessionLoadOperation::initWithLiveSession(
      std::move(session), sessionProviderDelegate_.lock()));
}

void KLSessionProvider::loadLivePauseSession(std::shared_ptr<KLLivePauseSession> session) {
  loadSessionsQueue_.addOperation(KLLiveSessionLoadOperation::initWithLivePauseSession(
      std::move(session), sessionProviderDelegate_.lock()));
}

void KLSessionProvider::loadVLiveSession(std::shared_ptr<KLVLiveSession> session) {
  loadVoDSession(std::move(session));
}

void KLSessionProvider::loadVoDSession(std::shared_ptr<KLNonLinearSession> session) {
  // The non-linear load reports as its operation will: from the queue, on the main thread.
  auto delegate = sessionProviderDelegate_.lock();
  (void)session;
  loadSessionsQueue_.addOperation([delegate] {
    platform::RunLoop::main().post([delegate] {
      if (delegate) {
        delegate->requestingNonLinearSessionDidFailWithError(
            notAvailable("Loading on-demand and start-over streams"));
      }
    });
  });
}

void KLSessionProvider::pollForAdServerData(std::shared_ptr<KLSession> session) {
  if (auto live = std::dynamic_pointer_cast<KLLiveSession>(session)) {
    loadSessionsQueue_.addOperation(
        KLVASTPollingOperation::initWithSession(std::move(live), sessionProviderDelegate_.lock()));
    return;
  }
  const bool timeline = dynamic_cast<KLVLiveSession*>(session.get()) != nullptr ||
                        dynamic_cast<KLLivePauseSession*>(session.get()) != nullptr;
  if (!timeline) return;  // on demand: the whole timeline came with the load
  auto delegate = sessionProviderDelegate_.lock();
  loadSessionsQueue_.addOperation([delegate] {
    platform::RunLoop::main().post([delegate] {
      if (delegate) delegate->pollingForVMAPResponseDidFailWithError(notAvailable("VMAP polling"));
    });
  });
}

void KLSessionProvider::pollLivePause(std::shared_ptr<KLLivePauseSession> session) {
  if (!session) return;
  loadSessionsQueue_.addOperation(KLLivePausePollingOperation::initWithSession(
      std::move(session), sessionProviderDelegate_.lock()));
}

}  // namespace kalvora
