// KLVLiveSession: a non-linear start-over view of a live stream, whose timeline grows by VMAP
// polls. It tracks adverts exactly as KLNonLinearSession and differs only in its stream
// answers (playback mode 2, never a post-roll). Threads: as KLNonLinearSession.
#pragma once

#include "session/KLNonLinearSession.h"

namespace kalvora {

class KLVLiveSession : public KLNonLinearSession {
 public:
  KLVLiveSession();
  ~KLVLiveSession() override;

  std::int64_t playbackMode() const override;
  bool hasPostrollAdBreak() const override;
};

}  // namespace kalvora
