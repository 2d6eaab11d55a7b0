// The session manager's answers to its session provider and redirect broker.
#include "manager/KLSessionManager.h"

#include <cmath>
#include <limits>

#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRStream.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KLRedirectBroker.h"
#include "reporting/KLAnalyticValues.h"
#include "reporting/KLReportsManager.h"
#include "session/KLLiveSession.h"
#include "session/KLSession.h"

namespace kalvora {

void KLSessionManager::requestingLiveSessionDidParseData() {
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

void KLSessionManager::requestingNonLinearSessionDidParseData() {
  if (!session_) return;
  if (playbackMode() == kPlaybackModeVLive && session_->analyticUrl().empty()) {
    initialisationState_ = kStateInitialisedWithoutAnalytics;
  } else {
    initialisationState_ = kStateInitialisedWithAnalytics;
  }
  // The timeline came with the load: its interactive and overlay resources can be fetched now.
  if (session_->adBreakCount() > 0) preloadVAST();
  postSessionDidInitialise();
}

void KLSessionManager::requestingLiveSessionDidFailWithError(platform::ErrorPtr error) {
  loadDidFail(std::move(error));
}

void KLSessionManager::requestingNonLinearSessionDidFailWithError(platform::ErrorPtr error) {
  loadDidFail(std::move(error));
}

void KLSessionManager::loadDidFail(platform::ErrorPtr error) {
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

// Poll results. Each schedules the next poll; a poll that reports after a shutdown or a
// playback error is ignored, so nothing is scheduled, replayed or published for it. A host
// called back from a publication may shut the manager down: the rest of the result then stops.

void KLSessionManager::pollingForVASTResponseDidParseData(std::optional<std::string> payload,
                                                          std::int64_t retry) {
  adServerPollInFlight_ = false;
  if (!acceptsPollResults()) return;
  auto self = shared_from_this();
  auto session = session_;
  schedulePollingForAdServerData(retry);
  if (payload) {
    KLReportsManager::sharedReportsManager().publish({analytic::payload(std::move(payload))},
                                                     {kKlPayloadKey}, KlVASTReceivedNotification);
    if (!acceptsPollResults()) return;
  }
  // The advert whose first tag came before its VAST may be known now.
  if (auto live = std::dynamic_pointer_cast<KLLiveSession>(session)) {
    live->replayPendingTimedMeta();
    if (!acceptsPollResults()) return;
  }
  if (session && session->adBreakCount() > 0) preloadVAST();
}

void KLSessionManager::pollingForVASTResponseDidFailWithError(platform::ErrorPtr) {
  adServerPollInFlight_ = false;
  if (acceptsPollResults()) schedulePollingForAdServerData(kPollRetryDelayAfterFailure);
}

void KLSessionManager::pollingForVMAPResponseDidParseData(std::optional<std::string> payload,
                                                          std::int64_t retry) {
  adServerPollInFlight_ = false;
  if (!acceptsPollResults()) return;
  auto self = shared_from_this();
  auto session = session_;
  schedulePollingForAdServerData(retry);
  if (payload) {
    KLReportsManager::sharedReportsManager().publish({analytic::payload(std::move(payload))},
                                                     {kKlPayloadKey}, KlVMAPReceivedNotification);
    if (!acceptsPollResults()) return;
  }
  if (session && session->adBreakCount() > 0) preloadVAST();
}

void KLSessionManager::pollingForVMAPResponseDidFailWithError(platform::ErrorPtr) {
  adServerPollInFlight_ = false;
  if (acceptsPollResults()) schedulePollingForAdServerData(kPollRetryDelayAfterFailure);
}

// The pause URL is kept alive only while playback stays paused: an answer that comes after the
// resume schedules nothing.
void KLSessionManager::pollingLivePauseDidComplete(std::int64_t retry) {
  livePausePollInFlight_ = false;
  if (!isShutdown_ && isPlaybackPaused_) schedulePollingLivePause(retry);
}

void KLSessionManager::pollingLivePauseDidFailWithError(platform::ErrorPtr) {
  livePausePollInFlight_ = false;
  if (!isShutdown_ && isPlaybackPaused_) schedulePollingLivePause(kPollRetryDelayAfterFailure);
}

std::optional<std::vector<std::string>> KLSessionManager::vastUrlIgnoreList() {
  return sessionLoadProperties_->vastUrlIgnorePatterns();
}

std::int64_t KLSessionManager::requestTimeout() {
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

void KLSessionManager::didCaptureRedirectUrl(const platform::URL& url, std::int64_t playbackMode) {
  sessionLoadProperties_->setIsRedirectURL(false);
  // The host got no session adapter from the call that started the capture, so none could reach
  // its player: the captured stream is loaded by the library itself.
  sessionLoadProperties_->setUseProxy(false);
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

void KLSessionManager::didFailToCaptureRedirectUrl(std::optional<platform::URL>,
                                                   platform::ErrorPtr error) {
  session_.reset();
  auto self = shared_from_this();
  platform::RunLoop::main().post(
      [self, error = std::move(error)]() mutable { self->postErrorToDelegate(std::move(error)); });
  redirect_.reset();
}

}  // namespace kalvora
