/*
 * Turns a request path into a RoutePath by cutting it at slashes and looking at the first segment.
 * The pieces stay views into the caller's text while parse() works, and what is kept is copied
 * into strings before it returns. A path that fits no pattern comes back with Route::Other rather
 * than as an error.
 */
#include "tools/simulator/RoutePath.h"

#include <algorithm>
#include <vector>

namespace kalvora::simulator {

namespace {

// An empty text yields one empty part and adjacent separators yield empty parts between them, so
// the result is never empty and parse() may call front() unchecked.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

// Strips the path parameters (";name=value...") off a segment, keeping "jsessionid".
std::string_view takeParameters(std::string_view segment, RoutePath& route) {
  const std::size_t semicolon = segment.find(';');
  if (semicolon == std::string_view::npos) return segment;
  for (std::string_view parameter : split(segment.substr(semicolon + 1), ';')) {
    constexpr std::string_view kName = "jsessionid=";
    if (!parameter.starts_with(kName)) continue;
    parameter.remove_prefix(kName.size());
    // The last valid value wins. An invalid one clears sessionValid for good, even if a valid one
    // follows, and leaves `session` as it was.
    if (RoutePath::isValidSession(parameter)) {
      route.session = std::string(parameter);
    } else {
      route.sessionValid = false;
    }
  }
  return segment.substr(0, semicolon);
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace

bool RoutePath::isValidSession(std::string_view session) {
  return !session.empty() && session.size() <= 128 &&
         std::all_of(session.begin(), session.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '~' || c == '-';
         });
}

RoutePath RoutePath::parse(std::string_view path) {
  RoutePath result;
  constexpr std::string_view kControl = "/_sim/";
  if (path.starts_with(kControl)) {
    result.control = true;
    result.rest = std::string(path.substr(kControl.size()));
    return result;
  }
  if (!path.starts_with("/")) return result;
  std::vector<std::string_view> segments = split(path.substr(1), '/');
  const std::string_view head = segments.front();

  if (head == "beacon") {
    result.route = Route::Beacon;
    if (segments.size() > 1) result.scenario = std::string(takeParameters(segments[1], result));
    return result;
  }
  // For example, /live/demo/hd/seg1.ts;jsessionid=A1 gives scenario "demo", session "A1", rest
  // "hd/seg1.ts" and Route::Media. Parameters are taken off the last segment only, and before the
  // suffix tests, which would otherwise miss ".ts".
  if (head == "live" && segments.size() >= 3) {
    result.scenario = std::string(segments[1]);
    std::string_view last = takeParameters(segments.back(), result);
    segments.back() = last;
    std::string rest;
    for (std::size_t i = 2; i < segments.size(); ++i) {
      if (i > 2) rest += '/';
      rest += segments[i];
    }
    if (rest == "master.m3u8") {
      result.route = Route::Master;
    } else if (endsWith(rest, ".m3u8") || endsWith(rest, ".ts")) {
      result.route = Route::Media;
    }
    result.rest = std::move(rest);
    return result;
  }
  if ((head == "analytics" || head == "pause" || head == "redirect" || head == "vmap") &&
      segments.size() == 2) {
    result.scenario = std::string(takeParameters(segments[1], result));
    result.route = head == "analytics" ? Route::Analytics
                   : head == "pause"   ? Route::Pause
                   : head == "vmap"    ? Route::Vmap
                                       : Route::Redirect;
  }
  return result;
}

}  // namespace kalvora::simulator
