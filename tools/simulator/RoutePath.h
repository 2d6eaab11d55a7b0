// RoutePath: what a request path asks of the simulator.
//
// Splits a decoded request path into its route, scenario, session identifier (the
// ";jsessionid=" path parameter) and the remainder, following the URL scheme documented in
// AdServiceSimulator.h. A plain value; parse() is a pure function.
#pragma once

#include <string>
#include <string_view>

#include "tools/simulator/Fault.h"

namespace kalvora::simulator {

struct RoutePath {
  Route route = Route::Other;
  bool control = false;      // a /_sim/ control route; `rest` holds what follows "/_sim/"
  std::string scenario;      // the scenario named by the path; for beacons, the first segment
  std::string session;       // the ";jsessionid=" value; empty when there is none
  bool sessionValid = true;  // false when the value holds characters no session id has
  std::string rest;          // master and media routes: the path below /live/<scenario>/

  static RoutePath parse(std::string_view path);
  // Letters, digits, ".", "_", "~" and "-", 1 to 128 characters.
  static bool isValidSession(std::string_view session);
};

}  // namespace kalvora::simulator
