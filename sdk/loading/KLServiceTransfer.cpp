/*
 * Sets up the HTTP session for a service request and afterwards judges the exchange. The two
 * halves share no state: a caller takes a session first, then passes what came back to
 * exchangeError, where null means success.
 */
#include "loading/KLServiceTransfer.h"

#include "base/KLError.h"
#include "kalvora/KRVersion.h"

namespace kalvora {

platform::HTTPSessionConfiguration KLServiceTransfer::configuration(
    std::int64_t requestTimeoutSeconds) {
  auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
  // Bounds the transfer as a whole, not the gap between bytes, so a slow but steady answer also
  // ends at this limit.
  configuration.timeoutIntervalForResource = static_cast<double>(requestTimeoutSeconds);
  configuration.requestCachePolicy = platform::CachePolicy::ReloadIgnoringLocalCacheData;
  configuration.additionalHeaders = {{"Accept-Encoding", "gzip"},
                                     {"User-Agent", std::string(kKalvoraUserAgent)}};
  return configuration;
}

std::shared_ptr<platform::HTTPSession> KLServiceTransfer::session(
    std::int64_t requestTimeoutSeconds) {
  return platform::HTTPSession::create(configuration(requestTimeoutSeconds));
}

platform::ErrorPtr KLServiceTransfer::exchangeError(const platform::HTTPResponsePtr& response,
                                                    const platform::ErrorPtr& transportError,
                                                    std::string_view requestedURL) {
  // A transport error wins over any status: an exchange that broke off after a 200 header still
  // fails, with the original error.
  if (transportError) return transportError;
  // Without a response the status is 0, which fails the range check and leaves extra absent; a 404
  // fails too, but passes "404" on.
  std::int64_t status = response ? response->statusCode : 0;
  if (status >= 200 && status <= 299) return nullptr;
  std::optional<std::string> extra;
  if (status >= 1) extra = std::to_string(status);
  return KLError::errorFromCode(KRErrorBadStatus, requestedURL, extra);
}

// Uses the transfer error domain, so callers can treat a missing URL like any failed request.
platform::ErrorPtr KLServiceTransfer::missingURLError() {
  return platform::makeError(
      std::string(platform::kTransferErrorDomain), platform::kTransferErrorBadURL,
      {{std::string(platform::kErrorDescriptionKey), "missing or malformed URL"}});
}

}  // namespace kalvora
