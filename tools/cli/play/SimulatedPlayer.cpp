/*
 * Keeps the playhead as a position and the clock time it was taken at, and works out the current
 * time from the two on demand, so no timer runs. Pausing, stalling, ending and failing first fold
 * the time played into the position. Notifications go out after the state is updated, so an
 * observer that reads the player back sees the new values.
 */
#include "tools/cli/play/SimulatedPlayer.h"

#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/KRTimedMetadata.h"
#include "kalvora/platform/NotificationCenter.h"

namespace kalvora::cli {

double SimulatedPlayer::currentTime() const {
  if (!playing()) return position_;
  const auto elapsed = platform::clock().steadyNow() - anchor_;
  // With position_ 10, rate_ 2 and 3 seconds since anchor_, this gives 16.
  return position_ + platform::durationToSeconds(elapsed) * static_cast<double>(rate_);
}

void SimulatedPlayer::initWithStreamSource(const platform::URL& streamSource) {
  streamSource_ = streamSource;
  state_ = State::Idle;
  position_ = 0;
}

void SimulatedPlayer::settle(State next) {
  // Must come before the state changes: once it is not Playing, currentTime() returns the old
  // position_ and the time played since anchor_ is lost.
  position_ = currentTime();
  state_ = next;
}

void SimulatedPlayer::start(std::optional<double> position) {
  position_ = position.value_or(currentTime());
  anchor_ = platform::clock().steadyNow();
  state_ = State::Playing;
  platform::UserInfo info;
  setPlayhead(info, position_);
  post(KlPlaybackStartedNotification, std::move(info));
}

void SimulatedPlayer::pause() {
  settle(State::Paused);
  post(KlPlaybackPausedNotification);
}

void SimulatedPlayer::resume(std::optional<double> position) {
  position_ = position.value_or(currentTime());
  anchor_ = platform::clock().steadyNow();
  state_ = State::Playing;
  platform::UserInfo info;
  setPlayhead(info, position_);
  post(KlPlaybackResumedNotification, std::move(info));
}

void SimulatedPlayer::stall() {
  settle(State::Stalled);
  post(KlPlaybackStalledNotification);
}

void SimulatedPlayer::continuePlayback() {
  position_ = currentTime();
  // A fresh anchor leaves out the time spent stalled: after 5 seconds stalled at 12, playback goes
  // on from 12, not 17.
  anchor_ = platform::clock().steadyNow();
  state_ = State::Playing;
  post(KlPlaybackContinuedNotification);
}

void SimulatedPlayer::setMuted(bool muted) {
  muted_ = muted;
  platform::UserInfo info;
  // Qualified because the member of the same name hides the free function that fills the user
  // info.
  kalvora::setMuted(info, muted);
  post(KlPlaybackVolumeChangedNotification, std::move(info));
}

void SimulatedPlayer::end(bool completed) {
  settle(State::Ended);
  platform::UserInfo info;
  setCompleted(info, completed);
  post(KlPlaybackEndedNotification, std::move(info));
}

void SimulatedPlayer::fail(platform::ErrorPtr error) {
  settle(State::Failed);
  platform::UserInfo info;
  setPlayerError(info, std::move(error));
  post(KlPlaybackErrorNotification, std::move(info));
}

void SimulatedPlayer::jumpTo(double position) {
  position_ = position;
  // Without this, time played before the jump would be added to the new position.
  anchor_ = platform::clock().steadyNow();
}

void SimulatedPlayer::seekToTime(double seconds, std::function<void(bool)> completion) {
  jumpTo(seconds);
  if (completion) completion(true);
}

void SimulatedPlayer::deliverTimedMetadata(std::shared_ptr<KRTimedMetadata> metadata) {
  platform::UserInfo info;
  // A null record still posts, with no metadata entry in the user info.
  if (metadata) setMetadata(info, std::move(metadata));
  post(KlTimedMetadataNotification, std::move(info));
}

void SimulatedPlayer::post(std::string_view name, platform::UserInfo userInfo) {
  const KRVideoPlayer* sender = this;
  platform::NotificationCenter::defaultCenter().post(name, sender, std::move(userInfo));
}

}  // namespace kalvora::cli
