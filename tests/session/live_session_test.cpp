// The live session's handling of tags: break and advert events, reports and beacons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/HTTPSession.h"
#include "session/LiveSessionTestFixture.h"
#include "support/LocalServer.h"

namespace kalvora {
namespace {

// Follows two 12 s adverts through one break. The first ends at its last "E" tag and leaves the
// break open for the second; with no advert left after the second, the break closes in the same
// step.
TEST_F(LiveSessionTest, ABreakOfTwoAdvertsOfTwoSegments) {
  advance(20);
  const auto a1 = addAdvert("a1");
  const auto a2 = addAdvert("a2");
  // The times sit just past the quarter marks of a 12 s advert: 3.1, 6.1 and 9.1 follow 3, 6 and
  // 9. The closing tag at 11.9 comes before 12, yet "complete" is expected, because the end of the
  // last segment ends the advert with its remaining reports.
  const std::vector<Step> segments = {{0, 1, "S"},   {3.1, 1, "M"}, {5.9, 1, "E"},
                                      {6.1, 2, "S"}, {9.1, 2, "M"}, {11.9, 2, "E"}};
  play("a1", 2, segments);
  EXPECT_EQ(takeEvents(),
            (Events{"break start", "start a1", "a1 impression", "a1 start", "a1 firstQuartile",
                    "a1 midpoint", "a1 thirdQuartile", "a1 complete", "end a1"}));
  EXPECT_EQ(session_->firstAdBreak()->positionInStream(), kAdBreakPositionMidRoll);
  EXPECT_EQ(a1->start(), 20);
  EXPECT_EQ(a1->end(), 32);

  // Longer than the break-end watchdog: the first tag of the second advert cancels it.
  advance(2);
  play("a2", 2, segments);
  EXPECT_EQ(takeEvents(),
            (Events{"start a2", "a2 impression", "a2 start", "a2 firstQuartile", "a2 midpoint",
                    "a2 thirdQuartile", "a2 complete", "end a2", "break end"}));
  EXPECT_FALSE(session_->isInAnAdBreak());
  EXPECT_FALSE(session_->currentAdvert());
  // Adverts leave the break's list as they end, so an empty list is what lets the break close
  // without waiting for a timer.
  EXPECT_TRUE(session_->firstAdBreak()->advertArray().empty());
  EXPECT_EQ(mainLoop().timerCount(), 0u);
  advance(30);
  EXPECT_TRUE(takeEvents().empty());
}

// A tag that finds no marker due lets later tags skip the markers until the next one is due;
// a change to the playing advert's markers in between must still be seen at the next tag.
TEST_F(LiveSessionTest, AChangeToThePlayingAdvertsMarkersIsSeenAtTheNextTag) {
  // Each change is made after the tag at 3.6, which found nothing due, and is judged at 4.5. By
  // then the markers at 3 and 4 are due, while the untouched midpoint at 6 and third quartile at 9
  // are not.
  const struct {
    const char* change;
    void (*apply)(KLLinearCreative&);
    Events expected;
  } cases[] = {
      {"a fired marker made active again",
       [](KLLinearCreative& c) { c.timeBasedTrackingEvents()[1]->setIsActive(true); },
       {"a1 firstQuartile"}},
      {"a marker moved earlier",
       [](KLLinearCreative& c) { c.timeBasedTrackingEvents()[2]->setStart(4); },
       {"a1 midpoint"}},
      {"a marker added",
       [](KLLinearCreative& c) {
         auto marker = std::make_shared<KLTimelineMarker>(4);
         marker->setTrackingEvents(
             {std::make_shared<KLReport>(std::nullopt, KREThirdQuartileEvent)});
         c.addTimeBasedTrackingEvent(marker);
       },
       {"a1 thirdQuartile"}},
      {"the markers replaced",
       [](KLLinearCreative& c) {
         // The original third-quartile marker is switched off and an active copy is placed at 4,
         // so exactly one third-quartile report can come from the new list.
         auto markers = c.timeBasedTrackingEvents();
         markers[3]->setIsActive(false);
         markers.push_back(std::make_shared<KLTimelineMarker>(*markers[3]));
         markers.back()->setStart(4);
         markers.back()->setIsActive(true);
         c.setTimeBasedTrackingEvents(markers);
       },
       {"a1 thirdQuartile"}},
  };
  for (const auto& c : cases) {
    newSession();
    const auto a1 = addAdvert("a1");
    play("a1", 2, {{0, 1, "S"}, {3.1, 1, "M"}, {3.6, 1, "M"}});
    EXPECT_EQ(takeEvents(),
              (Events{"break start", "start a1", "a1 impression", "a1 start", "a1 firstQuartile"}))
        << c.change;
    // The creative is altered directly, with no call to the session, so the session has to notice
    // the change by itself.
    c.apply(*a1->linearCreative());
    advance(0.9);
    tag("a1", 1, 2, "M");
    EXPECT_EQ(takeEvents(), c.expected) << c.change;
  }
}

// Each marker fires once, at the first tag at or after its start, in the order of the list
// when several fall due together, however many markers there are and in whatever order their
// starts come. A marker made active again by an observer while the markers fire is seen in the
// same walk when it comes later in the list, as when every marker is read.
TEST_F(LiveSessionTest, EveryMarkerFiresOnceAtTheFirstTagThatReachesIt) {
  // Position i in this list reports as 100 + i. The start that is not a number, at position 5,
  // never falls due, so 105 appears in no expectation. At the tag at 2.5 the two markers at 2 fire
  // in list order, 102 before 103.
  const std::vector<double> starts = {0, 7, 2, 2, 5, std::nan(""), 3.5, 0, 6, 1};
  const struct {
    std::size_t markers;
    // With this set, the tag at 2.5 fires 102, whose observer reactivates marker 7. That marker
    // lies further down the list, so 107 fires a second time within the same tag, after 103.
    bool reactivate;  // the marker at 0 last in the list, made active again by the first at 2
    std::vector<Events> expected;  // per tag
  } cases[] = {
      {8,
       false,
       {{"a1 100", "a1 107"}, {}, {"a1 102", "a1 103"}, {"a1 106"}, {"a1 104"}, {"a1 101"}}},
      {10,
       false,
       {{"a1 100", "a1 107"},
        {"a1 109"},
        {"a1 102", "a1 103"},
        {"a1 106"},
        {"a1 104", "a1 108"},
        {"a1 101"}}},
      {8,
       true,
       {{"a1 100", "a1 107"},
        {},
        {"a1 102", "a1 103", "a1 107"},
        {"a1 106"},
        {"a1 104"},
        {"a1 101"}}},
  };
  const double tagTimes[] = {0, 1.5, 2.5, 4, 6.5, 8};
  for (const auto& c : cases) {
    newSession();
    auto advert = makeAdvert("a1", 12);
    KLTimelineMarkerList markers;
    for (std::size_t i = 0; i < c.markers; ++i) {
      auto marker = std::make_shared<KLTimelineMarker>(starts[i]);
      marker->setTrackingEvents(
          {std::make_shared<KLReport>(std::nullopt, static_cast<KRETrackingEvent>(100 + i))});
      markers.push_back(std::move(marker));
    }
    // The custom list replaces the advert's own markers before the session receives the advert, so
    // the first tag already works on it.
    advert->linearCreative()->setTimeBasedTrackingEvents(markers);
    addAdvert(advert);
    auto& center = platform::NotificationCenter::defaultCenter();
    if (c.reactivate) {
      // The address of the local list serves as the observer's identity, and the callback holds
      // the list by reference. The removal at the end of the loop body must therefore run before
      // the list goes out of scope.
      center.addObserver(&markers, std::string(KlAdvertTrackingEventNotification),
                         &KLReportsManager::sharedReportsManager(),
                         [&markers](const platform::Notification& n) {
                           const auto* type = n.get<std::int32_t>(kKlTrackingEvent);
                           if (type && *type == 102) markers[7]->setIsActive(true);
                         });
    }
    const double origin = elapsedSeconds();
    for (std::size_t t = 0; t < std::size(tagTimes); ++t) {
      // The step is computed from the origin rather than from the previous tag, so rounding does
      // not add up over the tags.
      advance(origin + tagTimes[t] - elapsedSeconds());
      tag("a1", t == 0 ? 1 : 2, 3, t == 0 ? "S" : "M");
      auto events = takeEvents();
      // Keeps the numbered reports alone. "a1 107" contains a space followed by 1, while "start
      // a1", "break start" and "a1 impression" do not and are dropped.
      std::erase_if(events, [](const std::string& e) { return e.find(" 1") == std::string::npos; });
      EXPECT_EQ(events, c.expected[t]) << c.markers << " markers, tag at " << tagTimes[t]
                                       << (c.reactivate ? ", reactivating" : "");
    }
    center.removeObserver(&markers);
  }
}

TEST_F(LiveSessionTest, ABreakThatOpensWithinTheTargetDurationIsAPreroll) {
  // The limit is exclusive: with a target duration of 11 s, a break opening at 10.9 is a pre-roll
  // and one at exactly 11 is a mid-roll. The advert's start is the same number, since both are
  // measured from the live start.
  const struct {
    double after;
    std::int64_t position;
  } cases[] = {{5, kAdBreakPositionPreRoll},
               {10.9, kAdBreakPositionPreRoll},
               {11, kAdBreakPositionMidRoll},
               {40, kAdBreakPositionMidRoll}};
  for (const auto& c : cases) {
    newSession();
    addAdvert("a1");
    advance(c.after);
    tag("a1", 1, 2, "S");
    EXPECT_EQ(session_->firstAdBreak()->positionInStream(), c.position) << c.after;
    EXPECT_EQ(session_->firstAdBreak()->advertArray().front()->start(), c.after);
  }
}

// A first tag whose advert is unknown opens the break and is held back. Once the advert has been
// added, the replay starts it from the tag's own timestamp, so it runs from 20 to 32 although it
// was started at 24.
TEST_F(LiveSessionTest, APendingFirstTagStartsItsAdvertFromItsOwnTimeWhenTheVASTArrives) {
  advance(20);
  const auto first = makeTag("a1", 1, 2, "S");
  session_->handleTimedMetaData(first);
  EXPECT_EQ(takeEvents(), (Events{"break start"}));
  EXPECT_EQ(session_->pendingTimedMeta(), first);

  advance(3);
  // A later tag of the same advert must not displace the held one, since it is the first tag that
  // carries the start time.
  tag("a1", 1, 2, "M");
  // A poll that brought no VAST for it keeps the tag waiting for the next one.
  session_->replayPendingTimedMeta();
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(session_->pendingTimedMeta(), first);

  advance(1);
  const auto a1 = addAdvert("a1");
  session_->replayPendingTimedMeta();
  // The replay happens 4 s into the advert, past its first quarter at 3, but yields just the
  // impression and start. The next tag, at 6.5 s, catches up with both the first quartile and the
  // midpoint.
  EXPECT_EQ(takeEvents(), (Events{"start a1", "a1 impression", "a1 start"}));
  EXPECT_FALSE(session_->pendingTimedMeta());
  EXPECT_EQ(a1->start(), 20);
  EXPECT_EQ(a1->end(), 32);

  advance(2.5);
  tag("a1", 2, 2, "S");
  EXPECT_EQ(takeEvents(), (Events{"a1 firstQuartile", "a1 midpoint"}));
}

// A filler is ended by counted time and not by segment numbers. The first one finishes at segment
// 3 of 5, the second outlasts its segment 2 of 2.
TEST_F(LiveSessionTest, FillersEndWhenTheirDurationIsCountedOffNotAtTheirLastTag) {
  advance(20);
  addAdvert("f1", 30)->setIsFiller(true);
  addAdvert("f2", 30)->setIsFiller(true);
  // Three "E" tags take 3 x 11 s off 30 s.
  play("f1", 5, {{0, 1, "S"}, {1, 1, "E"}, {2, 2, "S"}, {3, 2, "E"}, {4, 3, "S"}});
  EXPECT_TRUE(session_->currentAdvert());
  takeEvents();
  // The two earlier "E" tags left 30 - 22 = 8 s. This third one takes the balance to -3, so the
  // filler ends here and its outstanding reports go out.
  tag("f1", 3, 5, "E");
  EXPECT_EQ(takeEvents(), (Events{"f1 firstQuartile", "f1 midpoint", "f1 thirdQuartile",
                                  "f1 complete", "end f1"}));

  // The last tag of a filler with time left does not end it; the watchdog does.
  play("f2", 2, {{0.5, 1, "S"}, {1, 1, "E"}, {2, 2, "S"}, {3, 2, "E"}});
  EXPECT_EQ(session_->currentAdvert()->klAdId(), "f2");
  takeEvents();
  // Two "E" tags leave 8 s on the second filler, so it is still playing. The timeout after an "E"
  // tag is 2.6 s: nothing happens at 2.5, and at 2.6 the filler ends, taking the break with it as
  // no advert remains.
  advance(2.5);
  EXPECT_TRUE(session_->currentAdvert());
  advance(0.1);
  EXPECT_EQ(takeEvents(), (Events{"f2 firstQuartile", "f2 midpoint", "f2 thirdQuartile",
                                  "f2 complete", "end f2", "break end"}));
}

// The second "S" tag of segment 1 arrives at 4 s, past the first quarter at 3, yet it neither
// restarts the advert nor fires that quartile. Its one effect is that the 5.5 s timeout counts
// from 4 instead of 0.
TEST_F(LiveSessionTest, ARepeatedTagOnlyPushesTheWatchdogBack) {
  addAdvert("a1");
  addAdvert("a2");
  play("a1", 2, {{0, 1, "S"}, {4, 1, "S"}});
  EXPECT_EQ(takeEvents(), (Events{"break start", "start a1", "a1 impression", "a1 start"}));
  advance(5.4);
  EXPECT_TRUE(takeEvents().empty()) << "5.5 s after the repeat, not after the first tag";
  advance(0.2);
  // Cut short in its first segment: no remaining reports. The break waits for the other advert.
  EXPECT_EQ(takeEvents(), (Events{"end a1"}));
  // The advert ended 0.1 s before this point, so 2.4 s more makes 2.5, short of the 2.6 s that the
  // break waits for another advert. The next 0.2 s passes that limit.
  advance(2.4);
  EXPECT_TRUE(takeEvents().empty());
  advance(0.2);
  EXPECT_EQ(takeEvents(), (Events{"break end"}));
}

// The playing advert is in its last segment when a tag of the other one arrives, so it ends with
// all remaining reports. The newcomer is not started by that tag, because its "S" tag of segment 1
// has not been seen.
TEST_F(LiveSessionTest, AnOutOfOrderTagOfAnotherAdvertEndsThePlayingOneWithItsReports) {
  // Documents without Ad ids give their adverts the same empty identifier: the adverts are
  // told apart all the same.
  for (const char* identifiers : {"distinct", "empty"}) {
    SCOPED_TRACE(identifiers);
    newSession();
    const auto a1 = addAdvert("a1");
    const auto a2 = addAdvert("a2");
    if (std::string(identifiers) == "empty") {
      // The tags below still reach these adverts, so lookup does not depend on the identifier.
      // What must hold up is the comparison between the two adverts, which equal identifiers would
      // make look like one.
      a1->setIdentifier("");
      a2->setIdentifier("");
    }
    play("a1", 2, {{0, 1, "S"}, {1, 2, "S"}});
    takeEvents();
    tag("a1", 1, 2, "M");  // its own late tag changes nothing
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(session_->currentAdvert(), a1);

    tag("a2", 1, 2, "M");
    // In the empty case this is an empty string, so the expected texts become " firstQuartile" or
    // "end " and the same list serves both rounds.
    const std::string ended = a1->identifier();
    EXPECT_EQ(takeEvents(),
              (Events{ended + " firstQuartile", ended + " midpoint", ended + " thirdQuartile",
                      ended + " complete", "end " + ended}));
    EXPECT_FALSE(session_->currentAdvert()) << "a2 starts only from its first tag";
    EXPECT_TRUE(session_->isInAnAdBreak());
  }
}

// A null record is dropped before it opens a break or arms a timer. A tag with an empty media id
// does open a break, but it must not match the advert whose id is empty too, so that advert keeps
// its start of 0.
TEST_F(LiveSessionTest, NullRecordsAndEmptyMediaIdsStartNothing) {
  const auto unnamed = addAdvert("");
  session_->handleTimedMetaData(nullptr);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(mainLoop().timerCount(), 0u);

  tag("", 1, 2, "S");
  EXPECT_EQ(takeEvents(), (Events{"break start"}));
  EXPECT_FALSE(session_->currentAdvert());
  EXPECT_EQ(unnamed->start(), 0);
}

TEST_F(LiveSessionTest, ATagBeforeThePlaybackStartMarksTheLiveStart) {
  // Without a live start there is no zero point for stream times. The first tag supplies it, so
  // the advert starts at 0 and counts as a pre-roll even though 100 s have gone by on the clock.
  session_->setLiveStart(std::nullopt);
  const auto a1 = addAdvert("a1");
  advance(100);
  const auto first = makeTag("a1", 1, 2, "S");
  session_->handleTimedMetaData(first);
  EXPECT_EQ(session_->liveStart(), first->timestamp());
  EXPECT_EQ(a1->start(), 0);
  EXPECT_EQ(session_->firstAdBreak()->positionInStream(), kAdBreakPositionPreRoll);
  advance(4);
  EXPECT_DOUBLE_EQ(session_->streamDuration(), 4);
}

TEST_F(LiveSessionTest, TagsWithoutATimestampGetTheirArrival) {
  advance(20);
  const auto a1 = addAdvert("a1");
  auto bare = std::make_shared<KRTimedMetadata>();
  bare->setMediaId("a1");
  bare->setSegmentNumber(1);
  bare->setSegmentCount(2);
  bare->setType("S");
  session_->handleTimedMetaData(bare);
  // The arrival time is written back into the record itself, and the advert's start of 20 is
  // derived from it.
  EXPECT_EQ(bare->timestamp(), platform::now());
  EXPECT_EQ(a1->start(), 20);
}

// The poll thread adds adverts while this thread sends their tags. Whichever side is first, an
// advert must start and end once: one missed in the first round plays in the second, and one
// already played must ignore its repeated tags.
TEST_F(LiveSessionTest, AdvertsThatAPollAddsWhileTagsArriveEachPlayOnce) {
  constexpr int kAdverts = 40;
  const auto id = [](int i) { return "a" + std::to_string(i); };
  std::thread poll([&] {
    for (int i = 0; i < kAdverts; ++i) addAdvert(id(i), 1);
  });
  // The first round races the poll; the second finds every advert the first one missed.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kAdverts; ++i) {
      tag(id(i), 1, 1, "S");
      tag(id(i), 1, 1, "E");
    }
    // Joining here makes the second round deterministic, as all 40 adverts are in place by then.
    // It also ends the thread before its object is destroyed, since destroying a joinable
    // std::thread terminates the program.
    if (round == 0) poll.join();
  }
  const Events events = takeEvents();
  for (int i = 0; i < kAdverts; ++i) {
    EXPECT_EQ(std::count(events.begin(), events.end(), "start " + id(i)), 1) << id(i);
    EXPECT_EQ(std::count(events.begin(), events.end(), "end " + id(i)), 1) << id(i);
  }
  EXPECT_TRUE(session_->firstAdBreak()->advertArray().empty());
}

// The second call is ignored altogether: it posts no events and does not move the advert, whose
// times stay 2 and 2 + 12 = 14.
TEST_F(LiveSessionTest, AnAdvertAlreadyPlayingIsNotStartedAgain) {
  const auto a1 = addAdvert("a1");
  session_->startAdvert(a1, 2);
  session_->startAdvert(a1, 5);
  EXPECT_EQ(takeEvents(), (Events{"break start", "start a1", "a1 impression", "a1 start"}));
  EXPECT_EQ(a1->start(), 2);
  EXPECT_EQ(a1->end(), 14);
}

TEST_F(LiveSessionTest, TheAdvertsElapsedTimeCountsFromLiveStartNotThePlayersClock) {
  // With no advert playing the answer is 0, whatever the argument. Later the same holds for the
  // argument 1000, which leaves the result of 4 unaffected.
  EXPECT_EQ(session_->advertElapsedTime(500), 0);
  advance(5);
  addAdvert("a1");
  tag("a1", 1, 2, "S");
  advance(4);
  EXPECT_DOUBLE_EQ(session_->advertElapsedTime(1000), 4);
  session_->paused();
  advance(3);
  // The resume shifts the advert's start from 5 to 8 for the 3 s pause. At 12 s on the clock the
  // elapsed time is therefore still 12 - 8 = 4.
  session_->resumed();
  EXPECT_DOUBLE_EQ(session_->advertElapsedTime(1000), 4);
}

// Beacons really go out, each once, with the session's User-Agent and the impression's macros.
class LiveSessionBeaconTest : public LiveSessionTest {
 protected:
  // The server must be listening before a test builds its beacon addresses. A fatal assertion in
  // SetUp makes GoogleTest skip the test body, so no test runs without the server.
  void SetUp() override {
    LiveSessionTest::SetUp();
    server_.handle("/", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    ASSERT_TRUE(server_.start());
  }
  // Transfers are drained while the server can still answer, and the base fixture is taken down
  // last.
  void TearDown() override {
    waitForTransfers();
    server_.stop();
    LiveSessionTest::TearDown();
  }
  void waitForTransfers() {
    runUntil([] { return platform::HTTPSession::transfersInFlight() == 0; });
  }
  testing::LocalServer server_;
};

TEST_F(LiveSessionBeaconTest, EachBeaconOfAnAdvertIsSentOnce) {
  auto advert = makeAdvert("a1", 12, server_.url("/b"));
  // Replaces the impression report with one that carries two macros in its query, so the request
  // received shows what they were expanded to.
  advert->impressionMarker()->setTrackingEvents({std::make_shared<KLReport>(
      server_.url("/b/a1/impression?p=[CONTENTPLAYHEAD]&d=[KL:ACTUAL_DURATION]"),
      KREImpressionEvent)});
  addAdvert(advert);
  // The repeated "S" tag at 6.2 follows the one at 6.1 that sends the midpoint, and must not send
  // it again.
  play("a1", 2,
       {{0, 1, "S"}, {3.1, 1, "M"}, {6.1, 2, "S"}, {6.2, 2, "S"}, {9.1, 2, "M"}, {11.9, 2, "E"}});
  advance(30);
  // Waiting for six requests alone would let a late duplicate slip by. The further wait for open
  // transfers gives a seventh time to arrive, and the exact list below would then fail.
  ASSERT_TRUE(runUntil([&] { return server_.requests().size() >= 6; }));
  waitForTransfers();

  const auto requests = server_.requests();
  std::vector<std::string> paths;
  for (const auto& r : requests) paths.push_back(r.path);
  // Transfers may finish in another order than they were started, so the paths are sorted before
  // the comparison.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/b/a1/complete", "/b/a1/firstQuartile", "/b/a1/impression",
                                      "/b/a1/midpoint", "/b/a1/start", "/b/a1/thirdQuartile"}));
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("User-Agent"), "Live-UA/1") << r.path;
    if (r.path == "/b/a1/impression") {
      // The expanded values are percent-encoded, each colon as %3A. The playhead is written
      // without milliseconds, while the 12 s duration has them: 00:00:12.000.
      EXPECT_EQ(r.query, "p=00%3A00%3A00&d=00%3A00%3A12.000");
    }
  }
}

}  // namespace
}  // namespace kalvora
