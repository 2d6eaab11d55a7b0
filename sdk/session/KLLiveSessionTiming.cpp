// The watchdog, the timeouts and the playback hooks of KLLiveSession.
#include <any>

#include "kalvora/KRTimedMetadata.h"
#include "kalvora/platform/RunLoop.h"
#include "model/KLAdvert.h"
#include "session/KLLiveSession.h"

namespace kalvora {

namespace {

using Guard = std::lock_guard<platform::RecursiveMutex>;

// The timer's action runs only while the session lives: a watchdog never keeps one alive.
template <typename Action>
platform::Timer::Callback weakly(const std::weak_ptr<KLSession>& session, Action action) {
  return [session, action](platform::Timer& timer) {
    if (auto strong = session.lock()) action(static_cast<KLLiveSession&>(*strong), timer);
  };
}

}  // namespace

void KLLiveSession::endAdvert(platform::Timer&) {
  Guard guard(lock());
  if (isCleanedUp_) return;
  // Tags that stopped after the last segment leave only the completion to report; tags that
  // stopped earlier mean the advert was cut short.
  const bool complete =
      !lastTimedMeta_ || lastTimedMeta_->segmentCount() == lastTimedMeta_->segmentNumber();
  // A copy: ending the advert may re-arm the watchdog for another one.
  const std::string identifier = watchdogAdvertId_;
  endAdvertWithId(identifier, complete);
}

void KLLiveSession::scheduleAdvertEnd(double seconds, const std::string& identifier) {
  Guard guard(lock());
  if (isCleanedUp_) {
    cancelWatchdogTimer();
    return;
  }
  watchdogEndsBreak_ = false;
  watchdogAdvertId_ = identifier;
  armWatchdog(seconds);
}

void KLLiveSession::scheduleAdvertBreakEnd() {
  Guard guard(lock());
  if (isCleanedUp_) {
    cancelWatchdogTimer();
    return;
  }
  watchdogEndsBreak_ = true;
  watchdogAdvertId_.clear();
  armWatchdog(kBreakEndTimeout);
}

void KLLiveSession::armWatchdog(double seconds) {
  auto& loop = platform::RunLoop::main();
  watchdogArmed_ = true;
  if (const auto timer = watchdogTimer_.lock()) {
    if (loop.rescheduleTimer(timer, seconds)) return;
    // It fired already (this may be its own callback) or was cancelled: a new one takes over.
    timer->invalidate();
  }
  watchdogTimer_ = loop.scheduleTimer(
      seconds, false,
      weakly(weak_from_this(), [](KLLiveSession& s, platform::Timer& t) { s.watchdogFired(t); }));
}

void KLLiveSession::watchdogFired(platform::Timer& timer) {
  Guard guard(lock());
  // A timer that fired while another thread re-armed the watchdog has been replaced: only the
  // current one acts.
  if (isCleanedUp_ || !watchdogArmed_ || watchdogTimer_.lock().get() != &timer) return;
  if (watchdogEndsBreak_) {
    endAdBreak(&timer);
  } else {
    endAdvert(timer);
  }
}

bool KLLiveSession::cancelWatchdogTimer() {
  Guard guard(lock());
  const auto timer = watchdogTimer_.lock();
  watchdogTimer_.reset();
  watchdogArmed_ = false;
  if (!timer || !timer->isValid()) return false;
  timer->invalidate();
  return true;
}

double KLLiveSession::metadataTimeout(const std::shared_ptr<KRTimedMetadata>& metadata) const {
  if (metadata && metadata->type() == kId3EndPosition) return kEndTagTimeout;
  return static_cast<double>(targetDuration()) * 0.5;
}

bool KLLiveSession::hasFillerExpired() {
  Guard guard(lock());
  fillerCountdown_ -= static_cast<double>(targetDuration());
  return fillerCountdown_ <= 0;
}

void KLLiveSession::paused() {
  Guard guard(lock());
  if (isCleanedUp_ || pausedAt_) return;
  cancelWatchdogTimer();
  if (currentAdvert() && !isBuffering()) pausedAt_ = platform::now();
}

void KLLiveSession::resumed() {
  Guard guard(lock());
  // While the player still stalls, its continue picks the pause up.
  if (isCleanedUp_ || isBuffering()) return;
  playbackWentOn();
}

void KLLiveSession::stalled() {
  Guard guard(lock());
  if (isCleanedUp_ || isBuffering()) return;
  KLSession::stalled();
  if (pausedAt_) return;
  cancelWatchdogTimer();
  if (currentAdvert()) pausedAt_ = platform::now();
}

void KLLiveSession::continued() {
  Guard guard(lock());
  if (isCleanedUp_ || !isBuffering()) return;
  KLSession::continued();
  playbackWentOn();
}

void KLLiveSession::playbackWentOn() {
  if (const auto advert = currentAdvert()) {
    if (!pausedAt_) return;
    // The advert has not advanced while paused: moving its times keeps the distance of later
    // tags equal to the time it has actually played.
    const double pause = platform::secondsBetween(*pausedAt_, platform::now());
    advert->setStart(advert->start() + pause);
    advert->setEnd(advert->end() + pause);
    pausedAt_.reset();
    scheduleAdvertEnd(metadataTimeout(nullptr), advert->identifier());
    return;
  }
  // The pause or stall cancelled the watchdog; a break without an advert must still close.
  pausedAt_.reset();
  if (!isInAnAdBreak_) return;
  if (pendingTimedMeta_) {
    // The break waits for the VAST of an advert whose first tag came: its tags get their usual
    // time to come back, or a break end this early would drop the tag and the advert with it.
    scheduleAdvertEnd(metadataTimeout(nullptr), std::string(kAnyAdvertIdentifier));
  } else {
    scheduleAdvertBreakEnd();
  }
}

void KLLiveSession::cleanup() {
  Guard guard(lock());
  cancelWatchdogTimer();
  removeAllAdverts();
  isCleanedUp_ = true;
}

double KLLiveSession::advertElapsedTime(double) const {
  Guard guard(lock());
  const auto advert = currentAdvert();
  if (!advert || !liveStart_) return 0;
  return secondsSinceLiveStart(platform::now()) - advert->start();
}

}  // namespace kalvora
