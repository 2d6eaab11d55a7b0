#include "session/KLNonLinearSession.h"

#include "model/KLAdBreak.h"

namespace kalvora {

KLNonLinearSession::KLNonLinearSession() = default;

KLNonLinearSession::~KLNonLinearSession() = default;

bool KLNonLinearSession::hasPreroll() const {
  auto first = firstAdBreak();
  return first && first->start() == 0 && first->adBreakDuration() > 0;
}

bool KLNonLinearSession::hasPostRoll(double streamDuration) const {
  auto last = lastAdBreak();
  double lastEnd = last ? last->end() : 0;
  return lastEnd == streamDuration;
}

std::optional<KLSession::AdBreakList> KLNonLinearSession::adBreaks() const {
  return adBreakArray();
}

std::string KLNonLinearSession::streamIdentifier() const { return "0"; }

std::int64_t KLNonLinearSession::playbackMode() const { return kPlaybackModeVoD; }

std::optional<platform::Date> KLNonLinearSession::streamStart() const { return std::nullopt; }

double KLNonLinearSession::streamWindowStart() const { return 0; }

double KLNonLinearSession::streamWindowEnd() const { return 0; }

double KLNonLinearSession::streamWindowSize() const { return 0; }

double KLNonLinearSession::streamDuration() const { return duration_; }

std::optional<platform::URL> KLNonLinearSession::streamSource() const {
  return platform::URL::fromString(playerUrl());
}

std::optional<std::vector<std::shared_ptr<KLAdBreak>>> KLNonLinearSession::timeline() const {
  return adBreakArray();
}

bool KLNonLinearSession::isFailover() const { return isFailoverUrl(); }

bool KLNonLinearSession::hasPrerollAdBreak() const { return hasPreroll(); }

bool KLNonLinearSession::hasPostrollAdBreak() const { return hasPostRoll(duration_); }

}  // namespace kalvora
