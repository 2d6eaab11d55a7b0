// Live streams end to end: scripted sessions through the play harness against the simulator, each
// checked for the order and virtual time of callbacks, beacons and polls, and for the beacons
// that the simulator recorded exactly once each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/play_acceptance_fixture.h"

namespace kalvora::cli {
namespace {

using LiveAcceptanceTest = PlayAcceptanceTest;

TEST_F(LiveAcceptanceTest, PollsFollowTheRetryAfterOfEachAnswer) {
  // 0 is raised to one second, and an HTTP date or no header at all means the default.
  const PlayResult result = playLive("accept-live-pace", "at 0 start\nat 100 stop\n");
  // Each time is the previous one plus the previous retry: 0 + 5 = 5, 5 + 20 = 25, 25 + 11 = 36,
  // 36 + 1 = 37, 37 + 11 = 48 and 48 + 30 = 78. The next would be at 108 s, after the stop. The
  // default here is 11 s.
  const Lines expected = {
      "0.0 VAST 200 empty retry=5",   "5.0 VAST 200 empty retry=20",
      "25.0 VAST 200 empty retry=11", "36.0 VAST 200 empty retry=1",
      "37.0 VAST 200 empty retry=11", "48.0 VAST 200 empty retry=30",
      "78.0 VAST 200 empty retry=30",
  };
  EXPECT_EQ(polls(result), expected);
  // The simulator's own count shows that no request was made beyond those in the timeline.
  EXPECT_EQ(simulator_.requestsMatching("/analytics/").size(), expected.size());
}

TEST_F(LiveAcceptanceTest, FailedPollsAreRetriedAfterElevenSecondsWhateverTheyAskFor) {
  // live-flaky's 503 asks for 5 s, live-outage's failures for 3 s.
  const struct {
    const char* scenario;
    int added;
  } cases[] = {{"live-flaky", 2}, {"live-outage", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    simulator_.clearRequests();
    const PlayResult result = playLive(c.scenario, "at 0 start\nat 50 stop\n");
    // A status of 200 does not make a poll succeed: the second and third answers fail on their
    // content and wait the same 11 s. The last answer brings no new advert, so its line has no
    // added part.
    const Lines expected = {
        "0.0 VAST 503 failed error=7012",
        "11.0 VAST 200 failed error=7005",
        "22.0 VAST 200 failed error=512",
        "33.0 VAST 200 parsed added=" + std::to_string(c.added) + " retry=11",
        "44.0 VAST 200 parsed retry=11",
    };
    EXPECT_EQ(polls(result), expected);
    EXPECT_TRUE(callbacks(result).empty()) << "poll errors never reach the observer";
  }
}

TEST_F(LiveAcceptanceTest, AFirstTagBeforeItsVASTWaitsAndStartsTheAdvertWhenThePollBringsIt) {
  // The first poll is empty and asks for the next after 10 s; the first tag comes at 4 s.
  const PlayResult result = playLive("accept-live-late-vast", R"(
at 0 start
at 4 id3 KMID=6001 KSEQ=1:2 KTYP=S
at 7 id3 KMID=6001 KSEQ=1:2 KTYP=M
at 10 id3 KMID=6001 KSEQ=1:2 KTYP=E
at 10 id3 KMID=6001 KSEQ=2:2 KTYP=S
at 13 id3 KMID=6001 KSEQ=2:2 KTYP=M
at 16 id3 KMID=6001 KSEQ=2:2 KTYP=E
at 16 id3 KMID=6002 KSEQ=1:2 KTYP=S
at 19 id3 KMID=6002 KSEQ=1:2 KTYP=M
at 22 id3 KMID=6002 KSEQ=1:2 KTYP=E
at 22 id3 KMID=6002 KSEQ=2:2 KTYP=S
at 25 id3 KMID=6002 KSEQ=2:2 KTYP=M
at 28 id3 KMID=6002 KSEQ=2:2 KTYP=E
at 40 stop
)");
  // The poll due at 40 s still runs before the stop at that time, because 10 + 30 = 40.
  EXPECT_EQ(polls(result),
            (Lines{"0.0 VAST 200 empty retry=10", "10.0 VAST 200 parsed added=2 retry=30",
                   "40.0 VAST 200 empty retry=30"}));
  // The break opens at the unknown advert's first tag (a pre-roll: within the target duration
  // of the start); the advert starts at the replay, timed from its tag.
  EXPECT_EQ(callbacks(result), (Lines{
                                   "4.0 advertBreakDidStart pos=1",
                                   "10.0 advertDidStart late-ad-1",
                                   "16.0 advertDidEnd late-ad-1",
                                   "16.0 advertDidStart late-ad-2",
                                   "28.0 advertDidEnd late-ad-2",
                                   "28.0 advertBreakDidEnd pos=1",
                               }));
  for (const Json& entry : result.timeline) {
    if (entry["kind"] == "callback" && entry["name"] == "advertDidStart") {
      // The start is the time of the advert's first tag, not of the callback: late-ad-1 is
      // announced at 10 s but counts from 4 s.
      EXPECT_EQ(entry["advert"]["start"],
                entry["advert"]["identifier"] == "late-ad-1" ? 4.0 : 16.0);
    }
  }
  // So at the E tag of 10 s the advert has played 6 of its 12 seconds.
  EXPECT_EQ(beacons(result), (Lines{
                                 "10.0 impression late-ad-1",
                                 "10.0 start late-ad-1",
                                 "10.0 firstQuartile late-ad-1",
                                 "10.0 midpoint late-ad-1",
                                 "13.0 thirdQuartile late-ad-1",
                                 "16.0 complete late-ad-1",
                                 "16.0 impression late-ad-2",
                                 "16.0 start late-ad-2",
                                 "19.0 firstQuartile late-ad-2",
                                 "22.0 midpoint late-ad-2",
                                 "25.0 thirdQuartile late-ad-2",
                                 "28.0 complete late-ad-2",
                             }));
  expectEachBeaconRecordedOnce(result);
  // The tag that waited for its advert has been used up and is not replayed again.
  EXPECT_TRUE(result.final["pendingTag"].is_null());
}

TEST_F(LiveAcceptanceTest, AFillerEndsWhenItsDurationIsCountedDownNotAtItsLastTag) {
  // A 30 s filler; every in-sequence E tag counts the 11 s target duration off it.
  const std::string start =
      "at 0 start\n"
      "at 20 id3 KMID=7001 KSEQ=1:$ KTYP=S\n"
      "at 25 id3 KMID=7001 KSEQ=1:$ KTYP=M\n"
      "at 30 id3 KMID=7001 KSEQ=1:$ KTYP=E\n"
      "at 30 id3 KMID=7001 KSEQ=2:$ KTYP=S\n"
      "at 35 id3 KMID=7001 KSEQ=2:$ KTYP=M\n"
      "at 40 id3 KMID=7001 KSEQ=2:$ KTYP=E\n";
  // The countdown goes 30 - 11 = 19 at 30 s, 19 - 11 = 8 at 40 s and 8 - 11 = -3 at 50 s, so only
  // the case with a third E tag ends at a tag. The break follows 2.6 s after the advert in both:
  // 50 + 2.6 = 52.6 and 42.6 + 2.6 = 45.2.
  const struct {
    const char* name;
    char segments;
    std::string more;
    std::string end;
    std::string breakEnd;
    Lines lastBeacons;
  } cases[] = {
      // The third E tag takes it below zero.
      {"three ten-second segments",
       '3',
       "at 40 id3 KMID=7001 KSEQ=3:3 KTYP=S\n"
       "at 45 id3 KMID=7001 KSEQ=3:3 KTYP=M\n"
       "at 50 id3 KMID=7001 KSEQ=3:3 KTYP=E\n",
       "50.0",
       "52.6",
       {"45.0 thirdQuartile filler-ad", "50.0 complete filler-ad"}},
      // Its last tag leaves 8 s; the watchdog ends it 2.6 s later, after its last segment, so
      // with the remaining reports.
      {"two fifteen-second segments",
       '2',
       "",
       "42.6",
       "45.2",
       {"42.6 thirdQuartile filler-ad", "42.6 complete filler-ad"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simulator_.clearRequests();
    std::string script = start;
    // One character replaces another, so this works only for counts below ten.
    for (std::size_t at; (at = script.find('$')) != std::string::npos;) script[at] = c.segments;
    const PlayResult result = playLive("accept-live-filler", script + c.more + "at 60 stop\n");
    EXPECT_EQ(callbacks(result),
              (Lines{"20.0 advertBreakDidStart pos=0", "20.0 advertDidStart filler-ad",
                     c.end + " advertDidEnd filler-ad", c.breakEnd + " advertBreakDidEnd pos=0"}));
    // A report waits for the first tag at or after its mark. The first quarter, 7.5 s, is due at
    // 27.5 s but goes out with the tag at 30 s. Half, 15 s, falls exactly on the tag at 35 s.
    // Three quarters, 22.5 s, is due at 42.5 s, after the tag at 40 s, so it differs by case.
    Lines expected = {"20.0 impression filler-ad", "20.0 start filler-ad",
                      "30.0 firstQuartile filler-ad", "35.0 midpoint filler-ad"};
    expected.insert(expected.end(), c.lastBeacons.begin(), c.lastBeacons.end());
    EXPECT_EQ(beacons(result), expected);
    expectEachBeaconRecordedOnce(result);
  }
}

TEST_F(LiveAcceptanceTest, RepeatedAndOutOfOrderTagsSendNoBeaconTwice) {
  const PlayResult result = playLive("live-break", R"(
at 0 start
at 20 id3 KMID=1001 KSEQ=1:3 KTYP=S
at 20 id3 KMID=1001 KSEQ=1:3 KTYP=S
at 22 id3 KMID=1001 KSEQ=1:3 KTYP=M
at 25 id3 KMID=1001 KSEQ=1:3 KTYP=E
at 25 id3 KMID=1001 KSEQ=1:3 KTYP=E
at 25 id3 KMID=1001 KSEQ=2:3 KTYP=S
# an earlier segment of the advert that plays: ignored
at 26 id3 KMID=1001 KSEQ=1:3 KTYP=S
at 27 id3 KMID=1001 KSEQ=2:3 KTYP=M
at 30 id3 KMID=1001 KSEQ=2:3 KTYP=E
# the other advert, but not its first tag: ends the one that plays
at 31 id3 KMID=1002 KSEQ=2:3 KTYP=M
at 40 stop
)");
  // The tag of advert 1002 ends the playing advert but does not start its own, as it is not a
  // first tag. With nothing playing, the break closes 2.6 s later, at 33.6 s.
  EXPECT_EQ(callbacks(result),
            (Lines{"20.0 advertBreakDidStart pos=0", "20.0 advertDidStart sim-ad-1",
                   "31.0 advertDidEnd sim-ad-1", "33.6 advertBreakDidEnd pos=0"}));
  // At 27 s the advert has played 7 of its 15 seconds, short of the 7.5 s midpoint, so that report
  // waits for the tag at 30 s. At 31 s only 11 s have played, yet the takeover by another advert
  // sends both remaining reports.
  EXPECT_EQ(beacons(result), (Lines{"20.0 impression sim-ad-1", "20.0 start sim-ad-1",
                                    "25.0 firstQuartile sim-ad-1", "30.0 midpoint sim-ad-1",
                                    "31.0 thirdQuartile sim-ad-1", "31.0 complete sim-ad-1"}));
  expectEachBeaconRecordedOnce(result);
}

TEST_F(LiveAcceptanceTest, TheWatchdogEndsAnAdvertWhoseTagsStop) {
  // A 15 s advert of three segments, with another advert left in the break: the break ends
  // 2.6 s after the advert. Remaining reports fire only when the last tag was of segment 3.
  const std::string start =
      "at 0 start\n"
      "at 20 id3 KMID=1001 KSEQ=1:3 KTYP=S\n"
      "at 22 id3 KMID=1001 KSEQ=1:3 KTYP=M\n";
  // Finishes segment 1, plays segment 2 and opens segment 3, so the last tag is an S tag at 30 s
  // unless a case adds more.
  const std::string secondSegment =
      "at 25 id3 KMID=1001 KSEQ=1:3 KTYP=E\n"
      "at 25 id3 KMID=1001 KSEQ=2:3 KTYP=S\n"
      "at 27 id3 KMID=1001 KSEQ=2:3 KTYP=M\n"
      "at 30 id3 KMID=1001 KSEQ=2:3 KTYP=E\n"
      "at 30 id3 KMID=1001 KSEQ=3:3 KTYP=S\n";
  // The watchdog waits 5.5 s, half of the 11 s target duration, after an S or M tag, and 2.6 s
  // after an E tag. So the ends are 22 + 5.5 = 27.5, 25 + 2.6 = 27.6, 30 + 5.5 = 35.5 and 32 + 5.5
  // = 37.5.
  const struct {
    const char* lastTag;
    std::string tags;
    std::string end;
    std::string breakEnd;
    // Three quarters of 15 s is 11.25 s. The S tag at 30 s comes too early for it, so the watchdog
    // sends that report at 35.5 s, while the M tag at 32 s sends it at once. In the first case 7.5
    // s have passed by the end, but the last tag was of segment 1, so nothing is sent.
    Lines beacons;  // after the impression and start
  } cases[] = {
      {"an M tag: half the target duration", "", "27.5", "30.1", {}},
      {"an E tag that does not end the advert: 2.6 s",
       "at 25 id3 KMID=1001 KSEQ=1:3 KTYP=E\n",
       "27.6",
       "30.2",
       {"25.0 firstQuartile sim-ad-1"}},
      {"the S tag of the last segment",
       secondSegment,
       "35.5",
       "38.1",
       {"25.0 firstQuartile sim-ad-1", "30.0 midpoint sim-ad-1", "35.5 thirdQuartile sim-ad-1",
        "35.5 complete sim-ad-1"}},
      {"an M tag of the last segment",
       secondSegment + "at 32 id3 KMID=1001 KSEQ=3:3 KTYP=M\n",
       "37.5",
       "40.1",
       {"25.0 firstQuartile sim-ad-1", "30.0 midpoint sim-ad-1", "32.0 thirdQuartile sim-ad-1",
        "37.5 complete sim-ad-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastTag);
    // The simulator is shared by the cases, so beacons recorded for an earlier one must be dropped
    // before the next run is checked.
    simulator_.clearRequests();
    const PlayResult result = playLive("live-break", start + c.tags + "at 60 stop\n");
    EXPECT_EQ(callbacks(result),
              (Lines{"20.0 advertBreakDidStart pos=0", "20.0 advertDidStart sim-ad-1",
                     c.end + " advertDidEnd sim-ad-1", c.breakEnd + " advertBreakDidEnd pos=0"}));
    Lines expected = {"20.0 impression sim-ad-1", "20.0 start sim-ad-1"};
    expected.insert(expected.end(), c.beacons.begin(), c.beacons.end());
    EXPECT_EQ(beacons(result), expected);
    expectEachBeaconRecordedOnce(result);
  }
}

TEST_F(LiveAcceptanceTest, APauseOrAStallDuringAnAdvertShiftsItAndHoldsTheWatchdog) {
  // Without the hold, the S tag at 20 s would let the watchdog fire at 25.5 s, during the pause,
  // and the S tag at 45 s would let it fire at 50.5 s, during the stall.
  const PlayResult result = playLive("live-break", R"(
at 0 start
at 20 id3 KMID=1001 KSEQ=1:3 KTYP=S
at 22 pause
at 42 resume
at 45 id3 KMID=1001 KSEQ=1:3 KTYP=E
at 45 id3 KMID=1001 KSEQ=2:3 KTYP=S
at 46 stall
at 56 continue
at 60 id3 KMID=1001 KSEQ=2:3 KTYP=E
at 80 stop
)");
  // 20 s paused and 10 s stalled: at 45 s the advert has played 5 s, at 60 s 10 s. The tags
  // stop after an E tag of segment 2, so the watchdog ends it 2.6 s later without the rest.
  EXPECT_EQ(callbacks(result, {"*"}), (Lines{
                                          "20.0 advertBreakDidStart pos=0",
                                          "20.0 advertDidStart sim-ad-1",
                                          "20.0 trackingEventDidOccur impression sim-ad-1",
                                          "20.0 trackingEventDidOccur start sim-ad-1",
                                          "22.0 trackingEventDidOccur pause sim-ad-1",
                                          "42.0 trackingEventDidOccur resume sim-ad-1",
                                          "45.0 trackingEventDidOccur firstQuartile sim-ad-1",
                                          "60.0 trackingEventDidOccur midpoint sim-ad-1",
                                          "62.6 advertDidEnd sim-ad-1",
                                          "65.2 advertBreakDidEnd pos=0",
                                      }));
  for (const Json& entry : result.timeline) {
    if (entry["kind"] == "callback" && entry["name"] == "advertDidEnd") {
      // The start moves by the whole interruption: 20 + 20 + 10 = 50. The planned end lies 15 s
      // later, after the 62.6 s at which the watchdog gives up.
      EXPECT_EQ(entry["advert"]["start"], 50.0);
      EXPECT_EQ(entry["advert"]["end"], 65.0);
    }
  }
  expectEachBeaconRecordedOnce(result);
}

TEST_F(LiveAcceptanceTest, ASeekPollsTheServiceAtOnceAndTheNextPollFollowsFromThere) {
  const PlayResult result = playLive("live-break", "at 0 start\nat 5 seek 100\nat 40 stop\n");
  // The seek replaces the poll that was due at 11 s. From 5 s on the polls are 11 s apart: 16, 27
  // and 38, with the next at 49 s, after the stop.
  EXPECT_EQ(polls(result),
            (Lines{"0.0 VAST 200 parsed added=2 retry=11", "5.0 VAST 200 parsed retry=11",
                   "16.0 VAST 200 parsed retry=11", "27.0 VAST 200 parsed retry=11",
                   "38.0 VAST 200 parsed retry=11"}));
}

TEST_F(LiveAcceptanceTest, InteractionsReachTheAdvertsTrackersOnlyWhileItPlays) {
  const std::string interactions =
      "at $0 mute\nat $1 unmute\nat $2 click\nat $3 fullscreen on\nat $4 fullscreen off\n"
      "at $5 pause\nat $6 resume\n";
  // Replaces each two-character mark with the first second plus its digit: from 16, $2 becomes 18.
  // The digit is read before the text changes, and a single digit allows offsets up to 9.
  const auto interactionsFrom = [&](int first) {
    std::string text = interactions;
    for (std::size_t at; (at = text.find('$')) != std::string::npos;) {
      text.replace(at, 2, std::to_string(first + (text[at + 1] - '0')));
    }
    return text;
  };
  // The same seven interactions run three times: at 1 to 7 s before the advert, at 16 to 22 s
  // during it and at 30 to 36 s after it. Only the middle set may have an effect.
  const PlayResult result =
      playLive("accept-live-interactions", "at 0 start\n" + interactionsFrom(1) + R"(
at 10 id3 KMID=8001 KSEQ=1:2 KTYP=S
at 13 id3 KMID=8001 KSEQ=1:2 KTYP=M
at 16 id3 KMID=8001 KSEQ=1:2 KTYP=E
at 16 id3 KMID=8001 KSEQ=2:2 KTYP=S
)" + interactionsFrom(16) + R"(
at 22.5 id3 KMID=8001 KSEQ=2:2 KTYP=M
at 23 id3 KMID=8001 KSEQ=2:2 KTYP=E
)" + interactionsFrom(30) + "at 40 stop\n");
  // The one-second pause shifts the advert: at 22.5 s it has played 11.5 of its 12 seconds.
  EXPECT_EQ(callbacks(result),
            (Lines{"10.0 advertBreakDidStart pos=1", "10.0 advertDidStart interactive-ad",
                   "18.0 linearClickThroughDidOccur", "23.0 advertDidEnd interactive-ad",
                   "23.0 advertBreakDidEnd pos=1"}));
  Lines sent;
  for (const Json& entry : result.timeline) {
    if (entry["kind"] == "beacon")
      sent.push_back(at(entry) + " " + entry["type"].get<std::string>());
  }
  // A click sends the click trackers, then the accept-invitation ones.
  EXPECT_EQ(sent, (Lines{"10.0 impression", "10.0 start", "13.0 firstQuartile", "16.0 midpoint",
                         "16.0 mute", "17.0 unmute", "18.0 clickTracking",
                         "18.0 acceptInvitationLinear", "19.0 fullscreen", "20.0 exitFullscreen",
                         "21.0 pause", "22.0 resume", "22.5 thirdQuartile", "23.0 complete"}));
  for (const std::string& line : callbacks(result, {"*"})) {
    // stod reads the time at the start of the line and stops at the space after it.
    const double t = std::stod(line);
    EXPECT_TRUE(t >= 10 && t <= 23) << "outside the advert: " << line;
  }
  const auto recorded = recordedByAdvert();
  // A single key shows that no beacon was recorded for another advert, and its length below shows
  // that the interactions arrived as well as the playback reports.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded.begin()->first, "interactive-ad");
  EXPECT_EQ(recorded.begin()->second.size(), sent.size());
  expectEachBeaconRecordedOnce(result);
}

TEST_F(LiveAcceptanceTest, BeaconsWhileSuppressedAreHeldBackAndHandedOverInsteadOfSent) {
  const PlayResult result = playLive("live-break", R"(
at 0 start
at 20 id3 KMID=1001 KSEQ=1:3 KTYP=S
at 21 suppress on
at 25 id3 KMID=1001 KSEQ=1:3 KTYP=E
at 25 id3 KMID=1001 KSEQ=2:3 KTYP=S
at 30 id3 KMID=1001 KSEQ=2:3 KTYP=E
at 30 id3 KMID=1001 KSEQ=3:3 KTYP=S
at 31 suppress off
at 35 id3 KMID=1001 KSEQ=3:3 KTYP=E
at 40 stop
)");
  // Stays null when no action hands anything over, and then the comparison below fails.
  Json released;
  for (const Json& entry : result.timeline) {
    if (entry["kind"] == "action" && entry.contains("released")) released = entry["released"];
  }
  EXPECT_EQ(released, Json::parse(R"([{"type":"firstQuartile","advert":"sim-ad-1"},
                                      {"type":"midpoint","advert":"sim-ad-1"}])"));
  // The two reports released at 31 s are not sent later: after the suppression ends, only those
  // that become due at the tag of 35 s go out.
  EXPECT_EQ(beacons(result), (Lines{"20.0 impression sim-ad-1", "20.0 start sim-ad-1",
                                    "35.0 thirdQuartile sim-ad-1", "35.0 complete sim-ad-1"}));
  // Tracking events are not published while suppressed either.
  EXPECT_EQ(callbacks(result, {"*"}), (Lines{
                                          "20.0 advertBreakDidStart pos=0",
                                          "20.0 advertDidStart sim-ad-1",
                                          "20.0 trackingEventDidOccur impression sim-ad-1",
                                          "20.0 trackingEventDidOccur start sim-ad-1",
                                          "35.0 trackingEventDidOccur thirdQuartile sim-ad-1",
                                          "35.0 trackingEventDidOccur complete sim-ad-1",
                                          "35.0 advertDidEnd sim-ad-1",
                                          "37.6 advertBreakDidEnd pos=0",
                                      }));
  expectEachBeaconRecordedOnce(result);
}

TEST_F(LiveAcceptanceTest, NothingHappensAfterAShutdownOrAPlayerErrorInTheMiddleOfABreak) {
  for (const std::string stop : {"shutdown", "error"}) {
    SCOPED_TRACE(stop);
    simulator_.clearRequests();
    // The name of the stopping action is spliced into the script. The later tags and interactions
    // would all have an effect in a running session, and the watchdog would end the advert at 25 +
    // 2.6 = 27.6 s. The stop at 100 s leaves time for any of that to show.
    const PlayResult result = playLive("live-break", R"(
at 0 start
at 20 id3 KMID=1001 KSEQ=1:3 KTYP=S
at 25 id3 KMID=1001 KSEQ=1:3 KTYP=E
at 26 )" + stop + R"(
at 26 mute
at 30 id3 KMID=1001 KSEQ=2:3 KTYP=E
at 31 click
at 35 id3 KMID=1002 KSEQ=1:3 KTYP=S
at 100 stop
)");
    EXPECT_EQ(after(result, 26), Lines{});
    // Another poll would have come at 33 s if polling had gone on.
    EXPECT_EQ(polls(result).size(), 3u);  // at 0, 11 and 22 s
    EXPECT_EQ(simulator_.requestsMatching("/analytics/").size(), 3u);
    // Cutting the advert off sends none of its remaining reports, unlike an end caused by another
    // advert's tag.
    EXPECT_EQ(beacons(result), (Lines{"20.0 impression sim-ad-1", "20.0 start sim-ad-1",
                                      "25.0 firstQuartile sim-ad-1"}));
    expectEachBeaconRecordedOnce(result);
    EXPECT_EQ(result.final["inAdvert"], false);
  }
}

}  // namespace
}  // namespace kalvora::cli
