// Player observation and the playback handlers of the session manager.
#include "manager/KLSessionManager.h"

#include <cmath>
#include <iterator>
#include <memory>

#include "base/KLError.h"
#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/KRVideoPlayer.h"
#include "kalvora/platform/Date.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"
#include "reporting/KLAnalyticValues.h"
#include "reporting/KLReportsManager.h"
#include "session/KLLivePauseSession.h"
#include "session/KLLiveSession.h"
#include "session/KLNonLinearSession.h"

namespace kalvora {

namespace {

using platform::Notification;

// The playhead a notification carries. Players report a missing or not-yet-known position in
// many ways (no key, NaN, infinity); all of them read as 0, the start of the stream.
double positionOf(const Notification& notification) {
  const auto position = playheadOf(notification);
  return position && std::isfinite(*position) ? *position : 0.0;
}

void publishPosition(std::string_view event, double position) {
  KLReportsManager::sharedReportsManager().publish({analytic::position(position)},
                                                   {kKlPlayheadPosition}, event);
}

}  // namespace

bool KLSessionManager::setVideoPlayer(std::shared_ptr<KRVideoPlayer> player,
                                      platform::ErrorPtr* error) {
  if (player == videoPlayer_) {
    if (error) *error = KLError::errorFromCode(KRErrorPlayerAlreadySet, std::nullopt, std::nullopt);
    return false;
  }
  // An absent player may still be observed (every sender is heard then): that observation goes
  // as well, or the new player would never get one of its own.
  if (videoPlayer_ || (context_ & kContextObservingPlayer) != 0) {
    stopObservingPlayer();
    stopPollingForAdServerData();
  }
  videoPlayer_ = std::move(player);
  startObservingPlayer();
  return true;
}

void KLSessionManager::startObservingPlayer() {
  if (isShutdown_ || (context_ & kContextObservingPlayer) != 0) return;
  context_ |= kContextObservingPlayer;
  // Observing again is how a host takes the manager back into use after a playback error.
  isStopped_ = false;
  const std::uint64_t generation = ++observationGeneration_;

  // The handlers hold the manager weakly: the centre must never keep it alive. The strong
  // reference taken for a delivery keeps it for the whole handler, even when a host called back
  // from inside shuts the manager down and lets go of it. Notifications from another thread are
  // handed to the main thread, where all of the manager's state lives; the main queue keeps
  // them in the order they were posted.
  std::weak_ptr<KLSessionManager> weak = weak_from_this();
  auto handler = [weak, generation](const Notification& notification) {
    if (platform::RunLoop::onMainThread()) {
      if (auto self = weak.lock()) self->handlePlayerNotification(notification, generation);
      return;
    }
    platform::RunLoop::main().post([weak, generation, notification] {
      if (auto self = weak.lock()) self->handlePlayerNotification(notification, generation);
    });
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  const void* sender = videoPlayer_.get();
  for (std::string_view name : kKlPlayerNotifications) {
    center.addObserver(this, std::string(name), sender, handler);
  }
  center.addObserver(this, std::string(KlAdvertBreakEndNotification), nullptr, handler);
}

void KLSessionManager::handlePlayerNotification(const Notification& notification,
                                                std::uint64_t generation) {
  // A notification that waited in the main queue while its observation was removed is stale.
  if (generation != observationGeneration_ || (context_ & kContextObservingPlayer) == 0) return;

  using Handler = void (KLSessionManager::*)(const Notification&);
  struct Route {
    std::string_view name;
    Handler handler;
  };
  static constexpr Route kRoutes[] = {
      {KlPlaybackStartedNotification, &KLSessionManager::playbackDidStart},
      {KlPlaybackEndedNotification, &KLSessionManager::playbackDidEnd},
      {KlPlaybackPausedNotification, &KLSessionManager::playbackDidPause},
      {KlPlaybackResumedNotification, &KLSessionManager::playbackDidResume},
      {KlPlaybackErrorNotification, &KLSessionManager::playbackErrorDidOccur},
      {KlPlaybackStalledNotification, &KLSessionManager::playbackDidStall},
      {KlPlaybackContinuedNotification, &KLSessionManager::playbackDidContinue},
      {KlPlaybackVolumeChangedNotification, &KLSessionManager::playbackVolumeDidChange},
      {KlTimedMetadataNotification, &KLSessionManager::playerDidReceiveTimedMetadata},
      {KlAdvertBreakEndNotification, &KLSessionManager::advertBreakDidEnd},
  };
  static_assert(std::size(kRoutes) == kKlPlayerNotifications.size() + 1);
  for (const auto& route : kRoutes) {
    if (route.name != notification.name) continue;
    (this->*route.handler)(notification);
    return;
  }
}

void KLSessionManager::playbackDidStart(const Notification& notification) {
  auto session = session_;
  if (!session) return;
  // Playing again: the pause URL no longer needs keeping alive.
  isPlaybackPaused_ = false;
  switch (playbackMode()) {
    case kPlaybackModeVoD:
    case kPlaybackModeVLive: {
      auto nonLinear = std::static_pointer_cast<KLNonLinearSession>(session);
      const double position = positionOf(notification);
      nonLinear->setStart(std::fabs(position) < 0.2 ? 0.0 : position);
      schedulePollingForPlayheadPositionByDistance(nonLinear->start());
      if (playbackMode() == kPlaybackModeVLive &&
          initialisationState_ == kStateInitialisedWithAnalytics) {
        schedulePollingForAdServerData(sessionLoadProperties_->targetDuration());
      }
      // Content starts at 0 whatever the start position.
      if (!nonLinear->currentAdBreak(nonLinear->start())) {
        publishPosition(KlContentStartNotification, 0.0);
      }
      break;
    }
    case kPlaybackModeLive: {
      auto live = std::static_pointer_cast<KLLiveSession>(session);
      if (!live->liveStart()) live->setLiveStart(platform::now());
      if (initialisationState_ == kStateInitialisedWithAnalytics) doPollForAdServerResponse();
      break;
    }
    case kPlaybackModeLivePause:
      schedulePollingForPlayheadPositionByDistance(positionOf(notification));
      doPollForAdServerResponse();
      break;
    default:
      break;
  }
}

void KLSessionManager::playbackDidEnd(const Notification& notification) {
  auto session = session_;
  const auto mode = playbackMode();
  if (session && (mode == kPlaybackModeVoD || mode == kPlaybackModeVLive)) {
    auto nonLinear = std::static_pointer_cast<KLNonLinearSession>(session);
    if (completedOf(notification).value_or(false) &&
        !nonLinear->hasPostRoll(nonLinear->duration())) {
      publishPosition(KlContentEndNotification, nonLinear->duration());
    }
  }
  fireTrackingEvent(KRECloseLinearEvent, std::nullopt);
}

void KLSessionManager::playbackDidPause(const Notification&) {
  auto session = session_;
  if (session) {
    switch (playbackMode()) {
      case kPlaybackModeLive:
        session->paused();
        break;
      case kPlaybackModeLivePause:
        stopPollingForPlayheadPosition();
        isPlaybackPaused_ = true;
        doPollLivePause();
        break;
      default:
        stopPollingForPlayheadPosition();
        break;
    }
  }
  fireTrackingEvent(KREPauseEvent, std::nullopt);
}

void KLSessionManager::playbackDidResume(const Notification& notification) {
  auto session = session_;
  if (session) {
    const double position = positionOf(notification);
    if (playbackMode() == kPlaybackModeLive) {
      session->resumed();
    } else {
      session->handleHeartbeat(position);
      schedulePollingForPlayheadPositionByDistance(position);
      if (playbackMode() == kPlaybackModeLivePause) {
        isPlaybackPaused_ = false;
        stopPollingLivePause();
      }
    }
  }
  fireTrackingEvent(KREResumeEvent, std::nullopt);
}

void KLSessionManager::playbackErrorDidOccur(const Notification&) { cleanup(); }

void KLSessionManager::playbackDidStall(const Notification&) {
  if (auto session = session_) session->stalled();
}

void KLSessionManager::playbackDidContinue(const Notification&) {
  if (auto session = session_) session->continued();
}

void KLSessionManager::playbackVolumeDidChange(const Notification& notification) {
  fireTrackingEvent(mutedOf(notification).value_or(false) ? KREMuteEvent : KREUnmuteEvent,
                    std::nullopt);
}

void KLSessionManager::playerDidReceiveTimedMetadata(const Notification& notification) {
  auto live = std::dynamic_pointer_cast<KLLiveSession>(session_);
  if (!live) return;
  // A notification without its tag carries nothing to follow.
  if (auto metadata = metadataOf(notification)) live->handleTimedMetaData(metadata);
}

void KLSessionManager::advertBreakDidEnd(const Notification&) {
  if (!session_ || playbackMode() == kPlaybackModeLive) return;
  stopPollingForPlayheadPosition();
  schedulePollingForPlayheadPositionByDistance(playerTime());
}

double KLSessionManager::playerTime() const {
  auto player = videoPlayer_;
  return player ? player->currentTime() : 0.0;
}

}  // namespace kalvora
