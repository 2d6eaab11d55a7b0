// Fault: a failure that the ad-service simulator injects on purpose, and where it applies.
//
// A Fault changes how one route answers: a different status, a delay, an empty body, a
// different body (an HTML page or a media playlist where a master playlist is expected), or a
// connection closed after the headers. A FaultTarget says which requests it applies to: a route
// of the simulated service (optionally of one scenario) or a path prefix. FaultRule pairs the two
// and is what scenario files and the /_sim/faults control route carry as JSON. Plain values:
// safe to copy and use from any thread, one thread per object.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::simulator {

// The routes of the simulated service (the URL scheme is in AdServiceSimulator.h).
enum class Route {
  Master,     // master playlists, also the player URL with ";jsessionid="
  Media,      // variant and rendition media playlists and their segments
  Analytics,  // the analytics URL: the scenario's poll documents
  Pause,      // the live-pause keep-alive URL
  Redirect,   // the redirecting stream URL
  Vmap,       // the VMAP document of on-demand and start-over loads
  Beacon,     // tracking beacons
  Other,      // anything else (answered 404)
};

// "master", "media", "analytics", "pause", "redirect", "vmap", "beacon", "other"
std::string_view routeName(Route route);
std::optional<Route> routeFromName(std::string_view name);

struct Fault {
  std::optional<int> status;           // answer this status instead of the route's own answer
  std::chrono::milliseconds delay{0};  // wait this long first (cut short when the server stops)
  bool emptyBody = false;              // answer without any body
  std::optional<std::string> body;     // answer this body instead of the route's document
  std::string contentType;             // the content type of `body`
  bool drop = false;                   // send the headers, then close before the body
  int times = 0;                       // apply to the next `times` requests only; 0: to all

  static Fault withStatus(int status);
  static Fault delayed(std::chrono::milliseconds delay);
  static Fault noBody();  // status 200, empty body
  static Fault htmlPage();
  static Fault mediaPlaylist();  // a media playlist where a master playlist belongs
  static Fault droppedConnection();
  // A copy that applies to the next `count` requests only.
  Fault limitedTo(int count) const;

  // True when the route's own answer is replaced (anything but a plain delay).
  bool replacesAnswer() const;
  // A short description for the request log, such as "status 503, delay 200 ms".
  std::string describe() const;
};

struct FaultTarget {
  std::string scenario;        // only requests of this scenario; empty: of any scenario
  std::optional<Route> route;  // requests of this route, or, when absent,
  std::string pathPrefix;      // requests whose path (as sent) starts with this

  static FaultTarget forRoute(Route route, std::string scenario = {});
  static FaultTarget forPathPrefix(std::string prefix, std::string scenario = {});

  bool matches(Route requestRoute, std::string_view requestScenario,
               std::string_view requestPath) const;
  bool operator==(const FaultTarget&) const = default;
};

struct FaultRule {
  FaultTarget target;
  Fault fault;
};

// Reads one rule from a JSON object with the keys "scenario", "route" (a route name) or
// "pathPrefix", "status", "delayMs", "emptyBody", "content" ("html" or "media-playlist"),
// "body", "contentType", "drop" and "times". Unknown keys, wrong types and out-of-range values
// are errors. In a scenario file the scenario is implied: `impliedScenario` is then set and the
// key "scenario" is refused.
std::optional<FaultRule> parseFaultRule(const nlohmann::json& object,
                                        std::optional<std::string> impliedScenario,
                                        std::string& error);
// Reads one of the keys that shape an answer ("status", "delayMs", "emptyBody", "content",
// "body", "contentType", "drop") into the fault; `known` tells whether the key is one of them.
// False, with the reason in `error`, for a value of the wrong type or range.
bool readFaultKey(const std::string& key, const nlohmann::json& value, Fault& fault, bool& known,
                  std::string& error);

// The JSON object that parseFaultRule() reads back into the same rule.
nlohmann::json faultRuleToJSON(const FaultRule& rule);

}  // namespace kalvora::simulator
