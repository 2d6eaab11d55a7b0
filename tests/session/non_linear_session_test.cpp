// The non-linear session's playhead heartbeat: break and advert lifecycles, content events,
// beacons, the VPAID end and the queries the manager asks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "model/KLInteractiveUnit.h"
#include "session/KLVLiveSession.h"
#include "session/non_linear_session_test_support.h"

namespace kalvora::testing {
namespace {

using Lines = std::vector<std::string>;

// The heartbeat's phase decides which tick sees an end or a start: ticks on odd tenths meet
// each advert's last 0.2 s and the mid-roll's look-ahead; ticks on even tenths land exactly on
// the ends and starts.
TEST_F(NonLinearSessionTest, PreMidAndPostRollOverAWholeStream) {
  struct Case {
    double phase;
    Lines lifecycle;
  };
  // With phase 0.1 the tick at 14.9 is within 0.2 s of a1's end at 15, so a1 ends there and a2 has
  // to wait for the tick at 15.1. With phase 0 the tick at 15 does both, the end first. The number
  // after a content event is the position it reports, not the tick: the pause seen at 599.9
  // reports 600.
  const Case cases[] = {
      {0.1, {"0.1 break start pre",     "0.1 advert start a1",     "14.9 advert end a1",
             "15.1 advert start a2",    "29.9 advert end a2",      "30.1 break end pre",
             "30.1 content start 30",   "599.9 content pause 600", "599.9 break start mid",
             "600.1 advert start a3",   "614.9 advert end a3",     "615.1 advert start a4",
             "629.9 advert end a4",     "630.1 break end mid",     "630.1 content resume 630",
             "3569.9 content end 3570", "3569.9 break start post", "3570.1 advert start a5",
             "3599.9 advert end a5",    "3600.1 break end post"}},
      {0, {"0 break start pre",     "0 advert start a1",     "15 advert end a1",
           "15 advert start a2",    "30 advert end a2",      "30 break end pre",
           "30 content start 30",   "600 content pause 600", "600 break start mid",
           "600 advert start a3",   "615 advert end a3",     "615 advert start a4",
           "630 advert end a4",     "630 break end mid",     "630 content resume 630",
           "3570 content end 3570", "3570 break start post", "3570 advert start a5",
           "3600 advert end a5",    "3600 break end post"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    // Each phase needs a fresh session, since breaks stay spent once played, and an empty request
    // list, since the server outlives the loop and beacons() reads whatever it has received.
    useSession(std::make_shared<KLNonLinearSession>());
    clearLines();
    server_.clearRequests();
    addBreak("pre", 0, 30, {advert("a1", 0, 15), advert("a2", 15, 30)});
    addBreak("mid", 600, 630, {advert("a3", 600, 615), advert("a4", 615, 630)});
    addBreak("post", 3570, 3600, {advert("a5", 3570, 3600)});
    session_->setDuration(3600);

    play(c.phase, 3600 + c.phase);
    EXPECT_EQ(lifecycle(), c.lifecycle);
    EXPECT_EQ(tracked("a3"), (Lines{"impression", "start", "firstQuartile", "midpoint",
                                    "thirdQuartile", "complete"}));
    const auto sent = beacons();
    ASSERT_EQ(sent.size(), 5u);
    for (const auto& [id, events] : sent) EXPECT_EQ(sorted(events), allBeacons()) << id;

    // Played breaks are skipped: a seek back into any of them, and playing through, do nothing.
    clearLines();
    server_.clearRequests();
    play(10, 40);
    play(605, 640);
    EXPECT_TRUE(lines_.empty());
    EXPECT_TRUE(beacons().empty());
    // 600 is the very start of the mid-roll, so the answer is false only because that break is
    // spent.
    EXPECT_FALSE(session_->playheadIsCloseToActiveAdBreak(600));
  }
}

TEST_F(NonLinearSessionTest, QuartilesFireAsThePlayheadPassesThem) {
  // The advert lasts 20 s, so its markers stand at 600, 605, 610, 615 and 620.
  addBreak("mid", 600, 620, {advert("a1", 600, 620)});
  play(599.8, 600.2);
  EXPECT_EQ(tracked("a1"), (Lines{"impression", "start"}));
  beat(604.9);
  EXPECT_EQ(tracked("a1"), (Lines{"impression", "start"})) << "the quarter is at 605.0";
  beat(605);
  beat(605.2);
  EXPECT_EQ(tracked("a1"), (Lines{"impression", "start", "firstQuartile"}));
}

TEST_F(NonLinearSessionTest, StartInsideABreakInterruptsNoContent) {
  addBreak("mid", 600, 630, {advert("a1", 600, 615), advert("a2", 615, 630)});
  // Playback joins 12.1 s into a1 with no content played before it. There is no pause line,
  // therefore, and the content after the break is reported as a start and not as a resume.
  session_->setStart(612.1);
  play(612.1, 631);
  EXPECT_EQ(lifecycle(),
            (Lines{"612.1 break start mid", "612.1 advert start a1", "614.9 advert end a1",
                   "615.1 advert start a2", "629.9 advert end a2", "630.1 break end mid",
                   "630.1 content start 630"}));
}

TEST_F(NonLinearSessionTest, ImpressionsGoOutTogetherAtTheAdvertStart) {
  auto ad = advert("a1", 600, 615, 2);
  // advert() has already grouped its own two impressions, so this third report goes straight to
  // the marker that holds the group.
  ad->impressionMarker()->addTrackingEvent(report(
      "a1", "macros&p=[CONTENTPLAYHEAD]&d=[KL:ACTUAL_DURATION]&u=[ASSETURI]", KREImpressionEvent));
  addBreak("mid", 600, 630, {ad});
  beat(600);
  EXPECT_EQ(tracked("a1"), (Lines{"impression", "impression", "impression", "start"}));
  EXPECT_FALSE(ad->impressionMarker()->isActive());
  // beaconsOf() returns the whole text after "&ev=", filled macros included. The duration is that
  // of the break, 630 - 600 = 30 s, not the advert's 15 s, and the playhead is zero although the
  // beat is at 600.
  EXPECT_EQ(beaconsOf("a1"), sorted({"impression", "impression1", "start",
                                     "macros&p=00%3A00%3A00&d=00%3A00%3A30.000"
                                     "&u=http%3A%2F%2Fcdn.test%2Fa1.mp4"}));
  const auto requests = server_.requestsFor("/b");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("User-Agent"), "NonLinear-UA/1");
}

TEST_F(NonLinearSessionTest, InteractiveAdvertsAreSwitchedOffNearTheirEnd) {
  auto vpaid = advert("v", 30, 45);
  vpaid->linearCreative()->setInteractiveUnit(
      std::make_shared<KLInteractiveUnit>("application/javascript", "VPAID"));
  // It lasts only 0.1 s so that 45.15 below lies just past its end as well as v's; the interactive
  // unit is then what tells the two apart.
  auto plain = advert("p", 45, 45.1);
  auto adBreak = addBreak("b", 30, 60, {vpaid, plain, advert("later", 45.1, 60)});
  beat(30);
  ASSERT_EQ(session_->currentAdvert(), vpaid);

  session_->endVpaid(44.7);
  EXPECT_TRUE(vpaid->isActive());
  session_->endVpaid(45.15);
  EXPECT_FALSE(vpaid->isActive());
  EXPECT_TRUE(plain->isActive()) << "only adverts with an interactive unit";

  // Switched on again so that the beat itself has to switch it off: 44.85 is 0.15 s before the
  // end, while 44.7 above was too early. The break goes on without a current advert, as two more
  // are left to play.
  vpaid->setIsActive(true);
  beat(44.85);
  EXPECT_FALSE(vpaid->isActive());
  EXPECT_EQ(lifecycle().back(), "44.85 advert end v");
  EXPECT_EQ(session_->currentAdvert(), nullptr);
  EXPECT_TRUE(adBreak->isActive());
}

TEST_F(NonLinearSessionTest, StartingAnAdvertWhileAnotherPlaysDoesNothing) {
  auto first = advert("a1", 600, 615), second = advert("a2", 615, 630);
  addBreak("mid", 600, 630, {first, second});
  beat(600);
  clearLines();
  // The refused start must also leave the second advert's impression marker active, or its
  // impressions would be missing when its turn comes.
  session_->startAdvert(second);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(session_->currentAdvert(), first);
  EXPECT_TRUE(second->impressionMarker()->isActive());

  // Ending and breaks only concern the advert and break in progress.
  session_->endAdvert(second);
  session_->endAdBreak(std::make_shared<KLAdBreak>());
  session_->startAdBreak(std::make_shared<KLAdBreak>());
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(session_->currentAdvert(), first);
}

TEST_F(NonLinearSessionTest, CloseToAnActiveBreakWithinTheTargetDurationOrInsideIt) {
  auto ad = advert("a1", 600, 1200);
  addBreak("long", 600, 1200, {ad});
  // A break without adverts has nothing active in it, like one already played: 1999 is one second
  // before it and still not close.
  addBreak("played", 2000, 2030, {});
  struct Case {
    std::int64_t targetDuration;
    double playhead;
    bool close;
  };
  // With a target of 11, the playhead at 590 is 10 s away and close, while 589 is exactly 11 s
  // away and not. Inside the break the distance from its start no longer matters, as at 900, but
  // the end at 1200 is outside. A target of zero still leaves a window: 10.5 s counts and 11.5 s
  // does not.
  const Case cases[] = {
      {11, 590, true},    {11, 589, false},  {11, 611, true},   {11, 900, true},
      {11, 1199.9, true}, {11, 1200, false}, {11, 1999, false}, {11, std::nan(""), false},
      {30, 575, true},    {0, 589.5, true},  {0, 588.5, false}, {11, -INFINITY, false},
  };
  for (const auto& c : cases) {
    properties_->setTargetDuration(c.targetDuration);
    EXPECT_EQ(session_->playheadIsCloseToActiveAdBreak(c.playhead), c.close)
        << c.targetDuration << " " << c.playhead;
  }
  ad->setIsActive(false);
  EXPECT_FALSE(session_->playheadIsCloseToActiveAdBreak(600));
}

TEST_F(NonLinearSessionTest, CurrentBreakAndRollQueries) {
  auto pre = addBreak("pre", 0, 30, {advert("a1", 0, 30)});
  auto mid = addBreak("mid", 600, 630, {advert("a2", 600, 630)});
  auto post = addBreak("post", 3570, 3600, {advert("a3", 3570, 3600)});
  session_->setDuration(3600);
  struct Case {
    double playhead;
    std::shared_ptr<KLAdBreak> current;
    bool inPreroll, inPostRoll;
  };
  // A break becomes current just under 0.2 s early, at 599.81 but not at 599.8, and is no longer
  // current at its end. The roll queries do not look ahead: at 3569.9 the post-roll is current,
  // yet the playhead is not in it. The ends differ too: 3600 still counts as post-roll, while 30
  // is out of the pre-roll.
  const Case cases[] = {
      {0, pre, true, false},
      {29.99, pre, true, false},
      {30, nullptr, false, false},
      {599.8, nullptr, false, false},
      {599.81, mid, false, false},
      {629.99, mid, false, false},
      {3569.9, post, false, false},
      {3570, post, false, true},
      {3600, nullptr, false, true},
      {3600.1, nullptr, false, false},
      {std::nan(""), nullptr, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_->currentAdBreak(c.playhead), c.current) << c.playhead;
    EXPECT_EQ(session_->inPreroll(c.playhead), c.inPreroll) << c.playhead;
    EXPECT_EQ(session_->inPostRoll(c.playhead), c.inPostRoll) << c.playhead;
  }

  // A start-over stream has no post-roll, whatever its last break.
  auto startOver = std::make_shared<KLVLiveSession>();
  startOver->setAdBreakArray(session_->adBreakArray());
  startOver->setDuration(3600);
  // This shows that the session does see the break at the end of the stream, so the false at 3580,
  // inside that break, is inPostRoll()'s own answer.
  EXPECT_TRUE(startOver->hasPostRoll(3600));
  EXPECT_FALSE(startOver->inPostRoll(3580));
  EXPECT_TRUE(startOver->inPreroll(10));
  EXPECT_EQ(startOver->playbackMode(), kPlaybackModeVLive);
}

}  // namespace
}  // namespace kalvora::testing
