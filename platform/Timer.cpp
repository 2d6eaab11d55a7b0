#include "kalvora/platform/Timer.h"

namespace kalvora::platform {

Timer::Timer(double intervalSeconds, bool repeats, Callback callback, std::any userInfo)
    : interval_(intervalSeconds),
      repeats_(repeats),
      callback_(std::move(callback)),
      userInfo_(std::move(userInfo)) {}

void Timer::invalidate() { valid_.store(false); }

void Timer::fire() {
  if (!isValid()) return;
  // Keeps the timer (and so its callback) alive even if the callback drops the last holder.
  auto self = weak_from_this().lock();
  if (callback_) callback_(*this);
  // A one-shot timer is done once it has fired; it stays valid during its own callback.
  if (!repeats_) invalidate();
}

}  // namespace kalvora::platform
