// Scenario: one named stream that the simulator plays, with its documents and options.
//
// A scenario gives the master playlist (a template, by default the generated one with the
// analytics tag), the VMAP document that an on-demand or start-over load fetches, the sequence
// of answers that its analytics URL gives poll after poll (the last one repeats; an answer may be
// a failure and may carry its own Retry-After), the Retry-After values of the analytics and pause
// URLs, where its redirect URL points, whether it gzip-compresses its documents, and the faults it
// always has. The analytics documents are served as they are, so a scenario can answer VAST or VMAP
// there. Scenarios come from ScenarioLoader (folders of files) or BuiltinScenarios. A plain value:
// build it on one thread, then share it read-only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/simulator/Fault.h"
#include "tools/simulator/TextTemplate.h"

namespace kalvora::simulator {

// One answer: a document, or a failure in its place (a status, an empty body, the wrong content,
// a dropped connection, a delay), with a Retry-After of its own when it names one.
struct ScenarioDocument {
  std::string name;  // the file it came from, or "inline"
  TextTemplate body;
  std::string contentType;
  // Shapes this answer as a fault shapes a route's; with a body left empty it replaces the
  // document.
  std::optional<Fault> fault = std::nullopt;
  // When set, this answer's Retry-After instead of the scenario's: a value, or absent for none.
  std::optional<std::optional<std::string>> retryAfter = std::nullopt;
};

struct Scenario {
  static constexpr int kDefaultRetryAfter = 11;

  std::string name;
  std::string description;

  TextTemplate master;  // the master playlist answered on /live/<name>/master.m3u8
  std::string masterContentType;

  // The VMAP document that the stream URL of an on-demand or start-over load answers
  // (/vmap/<name>); absent: that route answers 404.
  std::optional<ScenarioDocument> vmap;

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
