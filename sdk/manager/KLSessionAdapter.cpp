/*
 * Turns the first report about a proxied master playlist into either a session manager or a
 * failure for the host. initWithMasterPlaylistURL() prepares interception, makes the proxy and
 * remembers its player URL. Later one of the two klInitProxy() overloads acts on a report; they
 * share the reported_ flag, and the one that acts also gives up the observer.
 */
#include "manager/KLSessionAdapter.h"

#include <algorithm>

#include "kalvora/KRSessionManagerObserver.h"
#include "loading/KlInitProxy.h"
#include "loading/KlInitProxyURLProtocol.h"
#include "manager/KLSessionManager.h"

namespace kalvora {

namespace {

constexpr std::string_view kAnalyticsURLTag = "#EXT-X-KALVORA-ANALYTICS-URL";
constexpr std::string_view kPauseURLTag = "#EXT-X-KALVORA-PAUSE";

// A missing tag and a tag with an empty value both come out as an empty string, which the code
// below treats as absent.
std::string tagValue(const KLPlaylistParser::Tags& tags, std::string_view name) {
  const auto entry = tags.find(name);
  return entry == tags.end() ? std::string() : entry->second;
}

// Removes every double quote, not just an enclosing pair: "abc" with its quotes, five characters,
// becomes abc.
void removeQuotes(std::string& text) { std::erase(text, '"'); }

}  // namespace

std::shared_ptr<KLSessionAdapter> KLSessionAdapter::initWithMasterPlaylistURL(
    const platform::URL& url, const KRSessionProperties& properties, std::int64_t playbackMode,
    KRSessionManager::ObserverPtr delegate) {
  // Both calls can be repeated without effect. They come before the player URL is handed out, as a
  // request for it needs the interceptor in place.
  KlInitProxy::loadProxy();
  KlInitProxyURLProtocol::loadProtocol();
  auto adapter = std::make_shared<KLSessionAdapter>(Token{});
  adapter->proxy_ = KlInitProxy::initWithPlaylistURL(url, adapter);
  adapter->playerURL_ = adapter->proxy_->playerURL();
  adapter->analyticsDelegate_ = std::move(delegate);
  // The host's record may change after this call; like the manager, the adapter keeps a copy.
  adapter->sessionProperties_ = properties.copy();
  adapter->playbackMode_ = playbackMode;
  return adapter;
}

void KLSessionAdapter::klInitProxy(std::shared_ptr<KlInitProxy> proxy,
                                   const KLPlaylistParser::Tags& masterPlaylistMetadata) {
  if (reported_ || !proxy) return;
  reported_ = true;
  std::string analytics = tagValue(masterPlaylistMetadata, kAnalyticsURLTag);
  std::string pause = tagValue(masterPlaylistMetadata, kPauseURLTag);
  if (!analytics.empty()) {
    removeQuotes(analytics);
    if (!pause.empty()) removeQuotes(pause);
  }
  KLSessionManager::createForLiveWithAdapter(proxy->playlistURL(), analytics, pause,
                                             *sessionProperties_, analyticsDelegate_,
                                             shared_from_this(), playbackMode_);
  // The proxy parameter still owns the object, so this release does not destroy it in the middle
  // of its own report.
  if (!sessionProperties_->keepProxyAlive()) proxy_.reset();
  // The manager has the observer now; an observer that holds the adapter is not kept by it.
  analyticsDelegate_.reset();
}

void KLSessionAdapter::klInitProxy(std::shared_ptr<KlInitProxy> proxy, platform::ErrorPtr error) {
  if (reported_ || !proxy) return;
  reported_ = true;
  proxy_.reset();
  // Moving the observer into a local empties the member before the host's code runs, and keeps the
  // observer alive during the call.
  if (auto observer = std::move(analyticsDelegate_)) {
    observer->operationDidFailWithError(std::move(error));
  }
}

}  // namespace kalvora
