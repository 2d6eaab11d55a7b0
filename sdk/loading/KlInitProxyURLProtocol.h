// KlInitProxyURLProtocol: the URL interceptor that answers a player's request for an init
// proxy's player URL. It fetches the real master playlist with the player's own request header
// fields (so the service sees the player's User-Agent), past any interception and following
// redirects; serves the player a copy whose URIs are absolute; and reports the playlist's tags,
// or the failure, to the proxy that the request was routed to when the load started.
//
// A playlist answer (a Content-Type of an HLS playlist, in any case and with parameters) that is
// a master playlist is served rewritten; one that is not is served as received and reported as
// error 7002. Other answers are passed through unreported. A transport error, a status outside
// 200 to 299 (7012, with the response's description and its status) and an empty body (7002)
// fail the player's load and are reported.
//
// Threads: canInitWithRequest and startLoading on the requester's thread; the answer comes on
// the transfer thread; reports reach the proxy's delegate on the main thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/URLInterceptor.h"

namespace kalvora {

class KlInitProxyURLProtocol final : public platform::URLInterceptor {
 public:
  // Registers the interceptor with the URL loading system, once per process.
  static void loadProtocol();

  bool canInitWithRequest(const platform::InterceptedRequest& request) override;
  // The request unchanged.
  static platform::InterceptedRequest canonicalRequestForRequest(
      const platform::InterceptedRequest& request) {
    return request;
  }
  void startLoading(platform::InterceptedRequest request,
                    std::function<void(platform::InterceptedAnswer)> client) override;
  void stopLoading() {}
};

}  // namespace kalvora
