// KRError: what a host needs to read the library's errors.
//
// Library errors carry kKRErrorDomain, one of the codes below, and in their user info the
// platform's failure-reason key, optionally its description key (usually the URL concerned) and
// kKlExtraErrorKey (usually an HTTP status). Transfer errors keep the platform's own domain.
// Constants only; usable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace kalvora {

inline constexpr std::string_view kKRErrorDomain = "com.kalvora.sdk.error";
inline constexpr std::string_view kKlExtraErrorKey = "KlExtraErrorKey";

enum KRErrorCode : std::int64_t {
  // No body came back, or it could not be read as the expected document.
  KRErrorNoUsableBody = 7002,
  // A VAST answer could not be used.
  KRErrorNoVASTData = 7005,
  // The player given is the one already set.
  KRErrorPlayerAlreadySet = 7009,
  // A response with a status outside 200 to 299.
  KRErrorBadStatus = 7012,
  // A redirect URL that did not answer with a redirect.
  KRErrorRedirectNotCaptured = 7015,
  // A feature that this build of the library does not provide.
  KRErrorNotAvailable = 7020,
};

}  // namespace kalvora
