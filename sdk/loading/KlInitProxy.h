// KlInitProxy: stands for one proxied master playlist URL. It makes the player URL (a URL of a
// scheme of its own, "klplayer" and a fresh UUID, that carries the real playlist URL in its
// query) and is found through a process-wide registry by the interceptor that answers the
// player's request for that URL (KlInitProxyURLProtocol.h).
//
// A proxy registers itself for its playlist URL when it is made, replacing an earlier proxy's
// entry for the same URL, and removes the entry when it goes, but only while the entry is its
// own. A request is routed to the registered proxy only when the request's scheme is that
// proxy's own, so a replaced proxy's player URL reaches nobody rather than the proxy that
// replaced it. Reports go to the proxy that the load started with, on the main thread.
//
// Threads: any. The registry takes its own mutex for every read and change.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kalvora/platform/Error.h"
#include "kalvora/platform/URL.h"
#include "loading/KLPlaylistParser.h"

namespace kalvora {

class KlInitProxyDelegate;

class KlInitProxy : public std::enable_shared_from_this<KlInitProxy> {
 public:
  // Creates the registry, once.
  static void loadProxy();
  // The proxy is registered from here until it is destroyed. The delegate is held weakly.
  static std::shared_ptr<KlInitProxy> initWithPlaylistURL(
      const platform::URL& playlistURL, std::weak_ptr<KlInitProxyDelegate> delegate);
  ~KlInitProxy();
  KlInitProxy(const KlInitProxy&) = delete;
  KlInitProxy& operator=(const KlInitProxy&) = delete;

  const platform::URL& playlistURL() const { return playlistURL_; }
  const std::string& customURLScheme() const { return customURLScheme_; }
  std::shared_ptr<KlInitProxyDelegate> delegate() const { return delegate_.lock(); }

  // scheme://host[:port]/percent-encoded/path?<the playlist URL, kl_urlEncode'd>, with an IPv6
  // host in brackets; absent when that makes no URL.
  std::optional<platform::URL> playerURL() const;

  // The registered proxy that the URL is routed to (see above), or nullptr.
  static std::shared_ptr<KlInitProxy> instanceForProxiedURL(const platform::URL& url);
  static bool shouldInterceptRequestForURL(const platform::URL& url);
  // The URL that the given URL's query decodes to; absent when that is no URL.
  static std::optional<platform::URL> originalURLForProxiedURL(const platform::URL& url);

  // Post the report to the main thread, for the delegate of the proxy registered for the URL
  // (nothing when there is none).
  static void dispatchMasterPlaylistMetadata(KLPlaylistParser::Tags tags, const platform::URL& url);
  static void dispatchError(platform::ErrorPtr error, const platform::URL& url);
  // The same for a proxy resolved beforehand; nothing when it has gone meanwhile.
  static void dispatchMasterPlaylistMetadata(KLPlaylistParser::Tags tags,
                                             std::weak_ptr<KlInitProxy> proxy);
  static void dispatchError(platform::ErrorPtr error, std::weak_ptr<KlInitProxy> proxy);

  // Use initWithPlaylistURL: a proxy registers a weak reference to itself, so it is shared
  // from birth. Public only for make_shared.
  class Token {
    Token() = default;
    friend class KlInitProxy;
  };
  KlInitProxy(Token, platform::URL playlistURL, std::weak_ptr<KlInitProxyDelegate> delegate);

 private:
  platform::URL playlistURL_;
  std::weak_ptr<KlInitProxyDelegate> delegate_;
  std::string customURLScheme_;
};

}  // namespace kalvora
