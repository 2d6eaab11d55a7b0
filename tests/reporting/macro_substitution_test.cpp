// Filling the beacon macros, without the network.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/Random.h"
#include "reporting/KLReportsManager.h"

namespace kalvora {
namespace {

// The asset address contains a colon, slashes and a space, so that encoding it changes several
// kinds of character.
KLReportingParams fullParams() {
  return KLReportingParams("UA/1", "00:00:05.250", "http://cdn.example/a b.mp4", "00:00:30.000");
}

std::string fill(std::string_view url, const KLReportingParams& params) {
  return KLReportsManager::sharedReportsManager().performMacroSubstitutionForUrl(url, params);
}

TEST(MacroSubstitution, FillsEachMacroInBothFormsWithTheEncodedValue) {
  platform::Random::seed(7);
  struct Case {
    const char* url;
    KLReportingParams params;
    const char* expected;
  };
  // Each macro appears with plain brackets and with %5B and %5D. Values are percent-encoded either
  // way: ':' becomes %3A, '/' becomes %2F and a space %20, while dots and digits stay.
  const Case cases[] = {
      {"http://t/p?pos=[CONTENTPLAYHEAD]&e=%5BCONTENTPLAYHEAD%5D", fullParams(),
       "http://t/p?pos=00%3A00%3A05.250&e=00%3A00%3A05.250"},
      {"http://t/p?a=[ASSETURI]&e=%5BASSETURI%5D", fullParams(),
       "http://t/p?a=http%3A%2F%2Fcdn.example%2Fa%20b.mp4&e=http%3A%2F%2Fcdn.example%2Fa%20b.mp4"},
      {"http://t/p?d=[KL:ACTUAL_DURATION]&e=%5BKL%3AACTUAL_DURATION%5D", fullParams(),
       "http://t/p?d=00%3A00%3A30.000&e=00%3A00%3A30.000"},
      // Absent values and macros we do not know stay as written; matching is case-sensitive.
      {"http://t/p?a=[ASSETURI]&p=[CONTENTPLAYHEAD]&d=[KL:ACTUAL_DURATION]",
       KLReportingParams("UA/1"),
       "http://t/p?a=[ASSETURI]&p=[CONTENTPLAYHEAD]&d=[KL:ACTUAL_DURATION]"},
      {"http://t/p?c=[cachebusting]&x=[ERRORCODE]&y=[TIMESTAMP]", fullParams(),
       "http://t/p?c=[cachebusting]&x=[ERRORCODE]&y=[TIMESTAMP]"},
      {"http://t/p?p=[CONTENTPLAYHEAD][CONTENTPLAYHEAD]", fullParams(),
       "http://t/p?p=00%3A00%3A05.25000%3A00%3A05.250"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill(c.url, c.params), c.expected) << c.url;
  }
}

TEST(MacroSubstitution, OneEightDigitCacheBusterPerCallInEveryPlace) {
  // A fixed seed repeats the same draws in every run, so the count of distinct numbers at the end
  // does not vary by chance.
  platform::Random::seed(42);
  // The pattern must match the whole URL, so a macro left unfilled or a number of another length
  // fails.
  const std::regex shape("http://t/p\\?a=(\\d{8})&b=(\\d{8})&c=(\\d{8})");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string url =
        fill("http://t/p?a=[CACHEBUSTING]&b=[CACHEBUSTING]&c=%5BCACHEBUSTING%5D", {});
    std::smatch m;
    ASSERT_TRUE(std::regex_match(url, m, shape)) << url;
    // All three places share one draw, whichever bracket form they use.
    EXPECT_EQ(m[1], m[2]);
    EXPECT_EQ(m[1], m[3]);
    const long value = std::stol(m[1]);
    // The range is one step narrower at each end than 10000001 - 1 and 99999998 + 1, so 10000000
    // and 99999999 are excluded.
    EXPECT_GE(value, 10000001);
    EXPECT_LE(value, 99999998);
    seen.insert(m[1]);
  }
  // Every call draws again.
  EXPECT_GT(seen.size(), 45u);
}

// A hostile ad server may pack a beacon URL with macros; filling them must stay linear (filled in
// place, this URL would keep the main thread busy for minutes).
TEST(MacroSubstitution, FillsAnEnormousNumberOfMacrosInOnePass) {
  constexpr std::size_t kCount = 1'000'000;
  std::string url = "http://t/p?";
  // Even positions get the plain form and odd ones the encoded form, so both are mixed through the
  // whole URL.
  for (std::size_t i = 0; i < kCount; ++i) url += i % 2 ? "%5BCACHEBUSTING%5D" : "[CACHEBUSTING]";
  const std::string filled = fill(url, {});
  ASSERT_EQ(filled.size(), 11 + 8 * kCount);
  const std::string number = filled.substr(11, 8);
  std::string expected = "http://t/p?";
  for (std::size_t i = 0; i < kCount; ++i) expected += number;
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of eight megabytes.
  EXPECT_TRUE(filled == expected);
}

}  // namespace
}  // namespace kalvora
