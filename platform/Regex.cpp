#include "platform/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <string>

namespace kalvora::platform {

namespace {

// Invalid UTF-8 in a subject matches no pattern item instead of failing the whole search, and
// \s, \d and \w take their Unicode meanings.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP;

// JIT-compiled patterns keep their backtracking state on a separate stack. The default one
// (32 KiB on the machine stack) is too small for lazy scans over documents of several MB.
constexpr PCRE2_SIZE kJitStackStart = 64 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 8 * 1024 * 1024;

class ThreadJitStack {
 public:
  ~ThreadJitStack() {
    if (stack_) pcre2_jit_stack_free(stack_);
  }
  pcre2_jit_stack* get() {
    if (!stack_) stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    return stack_;
  }

 private:
  pcre2_jit_stack* stack_ = nullptr;
};

// Called by PCRE2 on each JIT match. A null answer makes PCRE2 fall back to its default stack.
pcre2_jit_stack* jitStackForThisThread(void*) {
  thread_local ThreadJitStack stack;
  return stack.get();
}

// One shared, never-modified match context carries the limits and the stack callback; PCRE2
// only reads it during a match, so all threads may use it together.
pcre2_match_context* sharedMatchContext() {
  static pcre2_match_context* const context = [] {
    pcre2_match_context* created = pcre2_match_context_create(nullptr);
    if (created) {
      pcre2_set_match_limit(created, Regex::kMatchLimit);
      pcre2_set_depth_limit(created, Regex::kDepthLimit);
      pcre2_jit_stack_assign(created, &jitStackForThisThread, nullptr);
    }
    return created;
  }();
  return context;
}

// Match data is reused per thread so that a search costs no allocation; it only grows.
class ThreadMatchData {
 public:
  ~ThreadMatchData() { pcre2_match_data_free(data_); }
  pcre2_match_data* get(std::uint32_t pairs) {
    if (pairs > pairs_) {
      pcre2_match_data_free(data_);
      data_ = pcre2_match_data_create(pairs, nullptr);
      pairs_ = data_ ? pairs : 0;
    }
    return data_;
  }

 private:
  pcre2_match_data* data_ = nullptr;
  std::uint32_t pairs_ = 0;
};

pcre2_match_data* matchDataForThisThread(std::uint32_t pairs) {
  thread_local ThreadMatchData data;
  return data.get(pairs);
}

// Length of the UTF-8 character at the front of s, or 1 when the bytes there are not one.
std::size_t characterLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  std::size_t length = 1;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 1;
  for (std::size_t i = 2; i < length; ++i) {
    if (!continuation(i)) return 1;
  }
  return length;
}

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;

  ~Impl() { pcre2_code_free(code); }

  // Searches from offset; on a match gives the number of pairs set in data, else 0. A limit
  // hit, like any other failure, is no match.
  int search(std::string_view subject, std::size_t offset, pcre2_match_data* data) const {
    pcre2_match_context* context = sharedMatchContext();
    if (!data || !context) return 0;
    // PCRE2 wants a real pointer even for an empty subject.
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.empty() ? "" : subject.data());
    int rc = pcre2_match(code, bytes, subject.size(), offset, 0, data, context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      // The interpreter keeps its state on the heap, bounded by the depth limit.
      rc = pcre2_match(code, bytes, subject.size(), offset, PCRE2_NO_JIT, data, context);
    }
    return std::max(rc, 0);
  }

  static RegexMatch makeMatch(pcre2_match_data* data, int pairsSet, std::size_t captureCount) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    RegexMatch match;
    // \K can put the start of a match after its end; such a match is read as empty.
    const std::size_t start = ovector[0];
    match.range = Range{start, ovector[1] > start ? ovector[1] - start : 0};
    match.groups.reserve(captureCount);
    for (std::size_t i = 1; i <= captureCount; ++i) {
      const PCRE2_SIZE begin = ovector[2 * i], end = ovector[2 * i + 1];
      if (i >= static_cast<std::size_t>(pairsSet) || begin == PCRE2_UNSET || end == PCRE2_UNSET ||
          end < begin) {
        match.groups.emplace_back(std::nullopt);
      } else {
        match.groups.emplace_back(Range{begin, end - begin});
      }
    }
    return match;
  }
};

Regex::~Regex() = default;

std::shared_ptr<const Regex> Regex::compile(std::string_view pattern, std::uint32_t options,
                                            ErrorPtr* error) {
  std::uint32_t flags = kCompileOptions;
  if (options & kCaseInsensitive) flags |= PCRE2_CASELESS;

  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(pattern.empty() ? "" : pattern.data());
  pcre2_code* code = pcre2_compile(bytes, pattern.size(), flags, &errorCode, &errorOffset, nullptr);
  if (!code) {
    if (error) {
      PCRE2_UCHAR message[256];
      if (pcre2_get_error_message(errorCode, message, sizeof message) < 0) message[0] = 0;
      std::string text = reinterpret_cast<const char*>(message);
      text += " at offset " + std::to_string(errorOffset);
      *error = makeError(std::string(kRegexErrorDomain), errorCode,
                         {{std::string(kErrorDescriptionKey), std::move(text)}});
    }
    return nullptr;
  }
  // Without JIT support (or on failure) matching silently uses the interpreter.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);

  std::shared_ptr<Regex> regex(new Regex());
  regex->impl_ = std::make_unique<Impl>();
  regex->impl_->code = code;
  std::uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  regex->captureCount_ = captures;
  if (error) *error = nullptr;
  return regex;
}

std::vector<RegexMatch> Regex::allMatches(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  pcre2_match_data* data = matchDataForThisThread(static_cast<std::uint32_t>(captureCount_ + 1));
  std::size_t offset = 0;
  while (offset <= subject.size()) {
    const int pairs = impl_->search(subject, offset, data);
    if (pairs == 0) break;
    matches.push_back(Impl::makeMatch(data, pairs, captureCount_));
    const Range& found = matches.back().range;
    if (found.length > 0) {
      offset = found.location + found.length;
    } else if (found.location < subject.size()) {
      // After an empty match the next search starts one character further on, as otherwise
      // it would find the same empty match again.
      offset = found.location + characterLength(subject.substr(found.location));
    } else {
      break;
    }
  }
  return matches;
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view subject) const {
  pcre2_match_data* data = matchDataForThisThread(static_cast<std::uint32_t>(captureCount_ + 1));
  const int pairs = impl_->search(subject, 0, data);
  if (pairs == 0) return std::nullopt;
  return Impl::makeMatch(data, pairs, captureCount_);
}

}  // namespace kalvora::platform
