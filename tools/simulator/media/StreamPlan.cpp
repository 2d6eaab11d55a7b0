/*
 * Lays a generated stream out as back-to-back segments and writes the HLS playlists that name
 * them. The two factories, live and onDemand, fill planned_ through the append methods, which
 * start where plannedEnd says the list stops, so the order of the calls is the order of the
 * stream. The other methods only read that list. A live plan goes on past it: segment and liveEdge
 * both work out the endless content from plannedEnd by arithmetic and must agree, since
 * livePlaylist lists segments up to the edge it is given.
 */
#include "tools/simulator/media/StreamPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kalvora::simulator {

namespace {

constexpr std::int64_t kFrame = StreamPlan::kFrameMilliseconds;

// To the nearest frame boundary.
std::int64_t toFrames(std::int64_t milliseconds) {
  // Half a frame is added before the division drops the remainder: 149 gives 100 and 150 gives
  // 200. Negative times become 0.
  return (std::max<std::int64_t>(0, milliseconds) + kFrame / 2) / kFrame * kFrame;
}

std::int64_t fromSeconds(double seconds) {
  // NaN, infinities and negative numbers count as 0. The cap below comes before the scaling, so
  // llround gets a value that fits.
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  return static_cast<std::int64_t>(std::llround(
      std::min(seconds, static_cast<double>(StreamPlan::kMaxMilliseconds) / 1000) * 1000));
}

double toSeconds(std::int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000; }

// Seconds as a short decimal text: "2", "2.5", "0.125".
std::string secondsText(std::int64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(milliseconds / 1000),
                static_cast<long long>(milliseconds % 1000));
  // The text has a point and three decimals here, so stripping zeros stops at the point at the
  // latest: 10000 goes from "10.000" to "10." and then "10".
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

// KDUR tells the advert's own length, not the one rounded to frames: 2540 ms is told as "2.54"
// though its segments fill 2500.
Id3Cue cue(std::int64_t atMilliseconds, const DocumentAd& ad, std::int64_t n, std::int64_t m,
           const char* type) {
  return {toSeconds(atMilliseconds),
          {{"KMID", ad.mediaId},
           {"KSEQ", std::to_string(n) + ":" + std::to_string(m)},
           {"KTYP", type},
           {"KDUR", secondsText(ad.milliseconds)}}};
}

}  // namespace

TsSegmentSpec PlannedSegment::spec() const {
  return {toSeconds(startMilliseconds), toSeconds(milliseconds), cues};
}

StreamPlan StreamPlan::live(const StreamDescription& stream, const std::vector<DocumentAd>& ads) {
  StreamPlan plan;
  plan.live_ = true;
  plan.segmentMilliseconds_ = std::max(kFrame, toFrames(fromSeconds(stream.segmentSeconds)));
  plan.window_ = std::max(1, stream.windowSegments);
  const std::int64_t segment = plan.segmentMilliseconds_;
  const std::int64_t breakAt = std::min(fromSeconds(stream.breakAt), kMaxMilliseconds / 2);
  // Rounded up to whole segments, so that the break opens on a regular boundary: with segments of
  // 1000, a break at 2500 starts at 3000.
  plan.appendContent((breakAt + segment - 1) / segment * segment);
  for (const DocumentAd& ad : ads) {
    // Once the plan has reached six hours no further advert begins; one begun earlier may run past
    // that point.
    if (plan.plannedEnd() >= kMaxMilliseconds / 2) break;
    plan.appendAdvert(ad);
  }
  return plan;
}

StreamPlan StreamPlan::onDemand(const StreamDescription& stream, const DocumentTimeline& timeline) {
  StreamPlan plan;
  plan.segmentMilliseconds_ = std::max(kFrame, toFrames(fromSeconds(stream.segmentSeconds)));
  plan.window_ = std::max(1, stream.windowSegments);
  // Sorted in a copy, because the plan can only grow forwards; breaks with the same offset keep
  // their document order.
  std::vector<DocumentBreak> breaks = timeline.breaks;
  std::stable_sort(breaks.begin(), breaks.end(), [](const auto& a, const auto& b) {
    return a.offsetMilliseconds < b.offsetMilliseconds;
  });
  std::int64_t total = timeline.milliseconds;
  if (total <= 0) {
    total = fromSeconds(stream.contentSeconds.value_or(0));
    for (const DocumentBreak& adBreak : breaks) total += adBreak.milliseconds;
  }
  total = std::min(toFrames(total), kMaxMilliseconds);
  for (const DocumentBreak& adBreak : breaks) {
    // After a break at 10000 whose adverts last 15000, one stated at 20000 starts at 25000.
    const std::int64_t start = std::max(toFrames(adBreak.offsetMilliseconds), plan.plannedEnd());
    if (start >= kMaxMilliseconds) break;
    plan.appendContent(start);
    if (adBreak.ads.empty()) {
      plan.appendBreakGap(std::min(toFrames(adBreak.milliseconds), kMaxMilliseconds - start));
      continue;
    }
    for (const DocumentAd& ad : adBreak.ads) {
      if (plan.plannedEnd() >= kMaxMilliseconds) break;
      plan.appendAdvert(ad);
    }
  }
  // Adds nothing when the breaks already reach past the total; the stream is then longer than
  // stated.
  plan.appendContent(total);
  // A plan holds no cues on demand: the library follows the playhead against the VMAP.
  for (PlannedSegment& segment : plan.planned_) segment.cues.clear();
  return plan;
}

std::int64_t StreamPlan::plannedEnd() const {
  return planned_.empty() ? 0 : planned_.back().startMilliseconds + planned_.back().milliseconds;
}

void StreamPlan::appendContent(std::int64_t untilMilliseconds) {
  // The last segment takes what is left: up to 2500 with segments of 1000 gives 1000, 1000 and
  // 500. Sequence numbers equal the position in planned_, which segment relies on to look them up.
  for (std::int64_t end = plannedEnd(); end < untilMilliseconds; end = plannedEnd()) {
    const std::int64_t length = std::min(segmentMilliseconds_, untilMilliseconds - end);
    planned_.push_back({static_cast<std::int64_t>(planned_.size()), end, length, {}});
  }
}

void StreamPlan::appendBreakGap(std::int64_t milliseconds) {
  appendContent(plannedEnd() + milliseconds);
}

// With segments of 1000, an advert of 2500 gets three, with the cues S 1:3, M 2:3, M 3:3 and E
// 3:3, the last one 2400 after the advert's start. An advert shorter than a frame still gets one
// frame.
void StreamPlan::appendAdvert(const DocumentAd& ad) {
  const std::int64_t advertStart = plannedEnd();
  const std::int64_t length =
      std::min(std::max(kFrame, toFrames(ad.milliseconds)), kMaxMilliseconds - advertStart);
  if (length <= 0) return;
  const std::int64_t count = (length + segmentMilliseconds_ - 1) / segmentMilliseconds_;
  for (std::int64_t n = 1; n <= count; ++n) {
    PlannedSegment segment;
    segment.sequence = static_cast<std::int64_t>(planned_.size());
    segment.startMilliseconds = advertStart + (n - 1) * segmentMilliseconds_;
    segment.milliseconds =
        std::min(segmentMilliseconds_, advertStart + length - segment.startMilliseconds);
    segment.cues.push_back(cue(segment.startMilliseconds, ad, n, count, n == 1 ? "S" : "M"));
    if (n == count) {
      segment.cues.push_back(
          cue(segment.startMilliseconds + segment.milliseconds - kFrame, ad, n, count, "E"));
    }
    planned_.push_back(std::move(segment));
  }
}

int StreamPlan::targetDuration() const {
  // Rounded up, so that no listed segment is longer than the stated target: 1500 gives 2.
  return static_cast<int>((segmentMilliseconds_ + 999) / 1000);
}

std::optional<PlannedSegment> StreamPlan::segment(std::int64_t sequence) const {
  if (sequence < 0) return std::nullopt;
  if (sequence < plannedSegments()) return planned_[static_cast<std::size_t>(sequence)];
  if (!live_) return std::nullopt;
  const std::int64_t beyond = sequence - plannedSegments();
  // Checked before the multiplication below, which a huge sequence would otherwise overflow.
  if (beyond > kMaxMilliseconds / segmentMilliseconds_) return std::nullopt;
  const std::int64_t start = plannedEnd() + beyond * segmentMilliseconds_;
  if (start >= kMaxMilliseconds) return std::nullopt;
  return PlannedSegment{sequence, start, segmentMilliseconds_, {}};
}

std::int64_t StreamPlan::liveEdge(std::int64_t elapsedMilliseconds) const {
  if (elapsedMilliseconds < 0) return -1;
  // Held one millisecond under the limit, so that the edge is a segment that segment still
  // returns.
  const std::int64_t elapsed = std::min(elapsedMilliseconds, kMaxMilliseconds - 1);
  if (elapsed >= plannedEnd()) {
    return plannedSegments() + (elapsed - plannedEnd()) / segmentMilliseconds_;
  }
  // Finds the first segment that starts after the elapsed time; the one before it is the edge.
  // With starts 0, 1000 and 2000, elapsed 1000 gives 1. The list is not empty here and starts at
  // 0, so the result is at least 0.
  const auto after = std::upper_bound(planned_.begin(), planned_.end(), elapsed,
                                      [](std::int64_t time, const PlannedSegment& segment) {
                                        return time < segment.startMilliseconds;
                                      });
  return static_cast<std::int64_t>(after - planned_.begin()) - 1;
}

std::string StreamPlan::segmentLines(std::int64_t first, std::int64_t last,
                                     std::string_view session) const {
  std::string text;
  // The session goes in the query: players check that a segment's path ends in a media
  // extension, which a ";jsessionid=" path parameter would hide.
  const std::string suffix =
      session.empty() ? std::string(".ts") : ".ts?session=" + std::string(session);
  for (std::int64_t sequence = first; sequence <= last; ++sequence) {
    const std::optional<PlannedSegment> segment = this->segment(sequence);
    if (!segment) break;
    char duration[48];
    std::snprintf(duration, sizeof duration, "#EXTINF:%.3f,\n", toSeconds(segment->milliseconds));
    text += duration;
    text += "seg-" + std::to_string(sequence) + suffix + "\n";
  }
  return text;
}

std::string StreamPlan::livePlaylist(std::int64_t edge, std::string_view session) const {
  // A window of 6 at edge 10 lists 5 to 10. An edge of -1 gives the headers without a segment. The
  // media sequence must be the first listed number, as players use it to match segments between
  // reloads.
  const std::int64_t first = std::max<std::int64_t>(0, edge - window_ + 1);
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(targetDuration()) +
      "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  return text + segmentLines(first, edge, session);
}

std::string StreamPlan::onDemandPlaylist(std::string_view session) const {
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(targetDuration()) +
      "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  return text + segmentLines(0, plannedSegments() - 1, session) + "#EXT-X-ENDLIST\n";
}

}  // namespace kalvora::simulator
