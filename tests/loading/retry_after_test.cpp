#include "loading/KLRetryAfter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kalvora {
namespace {

TEST(KLRetryAfter, ReadsTheHeaderLenientlyWithinASecondAndADay) {
  struct Case {
    std::optional<std::string> header;
    std::int64_t delay;
  };
  const Case cases[] = {
      {"30", 30},
      {"  45 seconds", 45},
      {"+7", 7},
      {"2.9", 2},
      {"1", 1},
      // A delay under a second would poll in a tight loop.
      {"0", 1},
      {"-5", 1},
      {"-99999999999999999999", 1},
      // Over a day is a day.
      {"86400", 86400},
      {"86401", 86400},
      {"99999999999999999999", 86400},
      // Missing, empty or without leading digits: the default.
      {std::nullopt, 11},
      {"", 11},
      {"   ", 11},
      {"-", 11},
      {"soon", 11},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KLRetryAfter::delayFromHeader(c.header), c.delay) << c.header.value_or("(none)");
  }
}

TEST(KLRetryAfter, AResponseWithoutTheHeaderOrNoResponseGivesTheDefault) {
  EXPECT_EQ(KLRetryAfter::delayFromResponse(nullptr), 11);
  auto response = std::make_shared<platform::HTTPResponse>(
      platform::HTTPResponse{*platform::URL::fromString("http://h/p"), 200, {}});
  EXPECT_EQ(KLRetryAfter::delayFromResponse(response), 11);
  response->headers.emplace("retry-after", "20");
  EXPECT_EQ(KLRetryAfter::delayFromResponse(response), 20);
}

}  // namespace
}  // namespace kalvora
