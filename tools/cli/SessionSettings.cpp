/*
 * Turns one NAME=VALUE text into a call of the matching setter on KRSessionProperties. A static
 * table pairs each name with a wording of its values and a closure that parses, checks and stores
 * them; applySessionSetting() finds the row and lets its closure decide, and sessionSettingsHelp()
 * prints the same rows. A closure calls its setter only after the whole value has passed, so a
 * rejected value leaves the properties as they were. A new property needs one more row and nothing
 * else here.
 */
#include "tools/cli/SessionSettings.h"

#include "kalvora/platform/URL.h"
#include "platform/Regex.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kalvora::cli {

namespace {

// An hour is far beyond any transfer the service would answer; it also keeps the tool's wait
// limits, derived from the timeout, in range.
constexpr double kMaxTimeoutSeconds = 3600;

// In double quotes, with control characters escaped, for error messages.
std::string quoted(std::string_view text) {
  // The replace handler matters: by default dump() throws on invalid UTF-8, and a command-line
  // argument can hold any bytes. Passing false for ensure_ascii keeps other non-ASCII text
  // readable.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string lower(std::string_view text) {
  std::string result(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 0x7f are where char is signed.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// Three results: true, false, or absent for any other text, the empty one included. Case does not
// matter ("Yes" is true), but surrounding blanks do.
std::optional<bool> readBool(std::string_view value) {
  const std::string text = lower(value);
  if (text == "true" || text == "yes" || text == "on" || text == "1") return true;
  if (text == "false" || text == "no" || text == "off" || text == "0") return false;
  return std::nullopt;
}

std::optional<double> readDouble(std::string_view value) {
  double result = 0;
  // from_chars ignores the locale and takes no leading blank or plus sign. It stops at the first
  // character that does not fit, so "1.5s" leaves end before the 's' and is refused below.
  const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), result);
  // from_chars also reads "inf" and "nan". A NaN must stop here: both range comparisons of the
  // timeout row are false for it, so it would pass as a valid timeout.
  if (status != std::errc() || end != value.data() + value.size() || !std::isfinite(result)) {
    return std::nullopt;
  }
  return result;
}

std::optional<std::int64_t> readInteger(std::string_view value) {
  std::int64_t result = 0;
  // "10.5" stops at the point and is refused, not cut to 10; a number beyond 64 bits comes back
  // with an error status.
  const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), result);
  if (status != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return result;
}

// The User-Agent texts become header values: a line break would start another header.
bool isHeaderSafe(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

std::vector<std::string> splitPatterns(std::string_view value) {
  // Starts with one empty pattern so that back() is valid from the first character. Empty parts
  // are kept, "a,,b" giving three patterns and "" giving one; the caller refuses them.
  std::vector<std::string> patterns(1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Only a backslash directly before a comma is consumed; others stay for the regular
    // expression. So a\,b,c\d gives the patterns a,b and c\d.
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ',') {
      patterns.back() += ',';
      ++i;
    } else if (value[i] == ',') {
      patterns.emplace_back();
    } else {
      patterns.back() += value[i];
    }
  }
  return patterns;
}

using Apply = std::function<bool(std::string_view value, KRSessionProperties&, std::string& why)>;

// One row of the table. The name is matched exactly, case included; apply returns false to refuse
// a value and may fill `why` with a reason beyond the general wording in `values`.
struct Setting {
  std::string_view name;
  std::string_view values;  // for help and error messages
  Apply apply;
};

// Leaves `why` empty, as the wording of the row already says all there is to say about a bad flag.
Apply flag(void (KRSessionProperties::*set)(bool)) {
  return [set](std::string_view value, KRSessionProperties& properties, std::string&) {
    const auto flagValue = readBool(value);
    if (!flagValue) return false;
    (properties.*set)(*flagValue);
    return true;
  };
}

// An empty value is accepted and stored as a present, empty text, not as an absent one.
Apply userAgent(void (KRSessionProperties::*set)(std::optional<std::string>)) {
  return [set](std::string_view value, KRSessionProperties& properties, std::string& why) {
    if (!isHeaderSafe(value)) {
      why = "control characters are not allowed in a header value";
      return false;
    }
    (properties.*set)(std::string(value));
    return true;
  };
}

const std::vector<Setting>& settings() {
  // Built on the first call and kept; the order of the rows is the order in the help and in the
  // list of known names.
  static const std::vector<Setting> table = {
      {"timeout", "seconds, more than 0 and at most 3600",
       [](std::string_view value, KRSessionProperties& properties, std::string&) {
         const auto seconds = readDouble(value);
         if (!seconds || *seconds <= 0 || *seconds > kMaxTimeoutSeconds) return false;
         properties.setTimeout(*seconds);
         return true;
       }},
      {"failoverURL", "an absolute URL",
       [](std::string_view value, KRSessionProperties& properties, std::string&) {
         auto url = platform::URL::fromString(value);
         if (!url) return false;
         properties.setFailoverURL(std::move(url));
         return true;
       }},
      {"isRedirectURL", "true or false", flag(&KRSessionProperties::setIsRedirectURL)},
      {"useProxy", "true or false", flag(&KRSessionProperties::setUseProxy)},
      {"keepProxyAlive", "true or false", flag(&KRSessionProperties::setKeepProxyAlive)},
      {"forceHttpsPolling", "true or false", flag(&KRSessionProperties::setForceHttpsPolling)},
      {"skipUnknownAdElements", "true or false",
       flag(&KRSessionProperties::setSkipUnknownAdElements)},
      {"analyticsUserAgent", "a User-Agent text",
       userAgent(&KRSessionProperties::setAnalyticsUserAgent)},
      {"redirectUserAgent", "a User-Agent text",
       userAgent(&KRSessionProperties::setRedirectUserAgent)},
      {"targetDuration", "whole seconds, at least 1",
       [](std::string_view value, KRSessionProperties& properties, std::string&) {
         const auto seconds = readInteger(value);
         if (!seconds || *seconds < 1) return false;
         properties.setTargetDuration(*seconds);
         return true;
       }},
      {"vastUrlIgnorePatterns",
       "regular expressions, comma-separated (\\, for a comma); repeatable",
       [](std::string_view value, KRSessionProperties& properties, std::string& why) {
         // Starts from the patterns already stored, which is what lets a repeated option add to
         // the list instead of replacing it.
         auto patterns = properties.vastUrlIgnorePatterns().value_or(std::vector<std::string>{});
         for (std::string& pattern : splitPatterns(value)) {
           if (pattern.empty()) {
             why = "empty pattern";
             return false;
           }
           platform::ErrorPtr compileError;
           // Compiled only as a check: the result is dropped, and the text itself is stored.
           if (!platform::Regex::compile(pattern, platform::Regex::kNone, &compileError)) {
             why = "pattern does not compile: " + pattern;
             return false;
           }
           patterns.push_back(std::move(pattern));
         }
         properties.setVastUrlIgnorePatterns(std::move(patterns));
         return true;
       }},
  };
  return table;
}

}  // namespace

bool applySessionSetting(std::string_view setting, KRSessionProperties& properties,
                         std::string& error) {
  // Splits at the first equals sign, so a value may contain more of them: analyticsUserAgent=a=b
  // gives the value a=b. With nothing after the sign the value is empty, and the row decides
  // whether that fits.
  const auto equals = setting.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    error = "--set takes NAME=VALUE, got " + quoted(setting);
    return false;
  }
  const std::string_view name = setting.substr(0, equals);
  const std::string_view value = setting.substr(equals + 1);
  for (const Setting& entry : settings()) {
    if (entry.name != name) continue;
    std::string why;
    if (entry.apply(value, properties, why)) return true;
    // For timeout=0 this reads: bad value for timeout: "0" (expected seconds, more than 0 and at
    // most 3600). A filled `why` follows the expected values after a semicolon.
    error = "bad value for " + std::string(name) + ": " + quoted(value) + " (expected " +
            std::string(entry.values) + (why.empty() ? ")" : "; " + why + ")");
    return false;
  }
  error = "unknown session property " + quoted(name) + "; known:";
  for (const Setting& entry : settings()) {
    error += ' ';
    error += entry.name;
  }
  return false;
}

std::string sessionSettingsHelp() {
  std::string text = "Session properties for --set NAME=VALUE:\n";
  for (const Setting& entry : settings()) {
    std::string line = "  ";
    line += entry.name;
    // Pads to column 24 but leaves at least one blank. The longest names, of 21 characters, end at
    // column 23 with the indent and so just fit.
    line.resize(std::max<std::size_t>(line.size() + 1, 24), ' ');
    text += line + std::string(entry.values) + "\n";
  }
  return text;
}

}  // namespace kalvora::cli
