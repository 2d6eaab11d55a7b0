#include "platform/PercentEncoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kalvora::platform {
namespace {

constexpr std::string_view kUnreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

TEST(PercentEncodingTest, EncodesEveryByteOutsideTheAllowedSet) {
  struct Case {
    std::string text;
    std::string_view allowed;
    std::string expected;
  };
  const Case cases[] = {
      {"plain-text_1.0~", kUnreserved, "plain-text_1.0~"},
      {"a b/c?d=e&f", kUnreserved, "a%20b%2Fc%3Fd%3De%26f"},
      {"100%", kUnreserved, "100%25"},
      {"\xC3\xBC\xE2\x82\xAC", kUnreserved, "%C3%BC%E2%82%AC"},  // upper-case hex
      // Bytes outside ASCII are encoded even when the allowed set names them.
      {"\xC3\xBC", "\xC3\xBC", "%C3%BC"},
      {"\x01\x7F", "", "%01%7F"},
      {"", kUnreserved, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentEncode(c.text, c.allowed), c.expected) << c.text;
  }
}

TEST(PercentEncodingTest, DecodesEscapesAndRejectsMalformedOnes) {
  struct Case {
    std::string_view text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%c3%a9", "\xC3\xA9"},  // lower-case hex digits decode too
      {"a+b%20c", "a+b c"},    // a plus stays a plus
      {"%2525", "%25"},        // decoded once only
      {"no escapes", "no escapes"},
      {"%zz", std::nullopt},
      {"%4", std::nullopt},
      {"abc%", std::nullopt},
      {"%C3", std::nullopt},        // a truncated UTF-8 sequence
      {"%C0%AF", std::nullopt},     // an overlong encoding of "/"
      {"%ED%A0%80", std::nullopt},  // a surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentDecode(c.text), c.expected) << c.text;
  }
}

TEST(PercentEncodingTest, DecodingUndoesEncoding) {
  const std::string text =
      "Stra\xC3\x9F"
      "e 1/2 & 50% \xF0\x9F\x98\x80";
  EXPECT_EQ(percentDecode(percentEncode(text, kUnreserved)), text);
}

TEST(PercentEncodingTest, ValidatesUTF8) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last code point
      {"\x80", false},             // a continuation byte without a lead
      {"\xC3", false},             // truncated
      {"\xE2\x82", false},
      {"\xC3\x28", false},  // a lead followed by a non-continuation byte
      {"\xC0\xAF", false},  // overlong forms
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},      // U+D800, a surrogate
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace kalvora::platform
