// KRVideoPlayer: the player as the library sees it.
//
// The session manager only reads currentTime and uses the player object as the sender identity
// of the player notifications (kalvora/KRPlayerNotifications.h); everything else is for the host
// and the player adapter. A player made for a stream source is initialised with it.
//
// Threads: the manager reads currentTime on the main thread; the player posts its notifications
// on the main thread.
#pragma once

#include <functional>
#include <memory>

#include "kalvora/platform/URL.h"

namespace kalvora {

class KRVideoPlayer {
 public:
  virtual ~KRVideoPlayer() = default;

  // Seconds.
  virtual double currentTime() const = 0;
  virtual double duration() const = 0;
  virtual float rate() const = 0;
  virtual void setRate(float rate) = 0;
  // Prepares the player for the stream source (initWithStreamSource).
  virtual void initWithStreamSource(const platform::URL& streamSource) = 0;

  // Optional. canvas is the host's view to draw into, opaque to the library.
  virtual void setCanvas(std::shared_ptr<void> canvas) { (void)canvas; }
  virtual void play() {}
  virtual void stop() {}
  virtual void pause() {}
  // completion receives whether the seek finished.
  virtual void seekToTime(double seconds, std::function<void(bool)> completion) {
    (void)seconds;
    if (completion) completion(false);
  }
};

}  // namespace kalvora
