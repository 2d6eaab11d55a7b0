// KLServiceTransfer: the HTTP conventions that every load and poll of the ad service follows.
//
// A fresh transfer session per operation, limited as a whole to the delegate's request time-out,
// bypassing any cache and sending exactly "Accept-Encoding: gzip" and the library's User-Agent.
// A response counts only without a transport error and with a status from 200 to 299.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/platform/Error.h"
#include "platform/HTTPSession.h"

namespace kalvora {

class KLServiceTransfer {
 public:
  KLServiceTransfer() = delete;

  static platform::HTTPSessionConfiguration configuration(std::int64_t requestTimeoutSeconds);
  static std::shared_ptr<platform::HTTPSession> session(std::int64_t requestTimeoutSeconds);

  // The error for a completed exchange, or null when it succeeded: the transport error
  // unchanged, else 7012 with the requested URL's text and the status (when at least 1).
  static platform::ErrorPtr exchangeError(const platform::HTTPResponsePtr& response,
                                          const platform::ErrorPtr& transportError,
                                          std::string_view requestedURL);

  // What the transfer would report for a request without a usable URL.
  static platform::ErrorPtr missingURLError();
};

}  // namespace kalvora
