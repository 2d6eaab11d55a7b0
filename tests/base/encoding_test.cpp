/*
 * Pins the exact output of the URL and XML encoders and the inputs the URL decoder refuses.
 */
#include "base/Encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kalvora {
namespace {

TEST(EncodingTest, UrlEncodeEscapesReservedAndNonAsciiBytes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Escaping works per UTF-8 byte with upper-case hex, so the single two-byte character of the
  // second case gives two escapes.
  const Case cases[] = {
      {"a b&c", "a%20b%26c"},
      {"\xC3\xA9", "%C3%A9"},
      {"!*'();:@&=+$,/?%#[]\" ", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%22%20"},
      {"00:00:30.000", "00%3A00%3A30.000"},
      // Left alone: unreserved characters and the other ASCII punctuation and controls.
      {"AZaz09-._~<>\\^{|}`", "AZaz09-._~<>\\^{|}`"},
      {"\t\n", "\t\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kl_urlEncode(c.text), c.expected) << c.text;
  }
}

TEST(EncodingTest, UrlDecode) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // Hex digits of either case decode, a plus sign stays a plus, and a malformed or cut escape
  // yields nullopt instead of partial text.
  const Case cases[] = {
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"a%20b+c", "a b+c"},
      {"%3a%3A", "::"},
      {"plain", "plain"},
      {"", ""},
      {"%zz", std::nullopt},
      {"%C3", std::nullopt},  // not UTF-8
      {"%", std::nullopt},
      {"abc%4", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kl_urlDecode(c.text), c.expected) << c.text;
  }
}

TEST(EncodingTest, UrlDecodeUndoesUrlEncode) {
  // The decoder would refuse the lone % at the end if the encoder had left it unescaped.
  const std::string text = "x=1&y=[a b]/\xE2\x82\xAC?%";
  EXPECT_EQ(kl_urlDecode(kl_urlEncode(text)), text);
}

TEST(EncodingTest, XmlEncode) {
  EXPECT_EQ(kl_xmlEncode("x < y & z"), "x &lt; y &amp; z");
  EXPECT_EQ(kl_xmlEncode("\"q\" 'a' >"), "&quot;q&quot; &#39;a&#39; &gt;");
  // Existing entities are not recognised: the & that the first pass writes is escaped again by the
  // second.
  EXPECT_EQ(kl_xmlEncode(kl_xmlEncode("&")), "&amp;amp;");
  EXPECT_EQ(kl_xmlEncode(""), "");
}

}  // namespace
}  // namespace kalvora
