// Dates: wall-clock moments and the one fixed-pattern local-time formatter.
//
// A Date is a point of wall time from the installed clock (Clock.h). The formatter reads and
// writes "yyyy-MM-dd'T'HH:mm:ss.SSS" in the device's time zone and nothing else. All functions
// are safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/platform/Clock.h"

namespace kalvora::platform {

using Date = Clock::WallTime;

Date now();
// Seconds from `from` to `to` (negative when `to` is earlier).
double secondsBetween(Date from, Date to);
Date addSeconds(Date date, double seconds);

class LocalDateFormatter {
 public:
  // Exactly yyyy-MM-dd'T'HH:mm:ss.SSS (four-digit year, three-digit milliseconds), a valid
  // calendar date and time, in local time; absent for text of any other form.
  static std::optional<Date> parse(std::string_view text);
  static std::string format(Date date);
};

}  // namespace kalvora::platform
