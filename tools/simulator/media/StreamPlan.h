// StreamPlan: the segments of a generated HLS stream, their times and their ID3 cues, and the
// media playlists that list them.
//
// A live plan is content up to its break, the break's adverts one after the other, then content
// without end; a player sees it through a sliding window whose newest segment is the one that has
// begun by then. Every advert fills whole segments (its last one shorter when its length is no
// multiple of the segment length) and each of its segments carries one cue at its start, with the
// service's frames: KMID the advert's media identifier, KSEQ n:m, KTYP "S" on its first segment and
// "M" on the others, and KDUR its length in seconds. Its last segment carries a second cue, "E"
// of m:m, on its last frame: the live session ends an advert at that tag, so it must come when the
// advert has played, not a segment earlier. An on-demand plan is finite: content and breaks where
// the VMAP puts them, without cues (the library follows the playhead there).
//
// Times are whole milliseconds on frame boundaries (a tenth of a second, the generated video's
// frame length), so that segments follow each other without gaps or overlaps. Immutable once made:
// safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/simulator/Scenario.h"
#include "tools/simulator/media/AdDocumentReader.h"
#include "tools/simulator/media/TsSegmentWriter.h"

namespace kalvora::simulator {

struct PlannedSegment {
  std::int64_t sequence = 0;
  std::int64_t startMilliseconds = 0;
  std::int64_t milliseconds = 0;
  std::vector<Id3Cue> cues;  // times in seconds on the stream's timeline

  TsSegmentSpec spec() const;
};

class StreamPlan {
 public:
  static constexpr std::int64_t kFrameMilliseconds = 100;
  // Longest on-demand stream, and how long a live stream runs: twelve hours. Keeps every
  // timestamp far from the transport stream's wrap and a plan's memory bounded.
  static constexpr std::int64_t kMaxMilliseconds = 12LL * 3600 * 1000;

  // Content, then from `stream.breakAt` on the adverts in order, then content.
  static StreamPlan live(const StreamDescription& stream, const std::vector<DocumentAd>& ads);
  // The VMAP's breaks at their offsets (a break that would overlap the one before follows it),
  // each as long as its adverts (or as its stated duration without any), content between them,
  // up to the VMAP's duration, or the content length plus the breaks when it gives none.
  static StreamPlan onDemand(const StreamDescription& stream, const DocumentTimeline& timeline);

  bool isLive() const { return live_; }
  int targetDuration() const;
  std::int64_t windowSegments() const { return window_; }
  // Absent for a sequence the stream does not have (negative, past an on-demand end, past a day).
  std::optional<PlannedSegment> segment(std::int64_t sequence) const;
  // On demand: the number of segments. Live: those up to and with the break.
  std::int64_t plannedSegments() const { return static_cast<std::int64_t>(planned_.size()); }
  // Live: the newest segment begun after that long; -1 before the first.
  std::int64_t liveEdge(std::int64_t elapsedMilliseconds) const;

  // The live window that ends at the edge; segment URIs "seg-N.ts", "seg-N.ts?session=ID" with a
  // session.
  std::string livePlaylist(std::int64_t edge, std::string_view session) const;
  // The whole on-demand stream.
  std::string onDemandPlaylist(std::string_view session) const;

 private:
  StreamPlan() = default;
  void appendContent(std::int64_t untilMilliseconds);
  void appendAdvert(const DocumentAd& ad);
  void appendBreakGap(std::int64_t milliseconds);
  std::int64_t plannedEnd() const;
  std::string segmentLines(std::int64_t first, std::int64_t last, std::string_view session) const;

  bool live_ = false;
  std::int64_t segmentMilliseconds_ = 1000;
  std::int64_t window_ = StreamDescription::kDefaultWindowSegments;
  std::vector<PlannedSegment> planned_;
};

}  // namespace kalvora::simulator
