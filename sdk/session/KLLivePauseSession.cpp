/*
 * Expresses the moving window as seconds from the first window's start, computed from the stored
 * dates at each call. With a first start of 12:00:00 and a current window of 12:10:00 to 12:40:00,
 * the window runs from 600 to 2400. No lock is taken here.
 */
#include "session/KLLivePauseSession.h"

namespace kalvora {

namespace {

// Seconds from the first window's start to a date; 0 until both are known.
double secondsSinceInitial(const std::optional<platform::Date>& initial,
                           const std::optional<platform::Date>& date) {
  return initial && date ? platform::secondsBetween(*initial, *date) : 0;
}

}  // namespace

KLLivePauseSession::KLLivePauseSession() = default;

KLLivePauseSession::~KLLivePauseSession() = default;

std::string KLLivePauseSession::streamIdentifier() const { return "0"; }

std::int64_t KLLivePauseSession::playbackMode() const { return kPlaybackModeLivePause; }

std::optional<platform::Date> KLLivePauseSession::streamStart() const { return pdtInitial_; }

double KLLivePauseSession::streamWindowStart() const {
  return secondsSinceInitial(pdtInitial_, pdtStart_);
}

double KLLivePauseSession::streamWindowEnd() const {
  return secondsSinceInitial(pdtInitial_, pdtEnd_);
}

// Taken from the inherited duration, not from the window dates, so it does not depend on them
// here.
double KLLivePauseSession::streamWindowSize() const { return duration(); }

double KLLivePauseSession::streamDuration() const {
  // Equals the window's end, 2400 in the example above, because it counts from the first start and
  // not the current one.
  return secondsSinceInitial(pdtInitial_, pdtEnd_);
}

bool KLLivePauseSession::isFailover() const { return isFailoverUrl(); }

bool KLLivePauseSession::hasPrerollAdBreak() const { return false; }

bool KLLivePauseSession::hasPostrollAdBreak() const { return false; }

}  // namespace kalvora
