#include "kalvora/platform/Date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kalvora::platform {
namespace {

using namespace std::chrono_literals;

// Runs each test in a known time zone, given as a POSIX rule so that no zone database is
// needed: Central European time, summer time from the last Sunday of March (02:00 -> 03:00)
// to the last Sunday of October (03:00 -> 02:00).
class LocalDateFormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  static Date utc(int year, int month, int day, int hour, int minute, int second, int millis) {
    const std::chrono::sys_days days = std::chrono::year(year) /
                                       std::chrono::month(static_cast<unsigned>(month)) /
                                       std::chrono::day(static_cast<unsigned>(day));
    return Date(days) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) + std::chrono::milliseconds(millis);
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalDateFormatterTest, ParsesLocalTimeIncludingSummerTime) {
  EXPECT_EQ(LocalDateFormatter::parse("2024-01-15T10:20:30.456"), utc(2024, 1, 15, 9, 20, 30, 456));
  EXPECT_EQ(LocalDateFormatter::parse("2024-07-01T00:00:00.000"), utc(2024, 6, 30, 22, 0, 0, 0));
  EXPECT_EQ(LocalDateFormatter::parse("2024-02-29T23:59:59.999"),
            utc(2024, 2, 29, 22, 59, 59, 999));
}

TEST_F(LocalDateFormatterTest, RejectsEveryOtherForm) {
  for (const char* text :
       {"", "2024-01-15", "2024-01-15T10:20:30", "2024-01-15T10:20:30.45",
        "2024-01-15T10:20:30.4567", "2024-01-15 10:20:30.456", "2024/01/15T10:20:30.456",
        "24-01-15T10:20:30.456", "2024-1-15T10:20:30.4560", "2024-01-15T10:20:30,456",
        "+024-01-15T10:20:30.456", "2024-01-15T10:20:3a.456", "2024-01-15T10:20:30.456Z",
        " 2024-01-15T10:20:30.456",
        // out of range fields
        "2024-13-01T00:00:00.000", "2024-00-10T00:00:00.000", "2024-01-32T00:00:00.000",
        "2024-01-00T00:00:00.000", "2024-01-15T24:00:00.000", "2024-01-15T10:60:00.000",
        "2024-01-15T10:20:60.000",
        // days the calendar does not have
        "2023-02-29T12:00:00.000", "2024-04-31T12:00:00.000",
        // skipped by the change to summer time
        "2024-03-31T02:30:00.000"}) {
    EXPECT_EQ(LocalDateFormatter::parse(text), std::nullopt) << text;
  }
}

TEST_F(LocalDateFormatterTest, FormatsInLocalTimeAndRoundTrips) {
  EXPECT_EQ(LocalDateFormatter::format(utc(2024, 1, 15, 9, 20, 30, 456)),
            "2024-01-15T10:20:30.456");
  EXPECT_EQ(LocalDateFormatter::format(utc(2024, 6, 30, 22, 0, 0, 7)), "2024-07-01T00:00:00.007");
  // Below a millisecond is cut off, not rounded up into the next second.
  EXPECT_EQ(LocalDateFormatter::format(utc(2024, 1, 15, 9, 20, 30, 999) + 900us),
            "2024-01-15T10:20:30.999");
  // Before 1970 the millisecond part still counts forward from the whole second.
  EXPECT_EQ(LocalDateFormatter::format(utc(1969, 12, 31, 22, 59, 59, 250)),
            "1969-12-31T23:59:59.250");
  // 02:30 on the last Sunday of October happens twice; either reading is a real moment.
  for (const char* text :
       {"2024-10-27T02:30:00.000", "1999-12-31T23:59:59.000", "2038-01-19T04:14:08.123"}) {
    auto date = LocalDateFormatter::parse(text);
    ASSERT_TRUE(date) << text;
    EXPECT_EQ(LocalDateFormatter::format(*date), text);
  }
}

TEST(DateTest, NowComesFromTheInstalledClockAndIntervalsAreSeconds) {
  auto manual = std::make_shared<ManualClock>(Date(std::chrono::seconds(1'000'000)));
  setClock(manual);
  EXPECT_EQ(now(), Date(std::chrono::seconds(1'000'000)));
  manual->advance(2500ms);
  const Date later = now();
  setClock(nullptr);
  EXPECT_DOUBLE_EQ(secondsBetween(Date(std::chrono::seconds(1'000'000)), later), 2.5);
  EXPECT_DOUBLE_EQ(secondsBetween(later, Date(std::chrono::seconds(1'000'000))), -2.5);
  EXPECT_EQ(addSeconds(later, -2.5), Date(std::chrono::seconds(1'000'000)));
  EXPECT_EQ(addSeconds(later, 0.001) - later, 1ms);
}

}  // namespace
}  // namespace kalvora::platform
