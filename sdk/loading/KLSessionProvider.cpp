#include "loading/KLSessionProvider.h"

#include "loading/KLLiveSessionLoadOperation.h"
#include "loading/KLNonLinearSessionLoadOperation.h"
#include "loading/KLSessionProviderDelegate.h"
#include "loading/KLVMAPPollingOperation.h"
#include "kalvora/KRStream.h"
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
  loadSessionsQueue_.addOperation(KLNonLinearSessionLoadOperation::initWithVLiveSession(
      std::move(session), sessionProviderDelegate_.lock()));
}

void KLSessionProvider::loadVoDSession(std::shared_ptr<KLNonLinearSession> session) {
  loadSessionsQueue_.addOperation(KLNonLinearSessionLoadOperation::initWithVoDSession(
      std::move(session), sessionProviderDelegate_.lock()));
}

void KLSessionProvider::pollForAdServerData(std::shared_ptr<KLSession> session) {
  auto delegate = sessionProviderDelegate_.lock();
  if (dynamic_cast<KLLiveSession*>(session.get()) != nullptr) {
    loadSessionsQueue_.addOperation([delegate] {
      platform::RunLoop::main().post([delegate] {
        if (delegate) delegate->pollingForVASTResponseDidFailWithError(notAvailable("VAST polling"));
      });
    });
    return;
  }
  // Start-over and live-pause timelines grow by VMAP polls; on demand, the whole timeline came
  // with the load.
  std::int64_t mode;
  if (dynamic_cast<KLVLiveSession*>(session.get()) != nullptr) {
    mode = kPlaybackModeVLive;
  } else if (dynamic_cast<KLLivePauseSession*>(session.get()) != nullptr) {
    mode = kPlaybackModeLivePause;
  } else {
    return;
  }
  loadSessionsQueue_.addOperation(KLVMAPPollingOperation::initWithSession(
      std::static_pointer_cast<KLNonLinearSession>(std::move(session)), delegate, mode));
}

void KLSessionProvider::pollLivePause(std::shared_ptr<KLLivePauseSession> session) {
  if (!session) return;
  auto delegate = sessionProviderDelegate_.lock();
  loadSessionsQueue_.addOperation([delegate] {
    platform::RunLoop::main().post([delegate] {
      if (delegate) delegate->pollingLivePauseDidFailWithError(notAvailable("Live-pause polling"));
    });
  });
}

}  // namespace kalvora
