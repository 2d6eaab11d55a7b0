// Streams with an ad timeline end to end (on demand, start-over, live pause): scripted sessions
// through the play harness against the simulator, checked for the content, break and advert
// events in order and virtual time, the polls, and the beacons the simulator recorded once each.

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/platform/Date.h"
#include "tests/tools/play_acceptance_fixture.h"

namespace kalvora::cli {
namespace {

using TimelineAcceptanceTest = PlayAcceptanceTest;

// The callbacks of a break of the "vod" scenario (two 15 s adverts) whose first advert starts
// at virtual time t.
Lines vodBreak(const std::string& label, int position, double t) {
  // Json writes a whole double as "600.0", the form used in the expected lines, where
  // std::to_string would give "600.000000".
  const auto time = [](double seconds) { return Json(seconds).dump(); };
  const std::string pos = " pos=" + std::to_string(position);
  const std::string first = "sim-ad-vod-" + label + "-1";
  const std::string second = "sim-ad-vod-" + label + "-2";
  // The order within one instant counts: at t + 15 the first advert ends before the second starts,
  // and at t + 30 the advert ends before its break. The pre-roll is written out by hand in the
  // cases because its start is seen at 0.2 s while its ends stay at 15 and 30 s.
  return {time(t) + " advertBreakDidStart" + pos,   time(t) + " advertDidStart " + first,
          time(t + 15) + " advertDidEnd " + first,  time(t + 15) + " advertDidStart " + second,
          time(t + 30) + " advertDidEnd " + second, time(t + 30) + " advertBreakDidEnd" + pos};
}

Lines joined(std::initializer_list<Lines> parts) {
  Lines all;
  // The parts are appended as given and not sorted, so callers must list them in order of time.
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(TimelineAcceptanceTest, OnDemandScriptsGiveTheirContentBreakAndAdvertEvents) {
  // The vod scenario: 30 minutes, breaks at 0, 600 and 1770 s (the post-roll ends the stream).
  const struct {
    const char* name;
    std::string script;
    // Times are virtual and the values after @ are stream positions, so a seek or pause moves them
    // apart. After the seek from 100 to 900 s, position 1770 is reached at 970 s. Pauses of 5 s
    // and 60 s move the mid-roll from 600 to 665 s. When a seek leaves the mid-roll at 15 s, the
    // resume seen at 26 s still gives 630.0, the break's end, and not the playhead near 711.
    Lines callbacks;
    // The whole map is compared, so an advert left out here must have sent no beacon. That is how
    // the cases show that a passed break stays silent.
    std::map<std::string, Lines> recorded;  // beacon events per advert
  } cases[] = {
      {"played through; the first heartbeat comes 0.2 s after the start",
       "at 0 start 0\nat 1800 end completed\n",
       joined({{"0.2 advertBreakDidStart pos=1", "0.2 advertDidStart sim-ad-vod-pre-1",
                "15.0 advertDidEnd sim-ad-vod-pre-1", "15.0 advertDidStart sim-ad-vod-pre-2",
                "30.0 advertDidEnd sim-ad-vod-pre-2", "30.0 advertBreakDidEnd pos=1",
                "30.0 contentDidStart @30.0", "600.0 contentDidPause @600.0"},
               vodBreak("mid", 0, 600),
               {"630.0 contentDidResume @630.0", "1770.0 contentDidEnd @1770.0"},
               vodBreak("post", 2, 1770)}),
       {{"sim-ad-vod-pre-1", kEveryQuartile},
        {"sim-ad-vod-pre-2", kEveryQuartile},
        {"sim-ad-vod-mid-1", kEveryQuartile},
        {"sim-ad-vod-mid-2", kEveryQuartile},
        {"sim-ad-vod-post-1", kEveryQuartile},
        {"sim-ad-vod-post-2", kEveryQuartile}}},
      {"a seek from 100 s to 900 s passes the mid-roll by",
       "at 0 start 0\nat 100 seek 900\nat 1000 end completed\n",
       joined({{"0.2 advertBreakDidStart pos=1", "0.2 advertDidStart sim-ad-vod-pre-1",
                "15.0 advertDidEnd sim-ad-vod-pre-1", "15.0 advertDidStart sim-ad-vod-pre-2",
                "30.0 advertDidEnd sim-ad-vod-pre-2", "30.0 advertBreakDidEnd pos=1",
                "30.0 contentDidStart @30.0", "970.0 contentDidEnd @1770.0"},
               vodBreak("post", 2, 970)}),
       {{"sim-ad-vod-pre-1", kEveryQuartile},
        {"sim-ad-vod-pre-2", kEveryQuartile},
        {"sim-ad-vod-post-1", kEveryQuartile},
        {"sim-ad-vod-post-2", kEveryQuartile}}},
      {"a start at the bookmark 120 s leaves the pre-roll out; content starts at once, from 0",
       "at 0 start 120\nat 1680 end completed\n",
       joined({{"0.0 contentDidStart @0.0", "480.0 contentDidPause @600.0"},
               vodBreak("mid", 0, 480),
               {"510.0 contentDidResume @630.0", "1650.0 contentDidEnd @1770.0"},
               vodBreak("post", 2, 1650)}),
       {{"sim-ad-vod-mid-1", kEveryQuartile},
        {"sim-ad-vod-mid-2", kEveryQuartile},
        {"sim-ad-vod-post-1", kEveryQuartile},
        {"sim-ad-vod-post-2", kEveryQuartile}}},
      {"pauses in an advert and in the content hold the timeline; only the first is an event",
       "at 0 start 0\nat 5 pause\nat 10 resume\nat 300 pause\nat 360 resume\n"
       "at 1865 end completed\n",
       joined({{"0.2 advertBreakDidStart pos=1", "0.2 advertDidStart sim-ad-vod-pre-1",
                "5.0 trackingEventDidOccur pause sim-ad-vod-pre-1",
                "10.0 trackingEventDidOccur resume sim-ad-vod-pre-1",
                "20.0 advertDidEnd sim-ad-vod-pre-1", "20.0 advertDidStart sim-ad-vod-pre-2",
                "35.0 advertDidEnd sim-ad-vod-pre-2", "35.0 advertBreakDidEnd pos=1",
                "35.0 contentDidStart @30.0", "665.0 contentDidPause @600.0"},
               vodBreak("mid", 0, 665),
               {"695.0 contentDidResume @630.0", "1835.0 contentDidEnd @1770.0"},
               vodBreak("post", 2, 1835)}),
       {{"sim-ad-vod-pre-1", kEveryQuartile},
        {"sim-ad-vod-pre-2", kEveryQuartile},
        {"sim-ad-vod-mid-1", kEveryQuartile},
        {"sim-ad-vod-mid-2", kEveryQuartile},
        {"sim-ad-vod-post-1", kEveryQuartile},
        {"sim-ad-vod-post-2", kEveryQuartile}}},
      {"a seek out of a playing advert ends it, without the rest of its beacons, at the next "
       "heartbeat",
       "at 0 start 590\nat 15 seek 700\nat 1120 end completed\n",
       joined({{"0.0 contentDidStart @0.0", "10.0 contentDidPause @600.0",
                "10.0 advertBreakDidStart pos=0", "10.0 advertDidStart sim-ad-vod-mid-1",
                "26.0 advertDidEnd sim-ad-vod-mid-1", "26.0 advertBreakDidEnd pos=0",
                "26.0 contentDidResume @630.0", "1085.0 contentDidEnd @1770.0"},
               vodBreak("post", 2, 1085)}),
       {{"sim-ad-vod-mid-1", {"impression", "start", "firstQuartile"}},
        {"sim-ad-vod-post-1", kEveryQuartile},
        {"sim-ad-vod-post-2", kEveryQuartile}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one simulator and several play the same adverts, such as sim-ad-vod-post-1.
    // Without this, beacons of an earlier case would be counted again.
    simulator_.clearRequests();
    const PlayResult result = play(streamKindNamed("vod"), simulator_.vmapURL("vod"), c.script);
    // Pause and resume are the only tracking events in the expected lists. The quartiles are
    // checked through the recorded beacons instead.
    EXPECT_EQ(callbacks(result, {"pause", "resume"}), c.callbacks);
    EXPECT_EQ(recordedByAdvert(), c.recorded);
    expectEachBeaconRecordedOnce(result);
    EXPECT_TRUE(polls(result).empty()) << "an on-demand stream is never polled";
    // The post-roll runs from 1770 to 1800 s, right up to the end of the stream, so this checks
    // that its break was closed and not left open.
    EXPECT_EQ(result.final["inAdBreak"], false);
  }
}

TEST_F(TimelineAcceptanceTest, OnDemandQuartilesFallOnTheFirstHeartbeatPastTheirMarks) {
  // Near a break the heartbeat comes every 0.2 s; the mid-roll's first advert runs 600-615 s.
  const PlayResult result =
      play(streamKindNamed("vod"), simulator_.vmapURL("vod"), "at 0 start 590\nat 30 stop\n");
  Lines first;
  for (const std::string& line : beacons(result)) {
    // The second advert starts at 25 s, before the stop at 30 s, so its beacons have to be
    // filtered out.
    if (line.ends_with(" sim-ad-vod-mid-1")) first.push_back(line);
  }
  EXPECT_EQ(first,
            (Lines{"10.0 impression sim-ad-vod-mid-1", "10.0 start sim-ad-vod-mid-1",
                   "13.8 firstQuartile sim-ad-vod-mid-1", "17.6 midpoint sim-ad-vod-mid-1",
                   "21.4 thirdQuartile sim-ad-vod-mid-1", "25.0 complete sim-ad-vod-mid-1"}));
}

TEST_F(TimelineAcceptanceTest, StartOverPollsAddBreaksAndItsEndIsNoPostRoll) {
  // Loaded with a break at 5:00; the polls, every 11 s from the start, add 20:00 and 30:00.
  bool postRollAtTheEnd = true;
  double durationAtTheEnd = 0;
  platform::NotificationCenter::defaultCenter().addObserver(
      this, std::string(KlPlaybackEndedNotification), nullptr, [&](const platform::Notification&) {
        // The stream is held only weakly and may be gone once play() returns, so its values are
        // read while the run is still going on.
        if (const auto stream = gCapturedStream.lock()) {
          postRollAtTheEnd = stream->hasPostrollAdBreak();
          durationAtTheEnd = stream->streamDuration();
        }
      });
  const PlayResult result = play(capturingKind("start-over"), simulator_.vmapURL("start-over"),
                                 "at 0 start 0\nat 2400 end completed\n");
  // The same t serves as virtual time and as stream position, which holds only because this script
  // plays from 0 without a pause or seek.
  const auto midRoll = [](double t, const std::string& label) {
    const auto time = [](double seconds) { return Json(seconds).dump(); };
    const std::string first = "sim-ad-so-" + label + "-1";
    const std::string second = "sim-ad-so-" + label + "-2";
    return Lines{time(t) + " contentDidPause @" + time(t),
                 time(t) + " advertBreakDidStart pos=0",
                 time(t) + " advertDidStart " + first,
                 time(t + 15) + " advertDidEnd " + first,
                 time(t + 15) + " advertDidStart " + second,
                 time(t + 30) + " advertDidEnd " + second,
                 time(t + 30) + " advertBreakDidEnd pos=0",
                 time(t + 30) + " contentDidResume @" + time(t + 30)};
  };
  // The script ends playback at 2400 s, but the content's end is given at 2100.0, which is the
  // stream's duration and not the time played.
  EXPECT_EQ(callbacks(result), joined({{"0.0 contentDidStart @0.0"},
                                       midRoll(300, "1"),
                                       midRoll(1200, "2"),
                                       midRoll(1800, "3"),
                                       {"2400.0 contentDidEnd @2100.0"}}));
  const Lines seen = polls(result);
  ASSERT_EQ(seen.size(), 218u);  // 11 s, 22 s, ... 2398 s
  // The first two polls each add a break. From the third on nothing is new, and the "added" part
  // is then missing from the line instead of reading 0.
  EXPECT_EQ(Lines(seen.begin(), seen.begin() + 3),
            (Lines{"11.0 VMAP 200 parsed added=1 retry=11", "22.0 VMAP 200 parsed added=1 retry=11",
                   "33.0 VMAP 200 parsed retry=11"}));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].starts_with(Json(11.0 * static_cast<double>(i + 1)).dump() + " VMAP 200"))
        << seen[i];
  }
  // The last break runs from 1800 to 1830 s and the stream lasts until 2100 s, so no break touches
  // its end.
  EXPECT_FALSE(postRollAtTheEnd);
  EXPECT_EQ(durationAtTheEnd, 2100.0);
  const auto recorded = recordedByAdvert();
  // Three breaks of two adverts each, including the two breaks that only came in by polling.
  EXPECT_EQ(recorded.size(), 6u);
  for (const auto& [advert, events] : recorded) EXPECT_EQ(events, kEveryQuartile) << advert;
  expectEachBeaconRecordedOnce(result);
}

TEST_F(TimelineAcceptanceTest, LivePauseWindowMovesOnWithEveryPoll) {
  // The scenario's windows: 12:00-12:30, 12:05-12:35, then 12:10-12:40 from there on.
  Lines windows;
  platform::NotificationCenter::defaultCenter().addObserver(
      this, std::string(KlVMAPReceivedNotification), nullptr, [&](const platform::Notification&) {
        const auto stream = gCapturedStream.lock();
        // Nothing is recorded without a stream. The list of windows then comes out too short and
        // the comparison below fails.
        if (!stream) return;
        const auto start = stream->streamStart();
        windows.push_back((start ? platform::LocalDateFormatter::format(*start) : "-") + " " +
                          Json(stream->streamWindowStart()).dump() + "-" +
                          Json(stream->streamWindowEnd()).dump() + " size " +
                          Json(stream->streamWindowSize()).dump() + " duration " +
                          Json(stream->streamDuration()).dump());
      });
  const PlayResult result = play(capturingKind("live-pause"), simulator_.masterURL("live-pause"),
                                 "at 0 start 0\nat 40 stop\n");
  // Here the first poll comes at 0 s, unlike the start-over stream, whose first is at 11 s. The
  // stop at 40 s comes before a fifth poll at 44 s.
  EXPECT_EQ(polls(result),
            (Lines{"0.0 VMAP 200 parsed added=1 retry=11", "11.0 VMAP 200 parsed added=1 retry=11",
                   "22.0 VMAP 200 parsed added=1 retry=11", "33.0 VMAP 200 parsed retry=11"}));
  const std::string start = "2026-01-01T12:00:00.000 ";
  // Positions count from the unchanged stream start at 12:00, so the window 12:05-12:35 reads
  // 300.0-2100.0. Its size stays 1800 while the duration follows the window's end. The fourth line
  // repeats the third because the scenario has no later window.
  EXPECT_EQ(windows, (Lines{start + "0.0-1800.0 size 1800.0 duration 1800.0",
                            start + "300.0-2100.0 size 1800.0 duration 2100.0",
                            start + "600.0-2400.0 size 1800.0 duration 2400.0",
                            start + "600.0-2400.0 size 1800.0 duration 2400.0"}));
}

TEST_F(TimelineAcceptanceTest, LivePausePollsThePauseURLAtItsOwnPaceWhilePausedOnly) {
  // Works on a copy under a new name, so "live-pause" keeps its own retry time and the URL below
  // picks the changed scenario.
  auto scenario = *simulator_.scenario("live-pause");
  scenario.name = "live-pause-7";
  scenario.pauseRetryAfter = "7";
  simulator_.addScenario(std::move(scenario));
  const PlayResult result =
      play(streamKindNamed("live-pause"), simulator_.masterURL("live-pause-7"),
           "at 0 start 0\nat 100 pause\nat 130 resume\nat 200 stop\n");
  Lines pausePolls;
  Lines otherPolls;
  for (const std::string& line : polls(result)) {
    (line.find(" pause ") != std::string::npos ? pausePolls : otherPolls).push_back(line);
  }
  // Polling starts with the pause at 100 s and repeats every 7 s. The next poll would be due at
  // 135 s, but the resume at 130 s ends the series.
  EXPECT_EQ(pausePolls, (Lines{"100.0 pause 200 parsed retry=7", "107.0 pause 200 parsed retry=7",
                               "114.0 pause 200 parsed retry=7", "121.0 pause 200 parsed retry=7",
                               "128.0 pause 200 parsed retry=7"}));
  // Each poll in the timeline must match one real request, so neither a hidden nor a doubled
  // request goes unnoticed.
  EXPECT_EQ(simulator_.requestsMatching("/pause/").size(), pausePolls.size());
  // The analytics polls go on at their own pace throughout.
  ASSERT_EQ(otherPolls.size(), 19u);  // 0 s, 11 s, ... 198 s
  for (std::size_t i = 0; i < otherPolls.size(); ++i) {
    EXPECT_TRUE(otherPolls[i].starts_with(Json(11.0 * static_cast<double>(i)).dump() + " VMAP"))
        << otherPolls[i];
  }
  // 200 s of virtual time less the 30 s paused.
  EXPECT_EQ(result.final["playhead"], 170.0);
}

}  // namespace
}  // namespace kalvora::cli
