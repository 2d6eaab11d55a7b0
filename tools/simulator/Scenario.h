// Scenario: one named stream that the simulator plays, with its documents and options.
//
// A scenario gives the master playlist (a template, by default the generated one with the
// analytics tag), the VMAP document that an on-demand or start-over load fetches, the sequence
// of answers that its analytics URL gives poll after poll (the last one repeats; an answer may be
// a failure and may carry its own Retry-After), the Retry-After values of the analytics and pause
// URLs, where its redirect URL points, whether it gzip-compresses its documents, and the faults it
// always has. The analytics documents are served as they are, so a scenario can answer VAST or VMAP
// there. A scenario with a stream description also plays a real HLS stream (HlsStreams.h): a live
// window whose advert segments carry the service's ID3 tags, or an on-demand playlist whose breaks
// sit where its VMAP says. Scenarios come from ScenarioLoader (folders of files) or
// BuiltinScenarios. A plain value: build it on one thread, then share it read-only.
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

// How a scenario's stream is cut into segments and where its live break sits. Live scenarios take
// their adverts from their analytics answers, on-demand ones their breaks from their VMAP.
struct StreamDescription {
  static constexpr double kDefaultSegmentSeconds = 1;
  static constexpr int kDefaultWindowSegments = 6;
  static constexpr double kDefaultBreakAt = 4;

  double segmentSeconds = kDefaultSegmentSeconds;  // also the playlists' target duration
  int windowSegments = kDefaultWindowSegments;     // segments in a live playlist
  // Live: stream time of the break, moved on to the next segment boundary.
  double breakAt = kDefaultBreakAt;
  // On demand: the content's length, for a VMAP that names no usable stream duration.
  std::optional<double> contentSeconds = std::nullopt;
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

  // Absent: the media playlists and segments are fixed placeholders.
  std::optional<StreamDescription> stream = std::nullopt;

  // A scenario with the default master playlist and no analytics documents.
  static Scenario withDefaultMaster(std::string name, bool analyticsTag, bool pauseTag);
  // A scenario with a stream and the master playlist of that stream's one variant.
  static Scenario withStream(std::string name, bool analyticsTag, StreamDescription stream);
};

}  // namespace kalvora::simulator
