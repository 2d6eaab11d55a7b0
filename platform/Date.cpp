/*
 * Converts between points in time and local-time text with milliseconds, and does simple
 * arithmetic in seconds. The current time comes from the installed platform clock, so replacing
 * that clock changes now() as well. parse() and format() both depend on the process's time zone,
 * and the text carries no offset, so it must be read in the zone it was written in to give the
 * same moment.
 */
#include "kalvora/platform/Date.h"

#include <cstdio>
#include <ctime>

namespace kalvora::platform {

Date now() { return clock().wallNow(); }

// Negative when `to` is the earlier one.
double secondsBetween(Date from, Date to) {
  return std::chrono::duration<double>(to - from).count();
}

Date addSeconds(Date date, double seconds) {
  // Not-a-number adds nothing, and huge values are clamped to 4.6e9 seconds either way.
  return date + std::chrono::duration_cast<Date::duration>(secondsToDuration(seconds));
}

namespace {

// The number in text[pos, pos + width), which must be all digits; -1 otherwise.
int digitsAt(std::string_view text, std::size_t pos, std::size_t width) {
  // There is no bounds check: the caller must know that pos + width lies within the text.
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<Date> LocalDateFormatter::parse(std::string_view text) {
  // yyyy-MM-ddTHH:mm:ss.SSS
  if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.')
    return std::nullopt;
  const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2);
  const int second = digitsAt(text, 17, 2), millis = digitsAt(text, 20, 3);
  // The lower bounds also reject the -1 that digitsAt gives for a non-digit.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59 || millis < 0)
    return std::nullopt;

  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // Lets mktime work out whether daylight-saving time applies.
  fields.tm_isdst = -1;
  // mktime rewrites its argument, so it gets a copy and `fields` keeps the values to compare with.
  std::tm probe = fields;
  const std::time_t seconds = std::mktime(&probe);
  // mktime moves impossible dates (30 February) and local times skipped by a daylight-saving
  // change onto real ones; reading the result back tells them apart. This also catches a
  // failed mktime, whose -1 would read back as a different moment.
  std::tm back{};
  if (!localtime_r(&seconds, &back) || back.tm_year != fields.tm_year ||
      back.tm_mon != fields.tm_mon || back.tm_mday != fields.tm_mday ||
      back.tm_hour != fields.tm_hour || back.tm_min != fields.tm_min ||
      back.tm_sec != fields.tm_sec)
    return std::nullopt;
  return Date(std::chrono::seconds(seconds)) + std::chrono::milliseconds(millis);
}

std::string LocalDateFormatter::format(Date date) {
  // Rounding down keeps the milliseconds positive before 1970: -1 ms becomes second -1 and 999 ms.
  const auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch());
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto millis = (sinceEpoch - wholeSeconds).count();
  const std::time_t seconds = static_cast<std::time_t>(wholeSeconds.count());
  std::tm fields{};
  if (!localtime_r(&seconds, &fields)) return {};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                static_cast<int>(millis));
  return buffer;
}

}  // namespace kalvora::platform
