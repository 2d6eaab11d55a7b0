// DemoSteps: the steps of "kalvora demo", each one thing a host does with the library against
// the ad-service simulator, checked against what should happen.
//
// A step gets the shared DemoContext (the running simulator and what earlier steps left, such
// as the loaded sessions) and gives a DemoStepResult: whether it went as expected, one line for
// people and the details for scripts. demoSteps() lists them in order; a later step may build
// on an earlier one's results through the context (a playback step on the live session, say).
// Main thread only: loads wait on the main run loop.
#pragma once

#include "tools/cli/StreamLoad.h"
#include "tools/simulator/AdServiceSimulator.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kalvora::cli {

struct DemoContext {
  explicit DemoContext(simulator::AdServiceSimulator& server) : simulator(server) {}

  simulator::AdServiceSimulator& simulator;
  // The session properties every load starts from: short time limits, so that the demo ends
  // within seconds even when something is wrong.
  KRSessionProperties properties;
  // Successful loads by step name; their managers live until the context goes.
  std::map<std::string, LoadOutcome> loads;
  // Shows a line to people while a step runs (a step that plays in real time shows its events
  // as they happen); absent: the lines are dropped.
  std::function<void(const std::string&)> note;
};

struct DemoStepResult {
  bool ok = false;
  std::string summary;             // one line for people
  nlohmann::ordered_json details;  // for --json
};

struct DemoStep {
  std::string name;
  std::function<DemoStepResult(DemoContext&)> run;
};

// How long the beacon step waits for the simulator to record the beacon.
inline constexpr std::chrono::milliseconds kDemoBeaconWait{3000};
// The longest the real player's step plays before it gives up on the break's end.
inline constexpr double kDemoRealPlaySeconds = 25;
// The time limit of the demo's loads, in seconds (the session property "timeout").
inline constexpr double kDemoLoadTimeout = 2.0;

std::vector<DemoStep> demoSteps();

}  // namespace kalvora::cli
