/*
 * Maps a playlist URL to the live object that proxies it, and builds and takes apart the made-up
 * URL that leads a request back to that object. playerURL() writes the playlist URL's text into
 * the query; instanceForProxiedURL() decodes it, looks it up in the mutex-guarded registry and
 * then compares schemes. The dispatch functions that take a URL go through this lookup first.
 * Reports are posted to the main run loop, and each resolves its proxy and delegate only when it
 * runs there.
 */
#include "loading/KlInitProxy.h"

#include <map>
#include <mutex>

#include "base/Encoding.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KlInitProxyDelegate.h"
#include "platform/UUID.h"

namespace kalvora {

namespace {

constexpr std::string_view kSchemePrefix = "klplayer";

struct Entry {
  const KlInitProxy* proxy;  // tells the proxy's own entry from a newer one, also in ~KlInitProxy
  // Can be expired while the entry is still listed: the last owner's release ends the reference
  // before ~KlInitProxy gets the mutex to erase it. A lookup must expect lock() to give null.
  std::weak_ptr<KlInitProxy> reference;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> proxies;  // playlist URL text → proxy
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: interceptors may ask it at exit
  return *r;
}

// URL schemes do not depend on case, so a player URL whose UUID letters come back in the other
// case still matches: 4F equals 4f.
bool sameScheme(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

void KlInitProxy::loadProxy() { registry(); }

KlInitProxy::KlInitProxy(Token, platform::URL playlistURL,
                         std::weak_ptr<KlInitProxyDelegate> delegate)
    : playlistURL_(std::move(playlistURL)),
      delegate_(std::move(delegate)),
      customURLScheme_(std::string(kSchemePrefix) + platform::makeUUIDString()) {}

std::shared_ptr<KlInitProxy> KlInitProxy::initWithPlaylistURL(
    const platform::URL& playlistURL, std::weak_ptr<KlInitProxyDelegate> delegate) {
  auto proxy = std::make_shared<KlInitProxy>(Token{}, playlistURL, std::move(delegate));
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Done here and not in the constructor, because the weak reference needs a shared_ptr that
  // already owns the object.
  r.proxies.insert_or_assign(playlistURL.absoluteString(), Entry{proxy.get(), proxy});
  return proxy;
}

KlInitProxy::~KlInitProxy() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto entry = r.proxies.find(playlistURL_.absoluteString());
  // The weak reference has expired by now, so only the raw pointer can show that the entry is this
  // proxy's.
  if (entry != r.proxies.end() && entry->second.proxy == this) r.proxies.erase(entry);
}

std::optional<platform::URL> KlInitProxy::playerURL() const {
  std::string host = playlistURL_.host();
  if (host.empty()) return std::nullopt;
  // An IPv6 host without brackets would have its colons read as the start of a port: ::1 has to
  // become [::1].
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string text = customURLScheme_ + "://" + host;
  if (const auto port = playlistURL_.port()) text += ":" + std::to_string(*port);
  text += playlistURL_.percentEncodedPath();
  // The text must be the same absoluteString() that keys the registry, the playlist's own query
  // included, or the lookup fails. Host, port and path take no part in that lookup.
  text += "?" + kl_urlEncode(playlistURL_.absoluteString());
  return platform::URL::fromString(text);
}

std::optional<platform::URL> KlInitProxy::originalURLForProxiedURL(const platform::URL& url) {
  const auto& query = url.percentEncodedQuery();
  if (!query) return std::nullopt;
  const auto decoded = kl_urlDecode(*query);
  if (!decoded) return std::nullopt;
  return platform::URL::fromString(*decoded);
}

std::shared_ptr<KlInitProxy> KlInitProxy::instanceForProxiedURL(const platform::URL& url) {
  // Only URLs of a proxy's scheme are proxied: anything else, an ordinary http URL with a
  // query among them, is left alone without a look at its query.
  if (!url.scheme().starts_with(kSchemePrefix)) return nullptr;
  const auto original = originalURLForProxiedURL(url);
  if (!original) return nullptr;
  Registry& r = registry();
  // Declared outside the locked block, so that it is released after the unlock. If it turned out
  // to be the last owner, ~KlInitProxy would otherwise lock a mutex that this thread already
  // holds.
  std::shared_ptr<KlInitProxy> proxy;
  {
    std::lock_guard lock(r.mutex);
    const auto entry = r.proxies.find(original->absoluteString());
    if (entry == r.proxies.end()) return nullptr;
    proxy = entry->second.reference.lock();
  }
  if (!proxy || !sameScheme(proxy->customURLScheme(), url.scheme())) return nullptr;
  return proxy;
}

bool KlInitProxy::shouldInterceptRequestForURL(const platform::URL& url) {
  return instanceForProxiedURL(url) != nullptr;
}

void KlInitProxy::dispatchMasterPlaylistMetadata(KLPlaylistParser::Tags tags,
                                                 const platform::URL& url) {
  if (auto proxy = instanceForProxiedURL(url))
    dispatchMasterPlaylistMetadata(std::move(tags), proxy);
}

void KlInitProxy::dispatchError(platform::ErrorPtr error, const platform::URL& url) {
  if (auto proxy = instanceForProxiedURL(url)) dispatchError(std::move(error), proxy);
}

void KlInitProxy::dispatchMasterPlaylistMetadata(KLPlaylistParser::Tags tags,
                                                 std::weak_ptr<KlInitProxy> proxy) {
  // The task owns its data, since the caller has usually moved on when it runs. The strong
  // reference taken inside keeps the proxy alive through the delegate's call, even when the
  // delegate drops its own.
  platform::RunLoop::main().post([proxy = std::move(proxy), tags = std::move(tags)] {
    auto reporting = proxy.lock();
    if (!reporting) return;
    if (auto delegate = reporting->delegate()) delegate->klInitProxy(reporting, tags);
  });
}

void KlInitProxy::dispatchError(platform::ErrorPtr error, std::weak_ptr<KlInitProxy> proxy) {
  platform::RunLoop::main().post([proxy = std::move(proxy), error = std::move(error)] {
    auto reporting = proxy.lock();
    if (!reporting) return;
    if (auto delegate = reporting->delegate()) delegate->klInitProxy(reporting, error);
  });
}

}  // namespace kalvora
