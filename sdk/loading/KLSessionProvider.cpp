/*
 * Turns each load or poll request into one operation on a shared queue, giving it the session and
 * the delegate. The load methods fix the operation themselves, while pollForAdServerData picks it
 * from the session's runtime type. The delegate is held weakly and locked anew for each request,
 * so an operation created after the delegate has gone receives null.
 */
#include "loading/KLSessionProvider.h"

#include "base/KLError.h"
#include "kalvora/KRStream.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KLLivePausePollingOperation.h"
#include "loading/KLLiveSessionLoadOperation.h"
#include "loading/KLNonLinearSessionLoadOperation.h"
#include "loading/KLSessionProviderDelegate.h"
#include "loading/KLVASTPollingOperation.h"
#include "loading/KLVMAPPollingOperation.h"
#include "session/KLLivePauseSession.h"
#include "session/KLLiveSession.h"
#include "session/KLVLiveSession.h"

namespace kalvora {

// The queue gets the platform's default concurrency and no dependencies are set between
// operations, so do not count on a poll waiting for an earlier load.
KLSessionProvider::KLSessionProvider(const std::shared_ptr<KLSessionProviderDelegate>& delegate)
    : loadSessionsQueue_(platform::OperationQueue::kDefaultMaxConcurrentOperationCount),
      sessionProviderDelegate_(delegate) {}

void KLSessionProvider::loadLiveSession(std::shared_ptr<KLLiveSession> session) {
  loadSessionsQueue_.addOperation(KLLiveSessionLoadOperation::initWithLiveSession(
      std::move(session), sessionProviderDelegate_.lock()));
}

// Loads through the live operation, although the later polls of such a session take the VMAP path
// of the non-linear ones.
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
  // The cast yields a second pointer, so session is still intact for the checks below when it is
  // not a live one.
  if (auto live = std::dynamic_pointer_cast<KLLiveSession>(session)) {
    loadSessionsQueue_.addOperation(
        KLVASTPollingOperation::initWithSession(std::move(live), delegate));
    return;
  }
  // Start-over and live-pause timelines grow by VMAP polls; on demand, the whole timeline came
  // with the load.
  std::int64_t mode;
  // These casts only choose the mode; ownership stays with session until it is moved into the
  // operation.
  if (dynamic_cast<KLVLiveSession*>(session.get()) != nullptr) {
    mode = kPlaybackModeVLive;
  } else if (dynamic_cast<KLLivePauseSession*>(session.get()) != nullptr) {
    mode = kPlaybackModeLivePause;
  } else {
    // A null session ends here as well, since every cast of null gives null; nothing is queued.
    return;
  }
  // The unchecked cast relies on both types accepted above deriving from KLNonLinearSession; a
  // type added there must do so too.
  loadSessionsQueue_.addOperation(KLVMAPPollingOperation::initWithSession(
      std::static_pointer_cast<KLNonLinearSession>(std::move(session)), delegate, mode));
}

// Separate from the VMAP poll that pollForAdServerData queues for the same kind of session; one
// does not trigger the other here.
void KLSessionProvider::pollLivePause(std::shared_ptr<KLLivePauseSession> session) {
  if (!session) return;
  loadSessionsQueue_.addOperation(KLLivePausePollingOperation::initWithSession(
      std::move(session), sessionProviderDelegate_.lock()));
}

}  // namespace kalvora
