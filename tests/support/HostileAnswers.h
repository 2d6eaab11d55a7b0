// HostileAnswers: the ways a broken or malicious peer answers an HTTP request, installed on a
// LocalServer path, for probes of every request the library makes.
//
// install() sets the path's handler and gives the URL to request; for Refused it is a URL on a
// port where nothing listens. Slow answers (Silent, Trickle) last a minute unless the server is
// stopped, which cuts them short, so a probe ends as soon as the client gives up or the test
// stops the server. Use from the test's thread; the handlers run on the server's threads.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "support/LocalServer.h"

namespace kalvora::testing {

enum class Hostility {
  Refused,          // nothing listens on the port
  Silent,           // the request is read and never answered
  Trickle,          // status and headers, then one body byte a second
  ServerError,      // 503 with a page
  CorruptGzip,      // "Content-Encoding: gzip" over bytes that are not gzip
  GzipBomb,         // a small gzip body that inflates to 64 MiB
  RedirectLoop,     // a redirect to itself
  HugeBody,         // a plain body of 50 MB
  RedirectToFile,   // a redirect to file:///etc/passwd
  RedirectToOther,  // a redirect to a gopher URL
  Empty,            // 200 with an empty body
  Binary,           // 200 with 64 KiB of random bytes
};

struct HostileAnswers {
  static constexpr std::size_t kHugeBodyBytes = 50'000'000;

  static std::span<const Hostility> all();
  static const char* name(Hostility hostility);
  // Silent and Trickle: answers that only the client's time-out ends.
  static bool isSlow(Hostility hostility);
  static std::string install(LocalServer& server, Hostility hostility,
                             const std::string& path = "/hostile");
};

}  // namespace kalvora::testing
