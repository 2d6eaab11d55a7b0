#include "base/KLParsingUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/Numbers.h"
#include "platform/Regex.h"

namespace kalvora {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

// Time texts come from ad documents, so hour counts may be absurd; the sum saturates instead
// of overflowing.
std::int64_t saturatingMultiplyAdd(std::int64_t sum, std::int64_t value, std::int64_t factor) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(value, factor, &product)) {
    product = (value < 0) ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
  }
  std::int64_t result = 0;
  if (__builtin_add_overflow(sum, product, &result)) {
    result = (product < 0) ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max();
  }
  return result;
}

bool containsName(std::string_view name, const std::vector<std::string>& taglist) {
  return std::find(taglist.begin(), taglist.end(), name) != taglist.end();
}

// The value in decimal with at least `digits` digits, zero-filled after any minus sign.
void appendTimeField(std::string& text, std::int64_t value, int digits) {
  // Through unsigned arithmetic, so that the most negative value has a magnitude too.
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    magnitude = 0 - magnitude;
    text += '-';
  }
  char buffer[20];
  char* const end = std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr;
  if (end - buffer < digits) text.append(static_cast<std::size_t>(digits - (end - buffer)), '0');
  text.append(buffer, end);
}

}  // namespace

bool KLParsingUtils::isIgnoredTag(std::string_view name, const std::vector<std::string>& taglist) {
  return containsName(name, taglist);
}

bool KLParsingUtils::isIgnoreBlockTag(std::string_view name,
                                      const std::vector<std::string>& taglist) {
  return containsName(name, taglist);
}

std::string KLParsingUtils::resolveErrorUrl(std::string_view url, std::int32_t code) {
  return replacingOccurrences(url, "[ERRORCODE]", std::to_string(code));
}

std::string KLParsingUtils::replacingOccurrences(std::string_view text, std::string_view of,
                                                 std::string_view with) {
  if (of.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find(of); at != std::string_view::npos; at = text.find(of, done)) {
    result.append(text, done, at - done).append(with);
    done = at + of.size();
  }
  result.append(text, done);
  return result;
}

void KLParsingUtils::logParsingError(std::string_view element, std::string_view attribute) {
  // Deliberately silent: the parsers report their own failures through parserError.
  (void)element;
  (void)attribute;
}

double KLParsingUtils::timeStringToSeconds(std::string_view text) {
  const auto fields = split(text, ':');
  if (fields.size() != 3) return 0;

  const std::int64_t hours = platform::readInteger(fields[0]);
  const std::int64_t minutes = platform::readInteger(fields[1]);
  std::int64_t seconds = 0;
  std::int64_t milliseconds = 0;
  const auto secondParts = split(fields[2], '.');
  if (secondParts.size() == 2) {
    seconds = platform::readInteger(secondParts[0]);
    milliseconds = platform::readInteger(secondParts[1]);
  } else {
    seconds = platform::readInteger(fields[2]);
  }

  std::int64_t whole = saturatingMultiplyAdd(0, hours, 3600);
  whole = saturatingMultiplyAdd(whole, minutes, 60);
  whole = saturatingMultiplyAdd(whole, seconds, 1);
  // The milliseconds are added in single precision; callers compare cue points computed this
  // way, so the float step is part of the result.
  const float fraction = static_cast<float>(milliseconds) / 1000.0f;
  return static_cast<double>(whole) + static_cast<double>(fraction);
}

std::string KLParsingUtils::millisToTimeString(double seconds) {
  if (std::isnan(seconds)) seconds = 0;
  // 2^63 as a double; anything at or beyond it does not fit a 64-bit integer.
  constexpr double kLimit = 9223372036854775808.0;
  std::int64_t whole = 0;
  std::int64_t milliseconds = 0;
  if (seconds >= kLimit) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (seconds < -kLimit) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(seconds);
    milliseconds = static_cast<std::int64_t>(std::fmod(seconds, 1.0) * 1000.0);
  }
  const std::int64_t hours = whole / 3600;
  const std::int64_t minutes = (whole / 60) % 60;
  const std::int64_t secs = whole % 60;
  // At least two digits for each field and three for the milliseconds, zero-filled; a minus
  // sign comes before the digits. Written by hand: every beacon with a URL formats two of these,
  // and a formatted print costs some thirty times as much.
  std::string text;
  text.reserve(16);
  appendTimeField(text, hours, 2);
  text += ':';
  appendTimeField(text, minutes, 2);
  text += ':';
  appendTimeField(text, secs, 2);
  text += '.';
  appendTimeField(text, milliseconds, 3);
  return text;
}

std::vector<std::string> KLParsingUtils::matchesFromString(std::string_view text,
                                                           std::string_view element) {
  std::string pattern = "<";
  pattern += element;
  pattern += "[^>]*>[\\s]*([\\s\\S]*?)[\\s]*<\\/";
  pattern += element;
  pattern += ">";
  auto regex = platform::Regex::compile(pattern, platform::Regex::kCaseInsensitive);
  if (!regex) return {};

  std::vector<std::string> matches;
  for (const auto& match : regex->allMatches(text)) {
    matches.emplace_back(match.range.in(text));
  }
  return matches;
}

}  // namespace kalvora
