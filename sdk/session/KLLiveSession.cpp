#include "session/KLLiveSession.h"

#include "model/KLAdBreak.h"

namespace kalvora {

KLLiveSession::KLLiveSession() { appendAdBreak(std::make_shared<KLAdBreak>()); }

KLLiveSession::~KLLiveSession() = default;

void KLLiveSession::handleTimedMetaData(const std::shared_ptr<KRTimedMetadata>&) {}

void KLLiveSession::replayPendingTimedMeta() {}

std::shared_ptr<KLAdBreak> KLLiveSession::currentAdBreak(double) const {
  return isInAnAdBreak_ ? firstAdBreak() : nullptr;
}

std::string KLLiveSession::streamIdentifier() const { return "0"; }

std::int64_t KLLiveSession::playbackMode() const { return kPlaybackModeLive; }

std::optional<platform::Date> KLLiveSession::streamStart() const { return std::nullopt; }

double KLLiveSession::streamWindowStart() const { return 0; }

double KLLiveSession::streamWindowEnd() const { return 0; }

double KLLiveSession::streamWindowSize() const { return 0; }

double KLLiveSession::streamDuration() const {
  return liveStart_ ? platform::secondsBetween(*liveStart_, platform::now()) : 0;
}

std::optional<platform::URL> KLLiveSession::streamSource() const {
  return platform::URL::fromString(playerUrl());
}

std::optional<std::vector<std::shared_ptr<KLAdBreak>>> KLLiveSession::timeline() const {
  return std::nullopt;
}

bool KLLiveSession::isFailover() const { return isFailoverUrl(); }

bool KLLiveSession::hasPrerollAdBreak() const { return false; }

bool KLLiveSession::hasPostrollAdBreak() const { return false; }

}  // namespace kalvora
