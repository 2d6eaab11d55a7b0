// Compiles arbitrary patterns and runs them over arbitrary subjects. Input layout: one byte of
// options, the pattern up to the first NUL byte, then the subject.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/Regex.h"

namespace {

using kalvora::platform::Range;
using kalvora::platform::Regex;
using kalvora::platform::RegexMatch;

void checkInside(const Range& range, std::string_view subject) {
  // Comparing the length with what remains after the location avoids a sum that could wrap; the
  // first test keeps the subtraction from going below zero.
  if (range.location > subject.size() || range.length > subject.size() - range.location) {
    std::abort();
  }
}

void checkMatch(const RegexMatch& match, const Regex& regex, std::string_view subject) {
  checkInside(match.range, subject);
  // There is one entry per capture group, even for a group that took no part, which is left empty
  // and skipped below.
  if (match.groups.size() != regex.captureCount()) std::abort();
  for (const auto& group : match.groups) {
    if (group) checkInside(*group, subject);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Only the lowest bit counts, so bytes 0 and 2 choose the same options.
  const std::uint32_t options = (data[0] & 1) ? Regex::kCaseInsensitive : Regex::kNone;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = rest.find('\0');
  // Without a NUL, split is npos, so the pattern takes all the rest and the subject is empty.
  const std::string_view pattern = rest.substr(0, split);
  const std::string_view subject =
      split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  kalvora::platform::ErrorPtr error;
  auto regex = Regex::compile(pattern, options, &error);
  if (!regex) {
    if (!error) std::abort();
    return 0;
  }
  const auto matches = regex->allMatches(subject);
  std::size_t earliest = 0;  // where the next match may begin at the soonest
  for (const RegexMatch& match : matches) {
    checkMatch(match, *regex, subject);
    if (match.range.location < earliest) std::abort();
    // An empty match counts as one wide: at 4 it gives 5, so an endlessly repeated empty match
    // aborts.
    earliest = match.range.location + (match.range.length > 0 ? match.range.length : 1);
  }
  const auto first = regex->firstMatch(subject);
  // Equality here means disagreement; passing it also guarantees that matches[0] exists whenever
  // first does.
  if (first.has_value() == matches.empty()) std::abort();
  if (first && (first->range.location != matches[0].range.location ||
                first->range.length != matches[0].range.length)) {
    std::abort();
  }
  return 0;
}
