// The session manager's three timers (playhead, ad-server and pause-URL polling) and the polls
// they start.
#include "manager/KLSessionManager.h"

#include <memory>

#include "kalvora/KRStream.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KLSessionProvider.h"
#include "session/KLLivePauseSession.h"
#include "session/KLSession.h"

namespace kalvora {

namespace {

// The fast playhead interval near an ad break. It also marks fast polling: a tick compares the
// running timer's interval with it exactly.
constexpr double kFastPlayheadInterval = 0.2;

}  // namespace

// Every timer holds the manager weakly, in its callback and as its user value: the run loop
// owns the timers, and must never be what keeps a manager alive.

void KLSessionManager::schedulePollingForPlayheadPosition(double interval) {
  if (isStopped_ || (context_ & kContextPlayheadPolling) != 0) return;
  std::weak_ptr<KLSessionManager> weak = weak_from_this();
  playheadTimer_ = platform::RunLoop::main().scheduleTimer(
      interval, true,
      [weak](platform::Timer& timer) {
        if (auto self = weak.lock()) self->pollForPlayheadPosition(timer);
      },
      weak);
  context_ |= kContextPlayheadPolling;
}

void KLSessionManager::schedulePollingForAdServerData(std::int64_t delay) {
  if (isStopped_) return;
  stopPollingForAdServerData();
  std::weak_ptr<KLSessionManager> weak = weak_from_this();
  pollingTimer_ = platform::RunLoop::main().scheduleTimer(
      static_cast<double>(delay), false,
      [weak](platform::Timer& timer) {
        if (auto self = weak.lock()) self->pollForAdServerResponse(timer);
      },
      weak);
  context_ |= kContextAdServerPolling;
}

void KLSessionManager::schedulePollingLivePause(std::int64_t delay) {
  if (isShutdown_ || (context_ & kContextLivePausePolling) != 0) return;
  std::weak_ptr<KLSessionManager> weak = weak_from_this();
  pauseTimer_ = platform::RunLoop::main().scheduleTimer(
      static_cast<double>(delay), true,
      [weak](platform::Timer& timer) {
        if (auto self = weak.lock()) self->pollLivePause(timer);
      },
      weak);
  context_ |= kContextLivePausePolling;
}

void KLSessionManager::schedulePollingForPlayheadPositionByDistance(double position) {
  auto session = session_;
  const bool close = session && session->playheadIsCloseToActiveAdBreak(position);
  schedulePollingForPlayheadPosition(
      close ? kFastPlayheadInterval
            : static_cast<double>(sessionLoadProperties_->targetDuration()));
}

void KLSessionManager::pollForPlayheadPosition(platform::Timer& timer) {
  // Only the running timer counts; one stopped off the main thread may still fire once.
  if (playheadTimer_.lock().get() != &timer) return;
  auto session = session_;
  if (!session) return;
  double playhead = playerTime();
  if (playhead < 0) playhead = 0;
  session->handleHeartbeat(playhead);
  // What the heartbeat set off (a host called back, an ad-break end) may have stopped or
  // re-timed polling; that stands.
  if (isStopped_ || playheadTimer_.lock().get() != &timer) return;
  if (timer.interval() != kFastPlayheadInterval &&
      session->playheadIsCloseToActiveAdBreak(playhead)) {
    stopPollingForPlayheadPosition();
    schedulePollingForPlayheadPosition(kFastPlayheadInterval);
  }
}

void KLSessionManager::pollForAdServerResponse(platform::Timer& timer) {
  if (pollingTimer_.lock().get() != &timer) return;
  doPollForAdServerResponse();
}

void KLSessionManager::pollLivePause(platform::Timer& timer) {
  if (pauseTimer_.lock().get() != &timer) return;
  if (!isPlaybackPaused_) {
    stopPollingLivePause();
    return;
  }
  doPollLivePause();
}

void KLSessionManager::doPollForAdServerResponse() {
  stopPollingForAdServerData();
  auto session = session_;
  // One poll at a time: the running one's result schedules the next.
  if (isStopped_ || !session || adServerPollInFlight_) return;
  // On-demand sessions have their whole timeline from the load. Without an analytics URL a poll
  // could only fail, and each failure would schedule the next.
  if (playbackMode() == kPlaybackModeVoD || session->analyticUrl().empty()) return;
  adServerPollInFlight_ = true;
  KLSessionProvider(shared_from_this()).pollForAdServerData(std::move(session));
}

void KLSessionManager::doPollLivePause() {
  stopPollingLivePause();
  auto session = std::dynamic_pointer_cast<KLLivePauseSession>(session_);
  if (isShutdown_ || !session || livePausePollInFlight_ || session->pauseUrl().empty()) return;
  livePausePollInFlight_ = true;
  KLSessionProvider(shared_from_this()).pollLivePause(std::move(session));
}

}  // namespace kalvora
