// KLRetryAfter: the delay before the next poll, read from an answer's "Retry-After" header.
//
// Every poll (VAST, VMAP, pause URL) schedules the next one after this many whole seconds. The
// header is read leniently (leading blanks, optional sign, leading digits, the rest ignored) and
// the result is kept within one second and one day: a zero, a negative number or a huge one must
// not make the session poll in a tight loop or never again. A missing or empty header, or one
// without leading digits (an HTTP date, say), gives the default of 11 seconds.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/HTTPSession.h"

namespace kalvora {

class KLRetryAfter {
 public:
  static constexpr std::string_view kHeaderName = "Retry-After";
  static constexpr std::int64_t kDefaultDelay = 11;
  static constexpr std::int64_t kMinimumDelay = 1;
  static constexpr std::int64_t kMaximumDelay = 86400;

  KLRetryAfter() = delete;

  // The delay for a header value; absent stands for a missing header.
  static std::int64_t delayFromHeader(std::optional<std::string_view> value);
  // The delay that the response asks for; the default without a response.
  static std::int64_t delayFromResponse(const platform::HTTPResponsePtr& response);
};

}  // namespace kalvora
