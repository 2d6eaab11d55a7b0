// The heartbeat under seeks, late ticks, odd timelines, unknown positions and observers that
// tear the session down.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "session/KLLivePauseSession.h"
#include "session/KLVLiveSession.h"
#include "session/non_linear_session_test_support.h"

namespace kalvora::testing {
namespace {

using Lines = std::vector<std::string>;

// An advert is ended by a tick shortly before its end time, here at 614.9 for 615. The playhead is
// then still inside its range, so the tick must remember that the advert is done instead of
// starting it anew.
TEST_F(NonLinearSessionTest, AnAdvertThatEndsDoesNotStartAgainInTheSameTick) {
  auto a2 = advert("a2", 615, 630);
  addBreak("mid", 600, 630, {advert("a1", 600, 615), a2});
  play(599.9, 614.9);
  EXPECT_EQ(lifecycle(), (Lines{"599.9 content pause 600", "599.9 break start mid",
                                "600.1 advert start a1", "614.9 advert end a1"}));
  EXPECT_FALSE(session_->isInAnAdvert());
  EXPECT_EQ(beaconsOf("a1"), allBeacons());

  // An advert switched off before it is reached never starts.
  a2->setAdvertActive(false);
  clearLines();
  play(615.1, 629.9);
  EXPECT_TRUE(lines_.empty());
  EXPECT_TRUE(beaconsOf("a2").empty());
}

// The playhead leaves the playing advert a1 (600-615, then a2 615-630 in the break 600-630)
// without a tick in its last 0.2 s.
TEST_F(NonLinearSessionTest, AnAdvertLeftWithoutItsEndWindowEndsAndFreesTheWay) {
  // Each case starts from a tick at 600.1 with a1 playing and then feeds the listed playheads
  // directly, with no ticks between them. A jump leaves the skipped quarters unreported, while the
  // tick at 615.1 still counts a1 as played through and sends all four.
  struct Case {
    const char* what;
    std::vector<double> beats;
    Lines lifecycle;
    std::vector<std::string> a1Beacons;  // after the start of a1
  };
  const Case cases[] = {
      {"seek ahead within the break", {620}, {"620 advert end a1", "620 advert start a2"}, {}},
      {"a tick just past the end",
       {615.1},
       {"615.1 advert end a1", "615.1 advert start a2"},
       sorted({"firstQuartile", "midpoint", "thirdQuartile", "complete"})},
      {"seek back before the break, then on to the next break",
       {500, 899.9, 900.1},
       {"500 advert end a1", "500 break end mid", "500 content resume 630",
        "899.9 content pause 900", "899.9 break start next", "900.1 advert start n1"},
       {}},
      {"seek past the break",
       {700},
       {"700 advert end a1", "700 break end mid", "700 content resume 630"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    useSession(std::make_shared<KLNonLinearSession>());
    addBreak("mid", 600, 630, {advert("a1", 600, 615), advert("a2", 615, 630)});
    addBreak("next", 900, 930, {advert("n1", 900, 930)});
    beat(600.1);
    // The impression and start beacons of the first tick must have arrived before the requests are
    // cleared. A late one would otherwise show up in the list meant for beacons after the start.
    waitForBeacons();
    clearLines();
    server_.clearRequests();

    for (double playhead : c.beats) beat(playhead);
    EXPECT_EQ(lifecycle(), c.lifecycle);
    EXPECT_EQ(beaconsOf("a1"), c.a1Beacons);
  }
}

// The quarters of this 40 s advert lie at 610, 620, 630 and 640. The tick at 629.9 sends the first
// two, and the one at 630.1 ends the advert with its break before a third goes out.
TEST_F(NonLinearSessionTest, AnAdvertLongerThanItsBreakEndsWithTheBreak) {
  addBreak("mid", 600, 630, {advert("long", 600, 640)});
  beat(600.1);
  waitForBeacons();
  server_.clearRequests();
  play(629.9, 630.1);
  EXPECT_EQ(lifecycle(),
            (Lines{"600.1 content pause 600", "600.1 break start mid", "600.1 advert start long",
                   "630.1 advert end long", "630.1 break end mid", "630.1 content resume 630"}));
  EXPECT_FALSE(session_->isInAnAdvert());
  EXPECT_EQ(beaconsOf("long"), sorted({"firstQuartile", "midpoint"}))
      << "the quarters up to 630 played; the rest did not";
}

// One break runs at a time. The second pre-roll may begin at 0 by its own times but waits until
// the first ends, and then starts in the same tick, at 10.1. Between touching breaks the content
// neither starts nor resumes: "content start 20" and "content resume 630" come once, after the
// last of each group.
TEST_F(NonLinearSessionTest, BreaksThatTouchOrOverlapFollowEachOther) {
  // Two pre-rolls at 0, the second overlapping the first, then two mid-rolls end to end.
  addBreak("z1", 0, 10, {advert("x1", 0, 10)});
  addBreak("z2", 0, 20, {advert("x2", 10, 20)});
  addBreak("m1", 600, 615, {advert("y1", 600, 615)});
  addBreak("m2", 615, 630, {advert("y2", 615, 630)});
  play(0.1, 640);
  EXPECT_EQ(
      lifecycle(),
      (Lines{"0.1 break start z1", "0.1 advert start x1", "9.9 advert end x1", "10.1 break end z1",
             "10.1 break start z2", "10.1 advert start x2", "19.9 advert end x2",
             "20.1 break end z2", "20.1 content start 20", "599.9 content pause 600",
             "599.9 break start m1", "600.1 advert start y1", "614.9 advert end y1",
             "615.1 break end m1", "615.1 break start m2", "615.1 advert start y2",
             "629.9 advert end y2", "630.1 break end m2", "630.1 content resume 630"}));
  for (const char* id : {"x1", "x2", "y1", "y2"}) EXPECT_EQ(beaconsOf(id), allBeacons()) << id;
}

// Unknown positions are tried outside a break and again with an advert playing. In the second
// state they must not look like a jump, which would end both, so the break and advert are still
// current and finish normally.
TEST_F(NonLinearSessionTest, APlayheadThatIsNotANumberIsIgnored) {
  addBreak("mid", 600, 630, {advert("a1", 600, 630)});
  for (double unknown : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
    beat(unknown);
  }
  EXPECT_TRUE(lines_.empty());
  beat(600.1);
  clearLines();
  for (double unknown : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
    beat(unknown);
  }
  EXPECT_TRUE(lines_.empty());
  EXPECT_NE(session_->currentAdBreak(), nullptr);
  EXPECT_NE(session_->currentAdvert(), nullptr);
  play(629.9, 630.1);
  EXPECT_EQ(lifecycle(),
            (Lines{"629.9 advert end a1", "630.1 break end mid", "630.1 content resume 630"}));
}

// Start-over and live-pause streams have no post-roll: their last break pauses the content and
// resumes it, even when it ends at the stream's duration.
TEST_F(NonLinearSessionTest, KindsWithoutAPostRollResumeAfterTheLastBreak) {
  const std::shared_ptr<KLNonLinearSession> kinds[] = {std::make_shared<KLVLiveSession>(),
                                                       std::make_shared<KLLivePauseSession>()};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind->playbackMode());
    useSession(kind);
    clearLines();
    addBreak("last", 3570, 3600, {advert("a1", 3570, 3600)});
    // The duration equals the end of the break, the arrangement in which a post-roll would be
    // likeliest to be assumed. These kinds must still pause at 3570 and resume at 3600.
    session_->setDuration(3600);
    EXPECT_FALSE(session_->inPostRoll(3580));
    play(3569.9, 3600.1);
    EXPECT_EQ(lifecycle(), (Lines{"3569.9 content pause 3570", "3569.9 break start last",
                                  "3570.1 advert start a1", "3599.9 advert end a1",
                                  "3600.1 break end last", "3600.1 content resume 3600"}));
  }
}

// A host observer may shut its manager down from any analytic callback, dropping the session
// and with it the breaks and adverts; the tick in progress must finish on what it holds.
TEST_F(NonLinearSessionTest, AnObserverThatDropsTheSessionMidTickDoesNotPullItAway) {
  // Names the notification at which the session is dropped, the ticks to send, and the lines
  // expected in spite of the drop. These include events later than the drop, such as the advert
  // start after the break start.
  struct Case {
    std::string_view event;
    std::vector<double> beats;
    Lines lifecycle;
  };
  const Case cases[] = {
      {KlAdvertBreakStartNotification,
       {600.1},
       {"600.1 content pause 600", "600.1 break start mid", "600.1 advert start a1"}},
      {KlAdvertStartNotification,
       {600.1},
       {"600.1 content pause 600", "600.1 break start mid", "600.1 advert start a1"}},
      {KlAdvertEndNotification,
       {600.1, 620},
       {"600.1 content pause 600", "600.1 break start mid", "600.1 advert start a1",
        "620 advert end a1", "620 break end mid", "620 content resume 615"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    useSession(std::make_shared<KLNonLinearSession>());
    clearLines();
    server_.clearRequests();
    addBreak("mid", 600, 615, {advert("a1", 600, 615)});
    std::weak_ptr<KLNonLinearSession> watch = session_;
    // The tick is sent through a raw pointer so that the test owns no reference of its own. Once
    // the observer resets the fixture's pointer, whatever keeps the session alive has to come from
    // the tick itself.
    KLNonLinearSession* raw = session_.get();

    int dropper = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        &dropper, std::string(c.event), nullptr,
        [this](const platform::Notification&) { session_.reset(); });
    for (double playhead : c.beats) {
      // The raw pointer is usable only while the session exists, so its lifetime is checked before
      // each tick.
      if (watch.expired()) break;
      beat(*raw, playhead);
    }
    // The observer must go before the next case installs a new session, or it would drop that one
    // as well. Its identity is the address of a local that ends with this loop pass.
    platform::NotificationCenter::defaultCenter().removeObserver(&dropper);

    // The session has to be gone after the tick, which shows that the tick's hold on it was
    // temporary.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(lifecycle(), c.lifecycle);
    // The tick went on after the drop: the impression and start of a1 were still sent.
    EXPECT_EQ(tracked("a1").front(), "impression");
    const auto sent = beaconsOf("a1");
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), "impression") != sent.end());
  }
}

// The observer adds 101 breaks while the tick is working through the list. That tick must carry on
// with the break it opened and start a1, and the break at 640 is picked up by later ticks, from
// 639.9 on.
TEST_F(NonLinearSessionTest, BreaksCommittedDuringATickAreSeenFromTheNextTick) {
  addBreak("mid", 600, 630, {advert("a1", 600, 630)});
  int appender = 0;
  platform::NotificationCenter::defaultCenter().addObserver(
      &appender, std::string(KlAdvertBreakStartNotification), nullptr,
      [this](const platform::Notification&) {
        addBreak("next", 640, 660, {advert("n1", 640, 660)});
        for (int i = 0; i < 100; ++i) {
          addBreak("late" + std::to_string(i), 1000 + i * 100, 1030 + i * 100, {});
        }
      });
  beat(600.1);
  // Removed before the next break starts at 639.9, which would otherwise add the same breaks
  // again.
  platform::NotificationCenter::defaultCenter().removeObserver(&appender);
  // One break from the set-up, one at 640 and a hundred from 1000 on make 102. The hundred lie
  // beyond the last tick at 640.1, so they add no lines.
  EXPECT_EQ(session_->adBreakCount(), 102u);
  play(629.9, 640.1);
  EXPECT_EQ(lifecycle(),
            (Lines{"600.1 content pause 600", "600.1 break start mid", "600.1 advert start a1",
                   "629.9 advert end a1", "630.1 break end mid", "630.1 content resume 630",
                   "639.9 content pause 640", "639.9 break start next", "640.1 advert start n1"}));
}

}  // namespace
}  // namespace kalvora::testing
