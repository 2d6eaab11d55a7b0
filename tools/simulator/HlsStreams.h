// HlsStreams: the generated HLS streams of the scenarios that describe one (Scenario::stream):
// their media playlists and transport-stream segments.
//
// A live stream's timeline starts, per scenario and session id, at that session's first
// media-playlist request; from then on its playlist is the sliding window of StreamPlan over the
// time passed, read from the clock given (real time unless a test gives its own). A segment is
// served once it has begun on its session's timeline, and an on-demand one whenever it exists;
// other segment numbers answer 404. Segments are made on request by the stream generator
// (media/TsSegmentWriter.h) and kept in a small cache per scenario and sequence, since every
// session of a scenario plays the same segments.
//
// Thread rules: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tools/simulator/Scenario.h"
#include "tools/simulator/media/StreamPlan.h"

namespace kalvora::simulator {

class HlsStreams {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::size_t kMaxSessions = 10000;
  static constexpr std::size_t kMaxCachedSegments = 512;

  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType;
    bool playlist = false;  // a playlist, compressed like the scenario's other documents
  };

  // Without a clock: std::chrono::steady_clock::now.
  explicit HlsStreams(Clock now = {});

  // Plans the scenario's stream, or forgets it for a scenario without one; either way its
  // sessions' timelines and its cached segments are dropped. A scenario with a VMAP document
  // plays on demand, any other one live with the adverts of its analytics answers.
  void setScenario(const Scenario& scenario);
  std::shared_ptr<const StreamPlan> plan(std::string_view scenario) const;

  // The answer to /live/<scenario>/<rest> (rest: a media playlist "*.m3u8" or a segment
  // "seg-N.ts") for the session; absent when the scenario has no stream.
  std::optional<Reply> answer(const std::string& scenario, std::string_view rest,
                              const std::string& session);

  // The adverts that a live scenario's stream plays: those of its VAST answers in order, each
  // media identifier once.
  static std::vector<DocumentAd> liveAdverts(const Scenario& scenario);

 private:
  Reply playlist(const std::string& scenario, const StreamPlan& plan, const std::string& session);
  Reply segment(const std::string& scenario, const std::shared_ptr<const StreamPlan>& plan,
                const std::string& session, std::int64_t sequence);
  std::optional<std::int64_t> elapsedMilliseconds(const std::string& key, bool start);

  Clock now_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const StreamPlan>, std::less<>> plans_;
  std::map<std::string, std::chrono::steady_clock::time_point> sessions_;  // "<scenario>\n<id>"
  std::map<std::pair<std::string, std::int64_t>, std::shared_ptr<const std::string>> segments_;
  std::deque<std::pair<std::string, std::int64_t>> cacheOrder_;  // oldest first
};

}  // namespace kalvora::simulator
