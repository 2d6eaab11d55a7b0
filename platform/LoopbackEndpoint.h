// LoopbackEndpoint: an HTTP endpoint on 127.0.0.1 (a free port) through which players that load
// URLs themselves reach the URL interceptors (URLInterceptor.h).
//
// mapPlayerURL turns a URL that an interceptor takes (a player URL with a proxy's own scheme)
// into an http://127.0.0.1:PORT/... URL that the player can open; the endpoint starts on first
// use. A request to the endpoint is answered with what the interceptor answers for the original
// URL, with the player's own request header fields, a fresh Content-Length and no stale
// encoding header fields; a request that no interceptor takes gets 404 and reaches nothing.
//
// Threads: any. The endpoint serves on threads of its own for the rest of the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalvora::platform {

class LoopbackEndpoint {
 public:
  // The loopback URL for `url` when an interceptor takes it; absent otherwise (open `url`
  // itself).
  static std::optional<std::string> mapPlayerURL(std::string_view url);
};

}  // namespace kalvora::platform
