/*
 * Answers a proxied request with the upstream response, rewritten when it is a master playlist.
 * startLoading() resolves the proxy once and starts the upstream transfer, whose completion passes
 * to answer(). That function sorts the outcome and ends in one client call, either through fail()
 * or at its own end. The completion holds the proxy weakly, so a transfer under way does not
 * prolong the proxy's life, and the player is still answered when the proxy has gone.
 */
#include "loading/KlInitProxyURLProtocol.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/KLError.h"
#include "loading/KLPlaylistParser.h"
#include "loading/KlInitProxy.h"
#include "platform/HTTPSession.h"

namespace kalvora {

namespace {

constexpr std::array<std::string_view, 3> kPlaylistContentTypes = {
    "application/x-mpegurl", "application/vnd.apple.mpegurl", "audio/x-mpegurl"};

// A substring search on the lowered text lets parameters follow the type: "Audio/X-MpegURL;
// charset=utf-8" matches the third entry. An answer without the header counts as no playlist, so
// its body is passed on unparsed.
bool isPlaylistContentType(const platform::HTTPResponse& response) {
  auto type = response.header("Content-Type");
  if (!type) return false;
  std::transform(type->begin(), type->end(), type->begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return std::any_of(
      kPlaylistContentTypes.begin(), kPlaylistContentTypes.end(),
      [&](std::string_view playlist) { return type->find(playlist) != std::string::npos; });
}

using Client = std::function<void(platform::InterceptedAnswer)>;

void fail(const std::weak_ptr<KlInitProxy>& proxy, const Client& client, platform::ErrorPtr error,
          platform::HTTPResponsePtr response) {
  // The report takes its copy of the error before the client's answer moves the original away; in
  // the reverse order it would be handed a moved-from pointer.
  KlInitProxy::dispatchError(error, proxy);
  client(platform::InterceptedAnswer{std::move(error), std::move(response), std::nullopt});
}

void answer(const std::weak_ptr<KlInitProxy>& proxy, const std::string& proxiedURL,
            const Client& client, std::optional<std::string> body,
            platform::HTTPResponsePtr response, platform::ErrorPtr error) {
  if (error) return fail(proxy, client, std::move(error), std::move(response));
  if (!response) {
    return fail(proxy, client,
                KLError::errorFromCode(KRErrorNoUsableBody, proxiedURL, std::nullopt), nullptr);
  }
  // A 204 passes this check and is refused below for its empty body.
  if (response->statusCode < 200 || response->statusCode > 299) {
    // Built in a statement of its own because it reads the response, which the next call moves
    // from; within one argument list the order of the two would not be fixed.
    auto status = KLError::errorFromCode(KRErrorBadStatus, response->description(),
                                         std::to_string(response->statusCode));
    return fail(proxy, client, std::move(status), std::move(response));
  }
  // An empty answer can be no playlist of any kind, whatever its type says.
  if (!body || body->empty()) {
    return fail(proxy, client,
                KLError::errorFromCode(KRErrorNoUsableBody, proxiedURL, std::nullopt),
                std::move(response));
  }
  if (isPlaylistContentType(*response)) {
    // Relative URIs are resolved where the playlist was finally found, after any redirect.
    KLPlaylistParser parser(response->url);
    // The rewritten text is taken from the same parser after its parse, and only when that gave
    // tags. Otherwise body is left as received and still reaches the player below.
    if (auto tags = parser.parseMasterPlaylist(*body)) {
      body = parser.adaptedData();
      KlInitProxy::dispatchMasterPlaylistMetadata(std::move(*tags), proxy);
    } else {
      KlInitProxy::dispatchError(
          KLError::errorFromCode(KRErrorNoUsableBody, proxiedURL, std::nullopt), proxy);
    }
  }
  client(platform::InterceptedAnswer{nullptr, std::move(response), std::move(body)});
}

}  // namespace

void KlInitProxyURLProtocol::loadProtocol() {
  // A function-local static is initialised once even under concurrent calls, so each new adapter
  // can call this without adding a second interceptor.
  static const bool registered = [] {
    platform::URLInterceptorRegistry::registerInterceptor(
        std::make_shared<KlInitProxyURLProtocol>());
    return true;
  }();
  (void)registered;
}

bool KlInitProxyURLProtocol::canInitWithRequest(const platform::InterceptedRequest& request) {
  return KlInitProxy::shouldInterceptRequestForURL(request.url);
}

void KlInitProxyURLProtocol::startLoading(platform::InterceptedRequest request, Client client) {
  // Looked up again, because canInitWithRequest() keeps no reference to the proxy it found.
  const auto proxy = KlInitProxy::instanceForProxiedURL(request.url);
  if (!proxy) {
    // Let go of between the question and the start: nothing to fetch, nobody to report to.
    client(platform::InterceptedAnswer{
        KLError::errorFromCode(KRErrorNoUsableBody, request.url.absoluteString(), std::nullopt),
        nullptr, std::nullopt});
    return;
  }
  auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
  configuration.bypassInterception = true;
  auto session = platform::HTTPSession::create(std::move(configuration));
  // Only the header fields are moved out of the request; its URL is still read for the completion
  // below. The cache policy makes the tags come from the service and not from a locally stored
  // copy.
  platform::HTTPRequest upstream{proxy->playlistURL(), 0,
                                 platform::CachePolicy::ReloadIgnoringLocalCacheData,
                                 std::move(request.headers)};
  session->dataTask(
      std::move(upstream),
      [weak = std::weak_ptr<KlInitProxy>(proxy), proxied = request.url.absoluteString(),
       client = std::move(client)](std::optional<std::string> body,
                                   platform::HTTPResponsePtr response, platform::ErrorPtr error) {
        answer(weak, proxied, client, std::move(body), std::move(response), std::move(error));
      });
}

}  // namespace kalvora
