// The playback-policy questions of the session manager, handed to the host's policy handler.
//
// Every answer works on a local reference to the handler: a handler that removes itself, or
// installs another, while it answers would otherwise be destroyed under its own call.
#include <cmath>

#include "kalvora/KPPolicyHandling.h"
#include "kalvora/KRStream.h"
#include "manager/KLSessionManager.h"
#include "model/KLAdBreak.h"
#include "session/KLSession.h"

namespace kalvora {

void KLSessionManager::setPlayerPolicyDelegate(std::shared_ptr<KPPolicyHandling> handler) {
  const auto mode = playbackMode();
  policyHandler_ = handler;
  if (handler) handler->setPlaybackMode(mode);
}

std::optional<KRSessionManager::AdBreakList> KLSessionManager::policyTimeline() const {
  auto session = session_;
  if (!session) return std::nullopt;
  auto breaks = session->adBreaks();
  if (!breaks) return std::nullopt;
  return AdBreakList(breaks->begin(), breaks->end());
}

bool KLSessionManager::canStart() {
  auto handler = policyHandler_;
  return !handler || handler->canStart(playerTime(), policyTimeline());
}

bool KLSessionManager::canStop() {
  auto handler = policyHandler_;
  return !handler || handler->canStop(playerTime(), policyTimeline());
}

bool KLSessionManager::canPause() {
  auto handler = policyHandler_;
  return !handler || handler->canPause(playerTime(), policyTimeline());
}

bool KLSessionManager::canRewind() {
  auto handler = policyHandler_;
  return !handler || handler->canRewind(playerTime(), policyTimeline());
}

double KLSessionManager::canSkip() {
  auto handler = policyHandler_;
  if (!handler) return 0.0;
  double playhead = playerTime();
  // A player that has not started yet may report a negative or unknown time; a skip is
  // measured from the stream's start then.
  if (std::isnan(playhead) || playhead < 0) playhead = 0;
  double duration = 0;
  if (playbackMode() != kPlaybackModeLive) {
    if (const auto* stream = dynamic_cast<const KRStream*>(session_.get())) {
      duration = stream->streamDuration();
    }
  }
  return handler->canSkip(playhead, policyTimeline(), duration);
}

bool KLSessionManager::canSeek() {
  auto handler = policyHandler_;
  return !handler || handler->canSeek(playerTime(), policyTimeline());
}

double KLSessionManager::willSeekTo(double position) {
  auto handler = policyHandler_;
  return handler ? handler->willSeekTo(position, policyTimeline()) : position;
}

bool KLSessionManager::canMute() {
  auto handler = policyHandler_;
  return !handler || handler->canMute(playerTime(), policyTimeline());
}

bool KLSessionManager::canChangeFullScreenMode(bool fullScreen) {
  auto handler = policyHandler_;
  if (!handler) return true;
  return fullScreen ? handler->canGoFullScreen(playerTime(), policyTimeline())
                    : handler->canExitFullScreen(playerTime(), policyTimeline());
}

bool KLSessionManager::canExpandCreative() {
  auto handler = policyHandler_;
  return !handler || handler->canExpandCreative(playerTime(), policyTimeline());
}

bool KLSessionManager::canCollapseCreative() {
  auto handler = policyHandler_;
  return !handler || handler->canCollapseCreative(playerTime(), policyTimeline());
}

bool KLSessionManager::canClickThrough(const std::any& target) {
  auto handler = policyHandler_;
  return !handler || handler->canClickThrough(target, playerTime(), policyTimeline());
}

}  // namespace kalvora
