// KRError: what a host needs to read the library's errors.
//
// Library errors carry kKRErrorDomain, one of the codes below, and in their user info the
// platform's failure-reason key, optionally its description key (usually the URL concerned) and
// kKlExtraErrorKey (usually an HTTP status). Transfer errors keep the platform's own domain
// (kalvora/platform/Error.h). Any thread may call the functions; the string table they read is
// the host's (kalvora/platform/LocalizedStrings.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/platform/Error.h"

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

// The name of a code of the library ("KRErrorBadStatus" for 7012); absent for other numbers.
std::optional<std::string_view> KRErrorCodeName(std::int64_t code);
// The name of an error's code, for the library's domain and the transfer domain
// ("kTransferErrorTimedOut" for -1001); absent for other domains and for codes without a name.
std::optional<std::string_view> KRErrorName(const platform::Error& error);
// An error as one line: "Code:7012, Reason:..., Description:..., Extra:...", with the reason and
// the description looked up in the host's string table. "Code:0" for an absent error.
std::string KRErrorToString(const platform::ErrorPtr& error);

}  // namespace kalvora
