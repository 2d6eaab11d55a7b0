// The simulator's on-demand stream played for real: a pre-roll of one advert and a mid-roll of
// two. The library follows the playhead there, so each advert must start and end, and each of
// its quartiles be sent, within 250 ms of its position in the stream, and the simulator must
// receive every beacon exactly once.

#include "real_player_fixture.h"

namespace kalvora::testing {
namespace {

constexpr const char* kScenario = "vod-stream";

// The scenario's VMAP: where each advert sits in the stream, in seconds.
struct PlacedAdvert {
  const char* identifier;
  double start;
  double duration;
};
constexpr PlacedAdvert kAdverts[] = {
    {"sim-ad-vs-pre-1", 0, 2}, {"sim-ad-vs-mid-1", 6, 2}, {"sim-ad-vs-mid-2", 8, 2}};
// The breaks, from their first advert's start to their last one's end.
constexpr std::pair<double, double> kBreaks[] = {{0, 2}, {6, 10}};

std::vector<Cue> streamCues() {
  std::vector<Cue> cues;
  for (const PlacedAdvert& advert : kAdverts) {
    const double end = advert.start + advert.duration;
    const std::pair<const char*, double> placed[] = {
        {"advertDidStart", 0},          {"beacon:impression", 0}, {"beacon:start", 0},
        {"beacon:firstQuartile", 0.25}, {"beacon:midpoint", 0.5}, {"beacon:thirdQuartile", 0.75},
        {"beacon:complete", 1},         {"advertDidEnd", 1}};
    for (const auto& [name, share] : placed) {
      cues.push_back({name, advert.identifier, advert.start + share * (end - advert.start)});
    }
  }
  return cues;
}

TEST_F(RealPlayerTest, PreRollAndMidRollPlayOnCueWithEveryBeaconOnce) {
  play(simulator_.vmapURL(kScenario), KalvoraStreamType::vod);
  const std::size_t expected = std::size(kAdverts) * kAdvertBeacons.size();
  ASSERT_TRUE(waitFor(
      [&] {
        return events_->has("advertDidEnd", kAdverts[2].identifier) &&
               recordedBeaconCount(kScenario) >= expected;
      },
      std::chrono::seconds(40)))
      << "beacons recorded: " << recordedBeaconCount(kScenario);

  expectOnCue(streamCues());
  std::vector<double> breakStarts, breakEnds;
  for (const auto& event : events_->all()) {
    if (event.name == "advertBreakDidStart") breakStarts.push_back(event.playhead);
    if (event.name == "advertBreakDidEnd") breakEnds.push_back(event.playhead);
  }
  ASSERT_EQ(breakStarts.size(), std::size(kBreaks));
  ASSERT_EQ(breakEnds.size(), std::size(kBreaks));
  for (std::size_t i = 0; i < std::size(kBreaks); ++i) {
    EXPECT_NEAR(breakStarts[i], kBreaks[i].first, kCueTolerance) << "break " << i;
    EXPECT_NEAR(breakEnds[i], kBreaks[i].second, kCueTolerance) << "break " << i;
  }

  expectEveryBeaconOnce(kScenario,
                        {kAdverts[0].identifier, kAdverts[1].identifier, kAdverts[2].identifier});
}

}  // namespace
}  // namespace kalvora::testing
