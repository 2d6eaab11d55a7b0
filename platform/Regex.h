// Regex: compiled regular expressions on PCRE2, in UTF mode.
//
// compile() gives absent (and an error) for a pattern that does not compile. Matching is
// bounded by match and depth limits, so no pattern or input can hang a caller: a search that
// hits a limit counts as no match, and allMatches() ends at that point. A compiled Regex is
// immutable and may be used from several threads at once. Subjects that are not valid UTF-8
// are searched rather than rejected: the bad bytes match no pattern item, and the text around
// them matches as usual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kalvora/platform/Error.h"

namespace kalvora::platform {

struct Range {
  std::size_t location = 0;  // byte offset in the subject
  std::size_t length = 0;
  std::string_view in(std::string_view subject) const { return subject.substr(location, length); }
};

struct RegexMatch {
  Range range;  // the whole match
  std::vector<std::optional<Range>>
      groups;  // capture groups 1..n; absent when a group took no part
  std::size_t numberOfRanges() const { return groups.size() + 1; }
};

class Regex {
 public:
  enum Options : std::uint32_t {
    kNone = 0,
    kCaseInsensitive = 1u << 0,
  };

  static std::shared_ptr<const Regex> compile(std::string_view pattern,
                                              std::uint32_t options = kNone,
                                              ErrorPtr* error = nullptr);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Every non-overlapping match over the whole subject, in order.
  std::vector<RegexMatch> allMatches(std::string_view subject) const;
  // The first match anywhere in the subject (unanchored).
  std::optional<RegexMatch> firstMatch(std::string_view subject) const;
  bool matches(std::string_view subject) const { return firstMatch(subject).has_value(); }

  std::size_t captureCount() const { return captureCount_; }

  // Upper bounds applied to every match (PCRE2 match and depth limits). A lazy scan costs about
  // two steps per byte under the JIT, so the match limit lets one match span some 5 MB while a
  // runaway pattern still gives up within tens of milliseconds.
  static constexpr std::uint32_t kMatchLimit = 10'000'000;
  static constexpr std::uint32_t kDepthLimit = 10'000;

 private:
  Regex() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::size_t captureCount_ = 0;
};

using RegexPtr = std::shared_ptr<const Regex>;

}  // namespace kalvora::platform
