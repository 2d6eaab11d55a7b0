// KLSessionAdapter: the library's KRSessionAdapter. It owns the init proxy for the stream's
// master playlist and, when the proxy reports the captured tags, creates the live (or
// live-pause) session manager from them; a failure goes to the host's observer.
//
// Only the first report counts: a second load of the player URL that was already under way (a
// player's retry), or one that keepProxyAlive lets through later, serves the player but makes
// no second manager and no second report. Without keepProxyAlive the proxy is released at the
// first report, so later requests for the player URL are not intercepted; after a failure it is
// released whatever keepProxyAlive says.
//
// Ownership: the adapter holds the proxy, the proxy its delegate (this adapter) weakly, and the
// manager it creates holds the adapter; nothing holds the adapter that the adapter holds.
//
// Threads: main thread (the proxy's reports come there).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kalvora/KRSessionAdapter.h"
#include "kalvora/KRSessionManager.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/KRStream.h"
#include "loading/KlInitProxyDelegate.h"

namespace kalvora {

class KlInitProxy;

class KLSessionAdapter final : public KRSessionAdapter,
                               public KlInitProxyDelegate,
                               public std::enable_shared_from_this<KLSessionAdapter> {
 public:
  static std::shared_ptr<KLSessionAdapter> initWithMasterPlaylistURL(
      const platform::URL& url, const KRSessionProperties& properties, std::int64_t playbackMode,
      KRSessionManager::ObserverPtr delegate);

  // The proxy's player URL; it stays the same after the proxy was released.
  std::optional<platform::URL> playerURL() const override { return playerURL_; }

  void klInitProxy(std::shared_ptr<KlInitProxy> proxy,
                   const KLPlaylistParser::Tags& masterPlaylistMetadata) override;
  void klInitProxy(std::shared_ptr<KlInitProxy> proxy, platform::ErrorPtr error) override;

  // Absent once released.
  const std::shared_ptr<KlInitProxy>& proxy() const { return proxy_; }
  const std::shared_ptr<KRSessionProperties>& sessionProperties() const {
    return sessionProperties_;
  }
  const KRSessionManager::ObserverPtr& analyticsDelegate() const { return analyticsDelegate_; }
  std::int64_t playbackMode() const { return playbackMode_; }

  // Use initWithMasterPlaylistURL. Public only for make_shared.
  class Token {
    Token() = default;
    friend class KLSessionAdapter;
  };
  explicit KLSessionAdapter(Token) {}

 private:
  std::shared_ptr<KlInitProxy> proxy_;
  std::shared_ptr<KRSessionProperties> sessionProperties_;
  KRSessionManager::ObserverPtr analyticsDelegate_;
  std::int64_t playbackMode_ = kPlaybackModeLive;
  std::optional<platform::URL> playerURL_;
  bool reported_ = false;
};

}  // namespace kalvora
