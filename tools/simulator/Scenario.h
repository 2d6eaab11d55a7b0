// Scenario: one named stream that the simulator plays, with its documents and options.
//
// A scenario gives the master playlist (a template, by default the generated one with the
// analytics tag), the sequence of documents that its analytics URL answers poll after poll (the
// last one repeats), the Retry-After values of the analytics and pause URLs, where its redirect
// URL points, whether it gzip-compresses its documents, and the faults it always has. The
// analytics documents are served as they are, so a scenario can answer VAST or VMAP there.
// Scenarios come from ScenarioLoader (folders of files) or BuiltinScenarios. A plain value:
// build it on one thread, then share it read-only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/simulator/Fault.h"
#include "tools/simulator/TextTemplate.h"

namespace kalvora::simulator {

struct ScenarioDocument {
  std::string name;  // the file it came from, or "inline"
  TextTemplate body;
  std::string contentType;
};

struct Scenario {
  static constexpr int kDefaultRetryAfter = 11;

  std::string name;
  std::string description;

  TextTemplate master;  // the master playlist answered on /live/<name>/master.m3u8
  std::string masterContentType;

  std::vector<ScenarioDocument> analytics;  // answered in turn per session; the last repeats
  // The Retry-After values sent as written; absent: no such header.
  std::optional<std::string> retryAfter = std::to_string(kDefaultRetryAfter);
  std::optional<std::string> pauseRetryAfter = std::to_string(kDefaultRetryAfter);

  // Where /redirect/<name> points; absent: this scenario's own master playlist.
  std::optional<TextTemplate> redirectLocation;
  int redirectStatus = 302;

  // Compress the master playlist, media playlists and analytics documents when the request
  // accepts gzip.
  bool gzip = false;

  // Faults this scenario always has (their targets carry the scenario's name).
  std::vector<FaultRule> faults;

  // A scenario with the default master playlist and no analytics documents.
  static Scenario withDefaultMaster(std::string name, bool analyticsTag, bool pauseTag);
};

}  // namespace kalvora::simulator
