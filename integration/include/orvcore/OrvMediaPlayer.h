// OrvMediaPlayer: the platform media player inside an OrvPlayer: its playback rate and the video
// layers made for it.
//
// The rate is 0 while the player is not moving (paused, stalled, stopped) and its set speed
// while it plays; setting it changes the speed the owning player plays at. Any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "orvcore/OrvView.h"

namespace orvcore {

class OrvMediaPlayer {
 public:
  float rate() const { return rate_.load(); }
  // Asks the owning player for the rate; the player answers through setCurrentRate. Without a
  // handler the rate is simply taken.
  void setRate(float rate);
  // A layer that shows this player's video (kind "video").
  std::shared_ptr<OrvLayer> makeVideoLayer() const;

  // For the owning player: the rate it now plays at, and who hears rate requests.
  void setCurrentRate(float rate) { rate_.store(rate); }
  void setRateHandler(std::function<void(float)> handler);

 private:
  std::atomic<float> rate_{0.0f};
  // setRate may come from any thread while the owner installs its handler.
  mutable std::mutex handlerMutex_;
  std::function<void(float)> rateHandler_;
};

}  // namespace orvcore
