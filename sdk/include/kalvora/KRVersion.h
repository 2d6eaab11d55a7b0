// KRVersion: the library's version and the identity it presents to the ad service.
// Constants only; usable from any thread.
#pragma once

#include <string_view>

namespace kalvora {

inline constexpr std::string_view kKalvoraSDKVersion = "1.7.0";
// Every manager logs this line, with the version in place of %@.
inline constexpr std::string_view kKalvoraVersionLineFormat = "AdManagement SDK version:%@";
// User-Agent of the library's requests to the service.
inline constexpr std::string_view kKalvoraUserAgent = "KalvoraSDK/2.0";

}  // namespace kalvora
