// The simulator's live stream played for real: one break of two adverts whose segments carry
// the service's ID3 tags. Each advert's start and end, and each beacon, must come within 250 ms
// of where the stream puts it, and the simulator must receive every beacon exactly once.

#include "real_player_fixture.h"

#include "tools/simulator/media/StreamPlan.h"

namespace kalvora::testing {
namespace {

constexpr const char* kScenario = "live-stream";

// The scenario's adverts: the media identifier its tags carry, and the advert it names.
struct LiveAdvert {
  const char* mediaId;
  const char* identifier;
};
constexpr LiveAdvert kAdverts[] = {{"7001", "sim-ad-ls-1"}, {"7002", "sim-ad-ls-2"}};

std::string frame(const simulator::Id3Cue& cue, const std::string& id) {
  for (const auto& each : cue.frames) {
    if (each.id == id) return each.text;
  }
  return {};
}

class RealPlayerLiveTest : public RealPlayerTest {
 protected:
  // The stream time of the first segment the player fetched: its playhead 0.
  double playheadOrigin() {
    const auto plan = simulator_.streams().plan(kScenario);
    const auto segments = simulator_.requestsMatching("/live/" + std::string(kScenario) + "/seg-");
    if (!plan || segments.empty()) return 0;
    const std::string& path = segments.front().path;
    const auto first = plan->segment(std::stoll(path.substr(path.rfind("seg-") + 4)));
    return first ? first->startMilliseconds / 1000.0 : 0;
  }

  // Where the stream puts each event: an advert starts, with its impression and start beacons, at
  // its "S" tag and ends, with its completion, at its "E" tag; the live session fires a quartile
  // at the first of the advert's tags at or past the quartile's share of the advert.
  std::vector<Cue> streamCues() {
    const auto plan = simulator_.streams().plan(kScenario);
    if (!plan) return {};
    const double origin = playheadOrigin();
    std::vector<Cue> cues;
    double breakStart = -1, breakEnd = -1;
    for (const LiveAdvert& advert : kAdverts) {
      std::vector<std::pair<double, std::string>> tags;  // time, type
      double duration = 0;
      for (std::int64_t sequence = 0; sequence < plan->plannedSegments(); ++sequence) {
        const auto segment = plan->segment(sequence);
        if (!segment) continue;
        for (const auto& cue : segment->cues) {
          if (frame(cue, "KMID") != advert.mediaId) continue;
          tags.emplace_back(cue.time - origin, frame(cue, "KTYP"));
          duration = std::stod(frame(cue, "KDUR"));
        }
      }
      if (tags.empty() || tags.front().second != "S" || tags.back().second != "E") {
        ADD_FAILURE() << "the plan has no S..E tags for " << advert.mediaId;
        return {};
      }
      const double start = tags.front().first;
      const double end = tags.back().first;
      if (breakStart < 0) breakStart = start;
      breakEnd = end;
      for (const char* name : {"advertDidStart", "beacon:impression", "beacon:start"}) {
        cues.push_back({name, advert.identifier, start});
      }
      const std::pair<const char*, double> quartiles[] = {
          {"beacon:firstQuartile", 0.25}, {"beacon:midpoint", 0.5}, {"beacon:thirdQuartile", 0.75}};
      for (const auto& [name, share] : quartiles) {
        const double due = start + share * duration;
        for (std::size_t t = 0; t < tags.size(); ++t) {
          // A thousandth below: a quartile that falls on a tag is due at that tag, or at the
          // next one when that run's delays put the first a hair short of it.
          const double time = tags[t].first;
          if (time < due - 0.001) continue;
          Cue cue{name, advert.identifier, time};
          if (time < due + 0.001) {
            for (std::size_t next = t + 1; next < tags.size() && !cue.orPlayhead; ++next) {
              if (tags[next].first > time + 0.001) cue.orPlayhead = tags[next].first;
            }
          }
          cues.push_back(cue);
          break;
        }
      }
      for (const char* name : {"beacon:complete", "advertDidEnd"}) {
        cues.push_back({name, advert.identifier, end});
      }
    }
    cues.push_back({"advertBreakDidStart", "", breakStart});
    cues.push_back({"advertBreakDidEnd", "", breakEnd});
    return cues;
  }
};

TEST_F(RealPlayerLiveTest, BreakOfTwoAdvertsPlaysOnCueWithEveryBeaconOnce) {
  play(simulator_.masterURL(kScenario), KalvoraStreamType::live);
  const std::size_t expected = std::size(kAdverts) * kAdvertBeacons.size();
  ASSERT_TRUE(waitFor(
      [&] {
        return events_->has("advertBreakDidEnd") && recordedBeaconCount(kScenario) >= expected;
      },
      std::chrono::seconds(40)))
      << "break ended: " << events_->has("advertBreakDidEnd")
      << ", beacons recorded: " << recordedBeaconCount(kScenario);

  const auto cues = streamCues();
  ASSERT_EQ(cues.size(), std::size(kAdverts) * 8 + 2);
  expectOnCue(cues);

  expectEveryBeaconOnce(kScenario, {kAdverts[0].identifier, kAdverts[1].identifier});
}

}  // namespace
}  // namespace kalvora::testing
