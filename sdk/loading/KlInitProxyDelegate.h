// KlInitProxyDelegate: what an init proxy reports once the player's request for its master
// playlist was answered: the playlist's tags, or the failure. The session adapter is the one
// delegate; a proxy holds it weakly, so the adapter that holds the proxy is not kept by it.
//
// Threads: called on the main thread only, through a post, never inside the load.
#pragma once

#include <memory>

#include "kalvora/platform/Error.h"
#include "loading/KLPlaylistParser.h"

namespace kalvora {

class KlInitProxy;

class KlInitProxyDelegate {
 public:
  virtual ~KlInitProxyDelegate() = default;
  // The tag map of the captured master playlist, as the playlist parser gives it.
  virtual void klInitProxy(std::shared_ptr<KlInitProxy> proxy,
                           const KLPlaylistParser::Tags& masterPlaylistMetadata) = 0;
  virtual void klInitProxy(std::shared_ptr<KlInitProxy> proxy, platform::ErrorPtr error) = 0;
};

}  // namespace kalvora
