/*
 * Supplies the overrides that set this kind apart; all other behaviour is inherited from
 * KLNonLinearSession.
 */
#include "session/KLVLiveSession.h"

namespace kalvora {

KLVLiveSession::KLVLiveSession() = default;

KLVLiveSession::~KLVLiveSession() = default;

std::int64_t KLVLiveSession::playbackMode() const { return kPlaybackModeVLive; }

bool KLVLiveSession::hasPostrollAdBreak() const { return false; }

}  // namespace kalvora
