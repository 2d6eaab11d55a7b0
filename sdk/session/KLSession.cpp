#include "session/KLSession.h"

#include "model/KLAdvert.h"

namespace kalvora {

KLSession::KLSession() { adBreakArray_.reserve(1); }

KLSession::~KLSession() {
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  adBreakArray_.clear();
  currentAdvert_.reset();
}

std::int64_t KLSession::playbackMode() const { return 0; }

KLSession::AdBreakList KLSession::adBreakArray() const {
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  return adBreakArray_;
}

void KLSession::setAdBreakArray(AdBreakList breaks) {
  AdBreakList old;
  {
    std::lock_guard<std::mutex> guard(adBreakMutex_);
    old.swap(adBreakArray_);
    adBreakArray_ = std::move(breaks);
  }
  // The old breaks are released outside the mutex: their destruction may run arbitrary code.
}

void KLSession::appendAdBreak(std::shared_ptr<KLAdBreak> adBreak) {
  if (!adBreak) return;
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  adBreakArray_.push_back(std::move(adBreak));
}

void KLSession::removeLastAdBreak() {
  std::shared_ptr<KLAdBreak> removed;
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  if (adBreakArray_.empty()) return;
  removed = std::move(adBreakArray_.back());
  adBreakArray_.pop_back();
}

void KLSession::removeAllAdBreaks() { setAdBreakArray({}); }

std::size_t KLSession::adBreakCount() const {
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  return adBreakArray_.size();
}

std::shared_ptr<KLAdBreak> KLSession::firstAdBreak() const {
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  return adBreakArray_.empty() ? nullptr : adBreakArray_.front();
}

std::shared_ptr<KLAdBreak> KLSession::lastAdBreak() const {
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  return adBreakArray_.empty() ? nullptr : adBreakArray_.back();
}

std::shared_ptr<KLAdvert> KLSession::currentAdvert() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return currentAdvert_.lock();
}

void KLSession::setCurrentAdvert(const std::shared_ptr<KLAdvert>& advert) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  currentAdvert_ = advert;
}

bool KLSession::isInAnAdvert() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return !currentAdvert_.expired();
}

void KLSession::setSourceAsFailover(const platform::URL& url) {
  source_ = url;
  isFailoverUrl_ = true;
}

void KLSession::cleanup() {}

std::optional<KLSession::AdBreakList> KLSession::adBreaks() const { return std::nullopt; }

std::shared_ptr<KLAdBreak> KLSession::currentAdBreak(double) const { return nullptr; }

void KLSession::paused() {}

void KLSession::resumed() {}

void KLSession::stalled() { isBuffering_ = true; }

void KLSession::continued() { isBuffering_ = false; }

void KLSession::handleHeartbeat(double) {}

bool KLSession::playheadIsCloseToActiveAdBreak(double) const { return false; }

double KLSession::advertElapsedTime(double playerTime) const {
  auto advert = currentAdvert();
  return advert ? playerTime - advert->start() : 0;
}

}  // namespace kalvora
