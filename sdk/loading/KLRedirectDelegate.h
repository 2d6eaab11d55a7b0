// KLRedirectDelegate: receives the outcome of a redirect capture.
//
// Both operations are called on the transfer's callback thread, never on the main thread; the
// receiver moves its work to the main thread itself where it needs to.
#pragma once

#include <cstdint>
#include <optional>

#include "kalvora/platform/Error.h"
#include "kalvora/platform/URL.h"

namespace kalvora {

class KLRedirectDelegate {
 public:
  virtual ~KLRedirectDelegate() = default;

  // The service answered with a redirect to url; it is not followed.
  virtual void didCaptureRedirectUrl(const platform::URL& url, std::int64_t playbackMode) = 0;
  // The request failed or was not answered with a redirect. url: the response's, if any.
  virtual void didFailToCaptureRedirectUrl(std::optional<platform::URL> url,
                                           platform::ErrorPtr error) = 0;
};

}  // namespace kalvora
