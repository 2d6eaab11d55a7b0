// LoopbackEndpoint: an HTTP endpoint on 127.0.0.1 (a free port) through which players that load
// URLs themselves reach the library's URL interceptors, such as the init proxy's that answers a
// session adapter's player URL (KRSessionAdapter.h).
//
// mapPlayerURL turns a URL that an interceptor takes (a player URL with a proxy's own scheme)
// into an http://127.0.0.1:PORT/<token>/<file name> URL that the player can open; the endpoint
// starts on first use. The token is random and stands for the mapped URL alone, so the endpoint
// fetches nothing that this process did not map, whoever else on the machine connects to it.
// A request to the endpoint is answered with what the interceptor answers for the original
// URL, with the player's own request header fields (less those that only make sense for the
// endpoint itself, and the conditional and range fields: the interceptor must see the whole
// document), a fresh Content-Length and no stale encoding header fields; a request whose token
// is unknown, or whose URL no interceptor takes any longer, gets 404 and reaches nothing. A
// failed load is answered with the upstream's error status when it gave one, otherwise 502.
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
  // itself), and when the endpoint cannot listen. The same URL maps to the same loopback URL.
  static std::optional<std::string> mapPlayerURL(std::string_view url);
  // The endpoint's port once it runs, otherwise absent.
  static std::optional<int> port();
};

}  // namespace kalvora::platform
