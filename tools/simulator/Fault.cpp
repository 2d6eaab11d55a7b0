/*
 * Translates faults between their JSON form and the Fault and FaultRule structs, and decides which
 * requests a target fits. parseFaultRule() reads the target and the count itself, hands other keys
 * to readFaultKey(), and checks combinations once the whole object is read; faultRuleToJSON()
 * writes a rule back under the same keys. Bad input is reported by a false or empty result with a
 * message in `error`. The factory functions build the same structs directly from code, without
 * these checks.
 */
#include "tools/simulator/Fault.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "tools/simulator/StreamDocuments.h"

namespace kalvora::simulator {

namespace {

// Serves both directions, routeName() and routeFromName(). A new Route needs an entry here, a
// larger array size and a mention in the error text of parseFaultRule(); without the entry,
// routeName() would call it "other".
constexpr std::array<std::pair<Route, std::string_view>, 8> kRouteNames{{
    {Route::Master, "master"},
    {Route::Media, "media"},
    {Route::Analytics, "analytics"},
    {Route::Pause, "pause"},
    {Route::Redirect, "redirect"},
    {Route::Vmap, "vmap"},
    {Route::Beacon, "beacon"},
    {Route::Other, "other"},
}};

// Long enough for any time-out test, short enough that a typo cannot park a server thread for
// hours.
constexpr std::int64_t kMaxDelayMs = 10 * 60 * 1000;
// Fits in an int, so the cast in parseFaultRule() loses nothing.
constexpr std::int64_t kMaxTimes = 1'000'000;

// The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative there
// and count as control characters.
bool hasControlCharacters(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') return true;
  }
  return false;
}

bool readInteger(const nlohmann::json& value, std::string_view key, std::int64_t low,
                 std::int64_t high, std::int64_t& out, std::string& error) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < low ||
      value.get<std::int64_t>() > high) {
    error = "\"" + std::string(key) + "\" must be a whole number from " + std::to_string(low) +
            " to " + std::to_string(high);
    return false;
  }
  out = value.get<std::int64_t>();
  return true;
}

bool readBool(const nlohmann::json& value, std::string_view key, bool& out, std::string& error) {
  if (!value.is_boolean()) {
    error = "\"" + std::string(key) + "\" must be true or false";
    return false;
  }
  out = value.get<bool>();
  return true;
}

bool readString(const nlohmann::json& value, std::string_view key, std::string& out,
                std::string& error) {
  if (!value.is_string()) {
    error = "\"" + std::string(key) + "\" must be a text";
    return false;
  }
  out = value.get<std::string>();
  return true;
}

}  // namespace

std::string_view routeName(Route route) {
  for (const auto& [candidate, name] : kRouteNames) {
    if (candidate == route) return name;
  }
  return "other";
}

// Matches the exact lower-case name. An unknown name gives nullopt rather than Route::Other, so
// that a typo can be reported.
std::optional<Route> routeFromName(std::string_view name) {
  for (const auto& [route, candidate] : kRouteNames) {
    if (candidate == name) return route;
  }
  return std::nullopt;
}

Fault Fault::withStatus(int status) {
  Fault fault;
  fault.status = status;
  return fault;
}

Fault Fault::delayed(std::chrono::milliseconds delay) {
  Fault fault;
  fault.delay = delay;
  return fault;
}

Fault Fault::noBody() {
  Fault fault;
  fault.emptyBody = true;
  return fault;
}

Fault Fault::htmlPage() {
  Fault fault;
  fault.body = htmlErrorPage();
  fault.contentType = "text/html";
  return fault;
}

Fault Fault::mediaPlaylist() {
  Fault fault;
  // The qualifier is needed: inside this member, plain mediaPlaylist() would find the member
  // itself instead of the free function.
  fault.body = simulator::mediaPlaylist();
  fault.contentType = kPlaylistContentType;
  return fault;
}

Fault Fault::droppedConnection() {
  Fault fault;
  fault.drop = true;
  return fault;
}

Fault Fault::limitedTo(int count) const {
  Fault copy = *this;
  copy.times = count;
  return copy;
}

// A delay is left out on purpose of the test: a fault that only delays keeps the ordinary answer.
// The optionals count by presence, so a body set to an empty text still replaces the answer.
bool Fault::replacesAnswer() const { return status || emptyBody || body || drop; }

std::string Fault::describe() const {
  std::string text;
  auto add = [&text](const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  if (status) add("status " + std::to_string(*status));
  if (delay.count() > 0) add("delay " + std::to_string(delay.count()) + " ms");
  if (emptyBody) add("empty body");
  if (body) add("body " + (contentType.empty() ? std::string("text/plain") : contentType));
  if (drop) add("dropped connection");
  return text.empty() ? "no change" : text;
}

FaultTarget FaultTarget::forRoute(Route route, std::string scenario) {
  FaultTarget target;
  target.route = route;
  target.scenario = std::move(scenario);
  return target;
}

FaultTarget FaultTarget::forPathPrefix(std::string prefix, std::string scenario) {
  FaultTarget target;
  target.pathPrefix = std::move(prefix);
  target.scenario = std::move(scenario);
  return target;
}

// An empty scenario fits any scenario, and a route takes precedence over the prefix. The prefix is
// compared as plain text, not by path segment: "/live/live" also fits
// "/live/live-break/master.m3u8". A target with neither route nor prefix fits every path of its
// scenario, since any text starts with an empty one.
bool FaultTarget::matches(Route requestRoute, std::string_view requestScenario,
                          std::string_view requestPath) const {
  if (!scenario.empty() && scenario != requestScenario) return false;
  if (route) return *route == requestRoute;
  return requestPath.starts_with(pathPrefix);
}

// Has three outcomes: true with `known` set means the key was read, true with `known` cleared
// means it is not a fault key and the caller decides, false means its value was bad. After false,
// `fault` may already be partly changed and should be dropped.
bool readFaultKey(const std::string& key, const nlohmann::json& value, Fault& fault, bool& known,
                  std::string& error) {
  known = true;
  std::int64_t number = 0;
  if (key == "status") {
    if (!readInteger(value, key, 100, 599, number, error)) return false;
    fault.status = static_cast<int>(number);
  } else if (key == "delayMs") {
    if (!readInteger(value, key, 0, kMaxDelayMs, number, error)) return false;
    fault.delay = std::chrono::milliseconds(number);
  } else if (key == "emptyBody") {
    if (!readBool(value, key, fault.emptyBody, error)) return false;
  } else if (key == "content") {
    std::string name;
    if (!readString(value, key, name, error)) return false;
    // An unknown name yields a plain Fault() without a body, which is what the check below
    // detects.
    const Fault preset = name == "html"             ? Fault::htmlPage()
                         : name == "media-playlist" ? Fault::mediaPlaylist()
                                                    : Fault();
    if (!preset.body) {
      error = "unknown content \"" + name + "\" (expected html or media-playlist)";
      return false;
    }
    fault.body = preset.body;
    // Keeps a content type given explicitly, so the outcome does not depend on which of the two
    // keys is read first.
    if (fault.contentType.empty()) fault.contentType = preset.contentType;
  } else if (key == "body") {
    std::string body;
    if (!readString(value, key, body, error)) return false;
    fault.body = std::move(body);
  } else if (key == "contentType") {
    if (!readString(value, key, fault.contentType, error)) return false;
    if (hasControlCharacters(fault.contentType)) {
      error = "\"contentType\" must not contain control characters";
      return false;
    }
  } else if (key == "drop") {
    if (!readBool(value, key, fault.drop, error)) return false;
  } else {
    known = false;
  }
  return true;
}

// With an implied scenario, a "scenario" key falls through to readFaultKey(), which does not know
// it, and is refused as an unknown key.
std::optional<FaultRule> parseFaultRule(const nlohmann::json& object,
                                        std::optional<std::string> impliedScenario,
                                        std::string& error) {
  if (!object.is_object()) {
    error = "a fault must be a JSON object";
    return std::nullopt;
  }
  FaultRule rule;
  if (impliedScenario) rule.target.scenario = *impliedScenario;
  bool hasTarget = false;
  for (const auto& [key, value] : object.items()) {
    std::int64_t number = 0;
    if (key == "scenario" && !impliedScenario) {
      if (!readString(value, key, rule.target.scenario, error)) return std::nullopt;
    } else if (key == "route") {
      std::string name;
      if (!readString(value, key, name, error)) return std::nullopt;
      rule.target.route = routeFromName(name);
      if (!rule.target.route) {
        error = "unknown route \"" + name +
                "\" (expected master, media, analytics, pause, redirect, vmap, beacon or other)";
        return std::nullopt;
      }
      hasTarget = true;
    } else if (key == "pathPrefix") {
      if (!readString(value, key, rule.target.pathPrefix, error)) return std::nullopt;
      // Also refuses an empty prefix, which would fit every path and would slip past the either-or
      // check after the loop.
      if (!rule.target.pathPrefix.starts_with("/")) {
        error = "\"pathPrefix\" must start with \"/\"";
        return std::nullopt;
      }
      hasTarget = true;
    } else if (key == "times") {
      if (!readInteger(value, key, 0, kMaxTimes, number, error)) return std::nullopt;
      rule.fault.times = static_cast<int>(number);
    } else {
      bool known = false;
      if (!readFaultKey(key, value, rule.fault, known, error)) return std::nullopt;
      if (!known) {
        error = "unknown key \"" + key + "\" in a fault";
        return std::nullopt;
      }
    }
  }
  // The checks from here on involve several keys, so they have to wait until the loop has seen
  // them all.
  if (!hasTarget) {
    error = "a fault needs a \"route\" or a \"pathPrefix\"";
    return std::nullopt;
  }
  if (rule.target.route && !rule.target.pathPrefix.empty()) {
    error = "a fault takes either a \"route\" or a \"pathPrefix\", not both";
    return std::nullopt;
  }
  if (rule.fault.body && rule.fault.emptyBody) {
    error = "a fault cannot have both a body and an empty body";
    return std::nullopt;
  }
  if (!rule.fault.body && !rule.fault.contentType.empty()) {
    error = "\"contentType\" needs a \"body\" or \"content\"";
    return std::nullopt;
  }
  // {"route": "media", "body": "x"} is therefore sent as text/plain; an explicitly empty content
  // type ends up the same.
  if (rule.fault.body && rule.fault.contentType.empty()) rule.fault.contentType = "text/plain";
  return rule;
}

// Leaves out values that change nothing, such as a zero delay or count. A "content" preset comes
// back as its full "body" and "contentType", and an implied scenario as a "scenario" key, so
// reading the result again needs no implied one.
nlohmann::json faultRuleToJSON(const FaultRule& rule) {
  nlohmann::json object = nlohmann::json::object();
  if (!rule.target.scenario.empty()) object["scenario"] = rule.target.scenario;
  if (rule.target.route) {
    object["route"] = std::string(routeName(*rule.target.route));
  } else {
    object["pathPrefix"] = rule.target.pathPrefix;
  }
  const Fault& fault = rule.fault;
  if (fault.status) object["status"] = *fault.status;
  if (fault.delay.count() > 0) object["delayMs"] = fault.delay.count();
  if (fault.emptyBody) object["emptyBody"] = true;
  if (fault.body) {
    object["body"] = *fault.body;
    object["contentType"] = fault.contentType;
  }
  if (fault.drop) object["drop"] = true;
  if (fault.times > 0) object["times"] = fault.times;
  return object;
}

}  // namespace kalvora::simulator
