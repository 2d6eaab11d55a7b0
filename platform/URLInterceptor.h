// URLInterceptor: takes over URL requests before they reach the network, the way an app's
// URL-loading system lets a registered protocol class answer requests of its own choosing.
//
// The registry is process-wide. The library's own HTTP (HTTPSession) asks it before it checks
// the scheme, for every task of a session whose configuration does not bypass interception;
// players that load URLs themselves reach interceptors through the loopback endpoint
// (LoopbackEndpoint.h). An interceptor's own upstream requests go through a session with
// bypassInterception set, so they are never intercepted again.
//
// Threads: register and unregister from any thread. canInitWithRequest is asked on the thread
// that starts the request and must be quick; startLoading runs there too and may answer later,
// from any thread, exactly once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kalvora/platform/Error.h"
#include "kalvora/platform/URL.h"
#include "platform/HTTPSession.h"

namespace kalvora::platform {

struct InterceptedRequest {
  URL url;
  HTTPHeaders headers;  // as the requester sends them (User-Agent included)
};

// One answer: a transport error, or a response with its body (absent for none).
struct InterceptedAnswer {
  ErrorPtr error;
  HTTPResponsePtr response;
  std::optional<std::string> body;
};

class URLInterceptor {
 public:
  virtual ~URLInterceptor() = default;
  virtual bool canInitWithRequest(const InterceptedRequest& request) = 0;
  virtual void startLoading(InterceptedRequest request,
                            std::function<void(InterceptedAnswer)> client) = 0;
};

class URLInterceptorRegistry {
 public:
  // Held strongly until unregistered; the latest registered is asked first. Registering an
  // interceptor twice keeps one entry.
  static void registerInterceptor(std::shared_ptr<URLInterceptor> interceptor);
  static void unregisterInterceptor(const std::shared_ptr<URLInterceptor>& interceptor);
  // The interceptor that takes the request, or nullptr.
  static std::shared_ptr<URLInterceptor> interceptorFor(const InterceptedRequest& request);
};

}  // namespace kalvora::platform
