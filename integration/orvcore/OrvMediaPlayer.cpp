#include "orvcore/OrvMediaPlayer.h"

namespace orvcore {

void OrvMediaPlayer::setRate(float rate) {
  std::function<void(float)> handler;
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    handler = rateHandler_;
  }
  // Outside the lock: the owning player takes its own lock and may set the current rate.
  if (handler) {
    handler(rate);
  } else {
    // A media player that no player owns has nobody to ask and simply takes the rate.
    setCurrentRate(rate);
  }
}

void OrvMediaPlayer::setRateHandler(std::function<void(float)> handler) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  rateHandler_ = std::move(handler);
}

std::shared_ptr<OrvLayer> OrvMediaPlayer::makeVideoLayer() const {
  return std::make_shared<OrvLayer>("video");
}

}  // namespace orvcore
