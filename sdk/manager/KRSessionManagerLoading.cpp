// The session manager's answers to its session provider and redirect broker.
#include "kalvora/KRSessionManager.h"

#include <cmath>
#include <limits>

#include "kalvora/KRStream.h"
#include "loading/KLRedirectBroker.h"
#include "platform/RunLoop.h"
#include "session/KLSession.h"

namespace kalvora {

void KRSessionManager::requestingLiveSessionDidParseData() {
  if (!session_) return;
  if (session_->analyticUrl().empty()) {
    initialisationState_ = kStateInitialisedWithoutAnalytics;
  } else if (playbackMode() == kPlaybackModeLivePause) {
    initialisationState_ = session_->pauseUrl().empty() ? kStateLivePauseWithoutPauseURL
                                                        : kStateInitialisedWithAnalytics;
  } else {
    initialisationState_ = kStateInitialisedWithAnalytics;
  }
  postSessionDidInitialise();
}

void KRSessionManager::requestingNonLinearSessionDidParseData() {
  if (!session_) return;
  if (playbackMode() == kPlaybackModeVLive && session_->analyticUrl().empty()) {
    initialisationState_ = kStateInitialisedWithoutAnalytics;
  } else {
    initialisationState_ = kStateInitialisedWithAnalytics;
  }
  postSessionDidInitialise();
}

void KRSessionManager::requestingLiveSessionDidFailWithError(platform::ErrorPtr error) {
  loadDidFail(std::move(error));
}

void KRSessionManager::requestingNonLinearSessionDidFailWithError(platform::ErrorPtr error) {
  loadDidFail(std::move(error));
}

void KRSessionManager::loadDidFail(platform::ErrorPtr error) {
  const auto failover = sessionLoadProperties_->failoverURL();
  // The player would be handed any other scheme unchecked (a local file, say); such a failover
  // is no failover, and the host hears the load's error.
  if (failover && failover->isHTTP() && session_) {
    session_->setSourceAsFailover(*failover);
    // The stream's source follows the player URL, which the failed load left empty or pointing
    // at what failed.
    session_->setPlayerUrl(failover->absoluteString());
    sessionLoadProperties_->setFailoverURL(std::nullopt);
    initialisationState_ = kStateInitialisedWithoutAnalytics;
    postSessionDidInitialise();
    return;
  }
  session_.reset();
  postErrorToDelegate(std::move(error));
}

// Polls are started by the playback timers, which this build does not run; their results have
// nothing to schedule.
void KRSessionManager::pollingForVASTResponseDidParseData(std::optional<std::string>,
                                                          std::int64_t) {}
void KRSessionManager::pollingForVASTResponseDidFailWithError(platform::ErrorPtr) {}
void KRSessionManager::pollingForVMAPResponseDidParseData(std::optional<std::string>,
                                                          std::int64_t) {}
void KRSessionManager::pollingForVMAPResponseDidFailWithError(platform::ErrorPtr) {}
void KRSessionManager::pollingLivePauseDidComplete(std::int64_t) {}
void KRSessionManager::pollingLivePauseDidFailWithError(platform::ErrorPtr) {}

std::optional<std::vector<std::string>> KRSessionManager::vastUrlIgnoreList() {
  return sessionLoadProperties_->vastUrlIgnorePatterns();
}

std::int64_t KRSessionManager::requestTimeout() {
  // Truncated toward zero. A host may ask for an unbounded wait with an infinite time-out, which
  // has no whole-second value: out-of-range values saturate, and a time-out that is not a number
  // sets no limit.
  const double seconds = sessionLoadProperties_->timeout();
  if (std::isnan(seconds)) return 0;
  if (seconds >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (seconds < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  // A positive time-out under one second would truncate to 0, which the transfer reads as no
  // limit at all: the host asked for a short wait, so give it the shortest whole second.
  if (seconds > 0 && seconds < 1) return 1;
  return static_cast<std::int64_t>(seconds);
}

void KRSessionManager::didCaptureRedirectUrl(const platform::URL& url, std::int64_t playbackMode) {
  sessionLoadProperties_->setIsRedirectURL(false);
  // A second manager does the real load and reports to the same observer.
  switch (playbackMode) {
    case kPlaybackModeVoD:
      createForVoD(url, *sessionLoadProperties_, delegate_);
      break;
    case kPlaybackModeLive:
      createForLive(url, *sessionLoadProperties_, delegate_);
      break;
    case kPlaybackModeVLive:
      createForNonLinearStartOver(url, *sessionLoadProperties_, delegate_);
      break;
    case kPlaybackModeLivePause:
      createForLivePause(url, *sessionLoadProperties_, delegate_);
      break;
    default:
      break;
  }
  redirect_.reset();
}

void KRSessionManager::didFailToCaptureRedirectUrl(std::optional<platform::URL>,
                                                   platform::ErrorPtr error) {
  session_.reset();
  auto self = shared_from_this();
  platform::RunLoop::main().post(
      [self, error = std::move(error)]() mutable { self->postErrorToDelegate(std::move(error)); });
  redirect_.reset();
}

}  // namespace kalvora
