#include "session/KLSession.h"

#include <utility>

#include "model/KLAdvert.h"

namespace kalvora {

namespace {

// Gives the constructor a real list, so that the methods can dereference adBreakArray_ without a
// null check.
KLSession::AdBreakSnapshot emptyList() {
  auto list = std::make_shared<KLSession::AdBreakList>();
  list->reserve(1);
  return list;
}

}  // namespace

KLSession::KLSession() : adBreakArray_(emptyList()) {}

KLSession::~KLSession() {
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  adBreakArray_.reset();
  firstAdBreak_.reset();
  currentAdvert_.reset();
}

std::int64_t KLSession::playbackMode() const { return 0; }

KLSession::AdBreakSnapshot KLSession::adBreakSnapshot() const {
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  return adBreakArray_;
}

KLSession::AdBreakList KLSession::adBreakArray() const { return *adBreakSnapshot(); }

// Every change builds a new list and swaps it in. The old list is released outside the mutex:
// when it held the last reference to a break, the break's destruction may run arbitrary code.
// The first break is set again under the mutex; the old list still holds the one it replaces.
void KLSession::setAdBreakArray(AdBreakList breaks) {
  AdBreakSnapshot next = std::make_shared<const AdBreakList>(std::move(breaks));
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  adBreakArray_.swap(next);
  firstAdBreak_ = adBreakArray_->empty() ? nullptr : adBreakArray_->front();
}

void KLSession::appendAdBreak(std::shared_ptr<KLAdBreak> adBreak) {
  if (!adBreak) return;
  AdBreakSnapshot old;
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  auto next = std::make_shared<AdBreakList>();
  next->reserve(adBreakArray_->size() + 1);
  *next = *adBreakArray_;
  next->push_back(std::move(adBreak));
  old = std::exchange(adBreakArray_, std::move(next));
  if (!firstAdBreak_) firstAdBreak_ = adBreakArray_->front();
}

void KLSession::removeLastAdBreak() {
  AdBreakSnapshot old;
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  if (adBreakArray_->empty()) return;
  auto next = std::make_shared<AdBreakList>(adBreakArray_->begin(), adBreakArray_->end() - 1);
  old = std::exchange(adBreakArray_, std::move(next));
  if (adBreakArray_->empty()) firstAdBreak_.reset();
}

void KLSession::removeAllAdBreaks() { setAdBreakArray({}); }

std::size_t KLSession::adBreakCount() const {
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  return adBreakArray_->size();
}

// Read under the mutex instead of from a snapshot of their own: a live session asks for its
// break at every tag, and taking and dropping a reference to the list would write to it each
// time. Nothing is released here, so nothing runs under the mutex but the copy.
std::shared_ptr<KLAdBreak> KLSession::firstAdBreak() const {
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  return firstAdBreak_;
}

std::shared_ptr<KLAdBreak> KLSession::lastAdBreak() const {
  std::lock_guard<std::mutex> guard(adBreakMutex_);
  return adBreakArray_->empty() ? nullptr : adBreakArray_->back();
}

std::shared_ptr<KLAdvert> KLSession::currentAdvert() const {
  std::lock_guard<platform::RecursiveMutex> guard(lock_);
  return currentAdvert_.lock();
}

void KLSession::setCurrentAdvert(const std::shared_ptr<KLAdvert>& advert) {
  std::lock_guard<platform::RecursiveMutex> guard(lock_);
  currentAdvert_ = advert;
  // Cleared even when the same advert is set again, so the next firing walks all its markers.
  markerWatermark_ = {};
}

bool KLSession::isInAnAdvert() const {
  std::lock_guard<platform::RecursiveMutex> guard(lock_);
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
  // A playerTime of 95 with a start of 80 gives 15; a time before the start gives a negative
  // value, as nothing is clamped.
  return advert ? playerTime - advert->start() : 0;
}

}  // namespace kalvora
