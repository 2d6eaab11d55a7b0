/*
 * Turns a Retry-After value into a poll delay: delayFromResponse fetches the header, and
 * delayFromHeader looks for digits before it reads and clamps the number.
 */
#include "loading/KLRetryAfter.h"

#include <algorithm>
#include <string>

#include "platform/Numbers.h"

namespace kalvora {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether the lenient reading finds any digit: blanks, an optional sign, then a digit.
bool hasLeadingDigits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  // At most one sign is skipped, so "+-5" counts as having no digits and gives the default.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

}  // namespace

std::int64_t KLRetryAfter::delayFromHeader(std::optional<std::string_view> value) {
  // The digit check tells "no number" from a real zero: "soon" gives 11, while "0" goes on to the
  // clamp and gives 1.
  if (!value || !hasLeadingDigits(*value)) return kDefaultDelay;
  return std::clamp(platform::readInteger(*value), kMinimumDelay, kMaximumDelay);
}

std::int64_t KLRetryAfter::delayFromResponse(const platform::HTTPResponsePtr& response) {
  if (!response) return kDefaultDelay;
  const std::optional<std::string> header = response->header(kHeaderName);
  if (!header) return kDefaultDelay;
  return delayFromHeader(*header);
}

}  // namespace kalvora
