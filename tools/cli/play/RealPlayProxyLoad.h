// RealPlayProxyLoad: the load of a real run through the init proxy (--set useProxy=true with a
// live kind): the real player itself is the player whose request initialises the session.
//
// The session adapter's player URL is opened at once by the real player through a player
// adapter (OrvKalvoraVideoPlayer) that is registered with it first, and the load's outcome is
// waited for on the main run loop as loadStream() waits for it (StreamLoad.h). The service thus
// receives one request for the master playlist, the player's, with the player's User-Agent; the
// runner then hands the same adapter to the session manager, without opening the stream again.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "kalvora/KRSessionProperties.h"
#include "kalvora/integration/OrvKalvoraVideoPlayer.h"
#include "kalvora/platform/URL.h"
#include "orvcore/OrvPlayer.h"
#include "tools/cli/StreamLoad.h"

namespace kalvora::cli {

struct RealPlayProxyLoad {
  LoadOutcome outcome;
  // The adapter that opened the player URL; absent when the library gave no session adapter or
  // the adapter no player URL (the outcome then says why, or that nothing was heard).
  std::shared_ptr<OrvKalvoraVideoPlayer> adapter;
};

// Whether a load of this kind with these properties goes through the init proxy.
bool loadsThroughProxy(const StreamKind& kind, const KRSessionProperties& properties);

// Waits until the outcome is heard, the load's time limit passes or stopWaiting() holds.
RealPlayProxyLoad loadThroughPlayer(const StreamKind& kind, const platform::URL& url,
                                    const KRSessionProperties& properties,
                                    const std::shared_ptr<orvcore::OrvPlayer>& player,
                                    const std::function<bool()>& stopWaiting);

}  // namespace kalvora::cli
