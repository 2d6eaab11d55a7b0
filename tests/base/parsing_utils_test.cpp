/*
 * Pins down the text helpers behind ad-document reading: tag lists, error URL macros, conversion
 * between time strings and seconds, and cutting elements out of raw text. Most tests run a table
 * of inputs against exact results, including malformed and huge ones, because the helpers answer
 * bad input with a plain value and not with an error. Time parsing is compared bit for bit, so the
 * expected values go through the same single-precision step as the code under test.
 */
#include "base/KLParsingUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kalvora {
namespace {

TEST(ParsingUtilsTest, TagListsMatchWholeNamesExactly) {
  const std::vector<std::string> tags{"VAST", "vmap:VAST", "InLine"};
  // Both list checks share one signature and must give the same answers, so the loop runs over
  // pointers to them. Matching is case-sensitive, and an empty list matches nothing.
  for (const auto check : {&KLParsingUtils::isIgnoredTag, &KLParsingUtils::isIgnoreBlockTag}) {
    EXPECT_TRUE(check("vmap:VAST", tags));
    EXPECT_FALSE(check("vast", tags));
    EXPECT_FALSE(check("InLineX", tags));
    EXPECT_FALSE(check("In", tags));
    EXPECT_FALSE(check("VAST", {}));
  }
}

TEST(ParsingUtilsTest, ResolveErrorUrlFillsEveryMacro) {
  struct Case {
    const char* url;
    int code;
    const char* expected;
  };
  const Case cases[] = {
      {"http://e/err?c=[ERRORCODE]&again=[ERRORCODE]", 400, "http://e/err?c=400&again=400"},
      {"http://e/err?c=[ERRORCODE]", 0, "http://e/err?c=0"},
      {"http://e/err?c=[ERRORCODE]", -7, "http://e/err?c=-7"},
      {"http://e/err?c=[errorcode]", 100, "http://e/err?c=[errorcode]"},
      {"http://e/err", 100, "http://e/err"},
      {"", 100, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KLParsingUtils::resolveErrorUrl(c.url, c.code), c.expected) << c.url;
  }
  // The replacement is not searched again, and an empty pattern changes nothing (no endless loop).
  EXPECT_EQ(KLParsingUtils::replacingOccurrences("[X][X]", "[X]", "[X][X]"), "[X][X][X][X]");
  EXPECT_EQ(KLParsingUtils::replacingOccurrences("abc", "", "z"), "abc");
}

// Whole seconds plus milliseconds added the way ad-document times are: in single precision.
double withMillis(double whole, int milliseconds) {
  // The division must stay in float. Dividing in double would give slightly different low bits,
  // and the exact comparisons that use this helper would fail.
  return whole + static_cast<double>(static_cast<float>(milliseconds) / 1000.0f);
}

TEST(ParsingUtilsTest, TimeStringToSeconds) {
  struct Case {
    std::optional<std::string> text;
    double expected;
  };
  // A time needs exactly three fields between colons; "10" or "00:00" gives 0. Each field is read
  // from its leading number, so "1x:2y:3z.4w" is 3600 + 120 + 3 seconds and 4 milliseconds. Signs
  // count too: " 1:+2:-3" gives 3717.
  const Case cases[] = {
      {"01:02:03", 3723},
      {"01:02:03.250", 3723.25},
      {"00:00:01.5", withMillis(1, 5)},  // the part after the point counts milliseconds
      {"00:90:00", 5400},                // not range-checked
      {"1:2:3.4.5", 3723},               // three parts after the point: the field reads as 3
      {" 1:+2:-3", 3600 + 120 - 3},
      {"1x:2y:3z.4w", withMillis(3723, 4)},
      {"aa:bb:cc", 0},
      {"10", 0},
      {"50%", 0},
      {"start", 0},
      {"00:00", 0},
      {"00:00:00:01", 0},
      {"", 0},
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KLParsingUtils::timeStringToSeconds(c.text), c.expected)
        << c.text.value_or("(absent)");
  }
}

TEST(ParsingUtilsTest, MillisecondsAreAddedInSinglePrecision) {
  const double seconds = KLParsingUtils::timeStringToSeconds("00:00:01.123");
  EXPECT_EQ(seconds, withMillis(1, 123));
  EXPECT_NE(seconds, 1.123);
  // The tolerance is smaller than the gap between neighbouring doubles near 1, so this is in
  // effect an equality check.
  EXPECT_NEAR(seconds, 1.12300000339746475, 1e-17);
}

TEST(ParsingUtilsTest, HugeTimeFieldsSaturateInsteadOfOverflowing) {
  // As a double the largest 64-bit integer rounds up to 2^63, and that rounded value is what a
  // saturated result is compared with.
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  constexpr double kMin = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(KLParsingUtils::timeStringToSeconds("99999999999999999999:00:00"), kMax);
  // The hour field still fits into 64 bits here; it is the multiplication by 3600 that would
  // overflow.
  EXPECT_EQ(KLParsingUtils::timeStringToSeconds("9223372036854775807:59:59"), kMax);
  EXPECT_EQ(KLParsingUtils::timeStringToSeconds("-9223372036854775807:00:00"), kMin);
  const double withMillis = KLParsingUtils::timeStringToSeconds("00:00:00.99999999999999999999");
  EXPECT_TRUE(std::isfinite(withMillis));
}

TEST(ParsingUtilsTest, MillisToTimeString) {
  struct Case {
    double seconds;
    const char* expected;
  };
  // Milliseconds are cut off, not rounded: 59.9999 stays at 59.999 and does not become a full
  // minute. A negative time carries the sign in each non-zero field, and NaN reads as zero.
  const Case cases[] = {
      {3725.5, "01:02:05.500"},       {0, "00:00:00.000"},        {59.9999, "00:00:59.999"},
      {360000, "100:00:00.000"},      {75.5, "00:01:15.500"},     {90, "00:01:30.000"},
      {std::nan(""), "00:00:00.000"}, {-75.5, "00:-01:-15.-500"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KLParsingUtils::millisToTimeString(c.seconds), c.expected) << c.seconds;
  }
}

TEST(ParsingUtilsTest, MillisToTimeStringSurvivesValuesOutsideTheIntegerRange) {
  for (double value : {std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
    const std::string text = KLParsingUtils::millisToTimeString(value);
    EXPECT_NE(text.find(".000"), std::string::npos) << text;
  }
  // The value is held at 9223372036854775807 seconds, which is 2562047788015215 hours, 30 minutes
  // and 7 seconds. The first 19 characters cover the hours and minutes.
  EXPECT_EQ(KLParsingUtils::millisToTimeString(1e300).substr(0, 19), "2562047788015215:30");
}

TEST(ParsingUtilsTest, MatchesFromStringReturnsWholeElementsInOrder) {
  const std::string document =
      "<VAST><Ad id=\"1\"><AdSystem>S</AdSystem></Ad>\n"
      "<ad id=\"2\">\n  <AdTitle>T</AdTitle>\n</AD></VAST>";
  const auto ads = KLParsingUtils::matchesFromString(document, "Ad");
  ASSERT_EQ(ads.size(), 2u);
  // The opening tag matches any name starting with "Ad", so the first match begins at <Ad id="1">
  // and the second at <ad id="2">; each ends at its closing tag.
  EXPECT_EQ(ads[0], "<Ad id=\"1\"><AdSystem>S</AdSystem></Ad>");
  EXPECT_EQ(ads[1], "<ad id=\"2\">\n  <AdTitle>T</AdTitle>\n</AD>");
}

TEST(ParsingUtilsTest, MatchesFromStringMatchesTheNameAsAPrefix) {
  const std::string block =
      "<NonLinearAds><NonLinear id=\"a\"><X/></NonLinear><NonLinear id=\"b\"></NonLinear>"
      "</NonLinearAds>";
  const auto matches = KLParsingUtils::matchesFromString(block, "NonLinear");
  ASSERT_EQ(matches.size(), 2u);
  // "NonLinearAds" starts with "NonLinear", so the first match opens at the container and runs to
  // the first </NonLinear>. Callers get the container's opening tag along with the first element.
  EXPECT_EQ(matches[0], "<NonLinearAds><NonLinear id=\"a\"><X/></NonLinear>");
  EXPECT_EQ(matches[1], "<NonLinear id=\"b\"></NonLinear>");
}

TEST(ParsingUtilsTest, MatchesFromStringGivesEmptyListsForMissingElementsAndBadNames) {
  EXPECT_TRUE(KLParsingUtils::matchesFromString("<VAST></VAST>", "Ad").empty());
  EXPECT_TRUE(KLParsingUtils::matchesFromString("", "Ad").empty());
  // The name has an unbalanced parenthesis, which is not a valid regular expression. The result
  // must be an empty list and not an exception, even though the text holds such tags.
  EXPECT_TRUE(KLParsingUtils::matchesFromString("<a(></a(>", "a(").empty());
}

}  // namespace
}  // namespace kalvora
