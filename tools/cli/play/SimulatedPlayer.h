// SimulatedPlayer: the play harness's stand-in for a video player, driven by the script.
//
// Its currentTime follows the installed clock (the harness's manual clock): it advances with
// time while the player plays, stays while it is paused, stalled, ended or failed, and jumps on
// a seek. Each script action that a real player would report posts the matching player
// notification (kalvora/KRPlayerNotifications.h) on the default notification centre with this
// player as the sender, so the session manager hears it exactly as it hears a real player.
//
// Threads: main thread only, like the notifications it posts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "kalvora/KRVideoPlayer.h"
#include "kalvora/platform/Clock.h"
#include "kalvora/platform/Error.h"
#include "kalvora/platform/NotificationCenter.h"

namespace kalvora {
class KRTimedMetadata;
}

namespace kalvora::cli {

class SimulatedPlayer final : public KRVideoPlayer {
 public:
  SimulatedPlayer() = default;

  // KRVideoPlayer
  double currentTime() const override;
  double duration() const override { return duration_; }
  float rate() const override { return playing() ? rate_ : 0.0f; }
  void setRate(float rate) override { rate_ = rate; }
  void initWithStreamSource(const platform::URL& streamSource) override;
  void play() override { start(std::nullopt); }
  void pause() override;
  void stop() override { end(false); }
  void seekToTime(double seconds, std::function<void(bool)> completion) override;

  void setDuration(double seconds) { duration_ = seconds; }
  const std::optional<platform::URL>& streamSource() const { return streamSource_; }
  bool isMuted() const { return muted_; }

  // Script actions. start and resume play from the position (the current one when absent);
  // continue plays on from where the player stands.
  void start(std::optional<double> position);
  void resume(std::optional<double> position = std::nullopt);
  void stall();
  void continuePlayback();
  void setMuted(bool muted);
  void end(bool completed);
  void fail(platform::ErrorPtr error);
  // Moves the playhead without a notification: the host reports seeks (seekDidStart/End).
  void jumpTo(double position);
  void deliverTimedMetadata(std::shared_ptr<KRTimedMetadata> metadata);

 private:
  enum class State { Idle, Playing, Paused, Stalled, Ended, Failed };

  bool playing() const { return state_ == State::Playing; }
  // Freezes the position at the current time and leaves the playing state.
  void settle(State next);
  void post(std::string_view name, platform::UserInfo userInfo = {});

  State state_ = State::Idle;
  double position_ = 0;                   // where the playhead stood at anchor_
  platform::Clock::SteadyTime anchor_{};  // when position_ was taken, while playing
  double duration_ = 0;
  float rate_ = 1.0f;
  bool muted_ = false;
  std::optional<platform::URL> streamSource_;
};

}  // namespace kalvora::cli
