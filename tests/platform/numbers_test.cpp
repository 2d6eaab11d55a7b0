/*
 * Pins down how numbers are read from text that may be malformed. Leading white space is skipped,
 * the number at the front counts, whatever follows it is ignored, and text without a number gives
 * 0. Values out of range are no failure either: integers stop at the limit of their type, and
 * floating-point readings become infinity or 0.
 */
#include "platform/Numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kalvora::platform {
namespace {

using namespace std::string_view_literals;

TEST(NumbersTest, ReadsTheLeadingWholeNumberLeniently) {
  struct Case {
    std::string_view text;
    std::int64_t expected;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // A sign counts only with a digit right behind it, so a minus, a space and a 5 give 0. The
  // hexadecimal form stops at the x and leaves its leading 0. The last case is a view of three
  // characters with a zero byte in the middle, which ends the number after the 5.
  const Case cases[] = {
      {"42", 42},
      {" \t\n\v\f\r-17abc", -17},
      {"+8", 8},
      {"12.9", 12},
      {"007", 7},
      {"1e3", 1},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"- 5", 0},
      {"0x1F", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999999", kMin},
      {"5\0"
       "9"sv,
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(readInteger(c.text), c.expected);
  }
}

TEST(NumbersTest, ThirtyTwoBitReadingSaturatesAtItsOwnRange) {
  EXPECT_EQ(readInt32("2147483647"), 2147483647);
  // This value fits in 64 bits, so merely narrowing the 64-bit reading would wrap it to
  // -1294967296.
  EXPECT_EQ(readInt32("3000000000"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(readInt32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(readInt32("-2147483649"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(readInt32("  -12x"), -12);
}

TEST(NumbersTest, ReadsTheLeadingDecimalNumber) {
  struct Case {
    std::string_view text;
    double expected;
  };
  // An exponent without digits is left out, so 1e and 1e+ read as 1. The words inf and nan are not
  // taken as numbers, and 1e-400 is too small for a double and becomes 0.
  const Case cases[] = {
      {"3.25", 3.25},  {"  -0.5s", -0.5},  {"+.5", 0.5},    {"5.", 5.0},
      {"1e3", 1000.0}, {"2.5E-2x", 0.025}, {"1e", 1.0},     {"1e+", 1.0},
      {".", 0.0},      {"", 0.0},          {"abc", 0.0},    {"inf", 0.0},
      {"nan", 0.0},    {"0x10", 0.0},      {"1e-400", 0.0}, {"0.000001e-400", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_DOUBLE_EQ(readDouble(c.text), c.expected);
  }
  EXPECT_EQ(readDouble("1e400"), std::numeric_limits<double>::infinity());
  // The exponent itself exceeds 32 bits, so it has to saturate too; a wrapped one could turn a
  // huge number into a small one.
  EXPECT_EQ(readDouble("-123456e99999999999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(readDouble(std::string(400, '9')), std::numeric_limits<double>::infinity());
}

TEST(NumbersTest, FloatReadingRoundsOnceToThirtyTwoBits) {
  // Reading as a double and then narrowing rounds twice; this decimal lies just above the
  // midpoint between two floats, a hair that the double reading loses.
  const std::string_view tricky = "1.000000059604644775390625000000000001";
  // The midpoint is 1 + 2^-24. The double reading lands exactly on it, and narrowing then resolves
  // the tie to the even neighbour, 1.0f, whereas the right answer is the next float up.
  EXPECT_EQ(readFloat(tricky), std::nextafter(1.0f, 2.0f));
  EXPECT_NE(readFloat(tricky), static_cast<float>(readDouble(tricky)));
  EXPECT_EQ(readFloat("0.1"), 0.1f);
  EXPECT_EQ(readFloat(" -2.5kb"), -2.5f);
  // A double could hold this value, but the largest float is about 3.4e38.
  EXPECT_EQ(readFloat("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(readFloat("x"), 0.0f);
}

}  // namespace
}  // namespace kalvora::platform
