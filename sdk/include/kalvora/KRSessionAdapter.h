// KRSessionAdapter: what a host gets from createForLive or createForLivePause when the
// properties ask for the init proxy (useProxy). The host gives playerURL to its player instead
// of the stream URL; the library learns the session's analytics and pause URLs from the
// player's own request for the master playlist, and the observer then hears
// sessionDidInitialise with the manager, or operationDidFailWithError, as on the other paths.
//
// The host keeps the adapter until the observer has heard; an adapter dropped before that
// stops the capture, and the observer hears nothing. A player that loads URLs itself, outside
// the library's URL loading, opens playerURL through the loopback endpoint
// (kalvora/platform/LoopbackEndpoint.h: mapPlayerURL).
//
// Threads: main thread, like the manager.
#pragma once

#include <optional>

#include "kalvora/platform/URL.h"

namespace kalvora {

class KRSessionAdapter {
 public:
  virtual ~KRSessionAdapter() = default;
  // The URL for the player; it carries the real playlist URL. Absent when the stream URL has
  // no host to make one from.
  virtual std::optional<platform::URL> playerURL() const = 0;

 protected:
  KRSessionAdapter() = default;
};

}  // namespace kalvora
