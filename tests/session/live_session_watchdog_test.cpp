// The live session's watchdog: adverts and breaks end when their tags stop, also around pauses,
// stalls and cleanup.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session/LiveSessionTestFixture.h"

namespace kalvora {
namespace {

// The last tag decides both the waiting time and the ending. After "S" or "M" the wait is 5.5 s,
// after "E" of an earlier segment 2.6 s. The remaining reports fire just in the case where a tag
// of segment 3 of 3 was seen.
TEST_F(LiveSessionTest, TheWatchdogEndsAnAdvertWhoseTagsStop) {
  const struct {
    const char* name;
    std::vector<Step> tags;
    double after;   // seconds from the last tag to the advert's end
    bool complete;  // whether its remaining reports fire
  } cases[] = {
      {"after M", {{0, 1, "S"}, {1, 1, "M"}}, 5.5, false},
      {"after S of a later segment", {{0, 1, "S"}, {1, 1, "E"}, {2, 2, "S"}}, 5.5, false},
      {"after E of an earlier segment", {{0, 1, "S"}, {1, 1, "M"}, {2, 1, "E"}}, 2.6, false},
      {"after a tag of the last segment", {{0, 1, "S"}, {1, 3, "M"}}, 5.5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newSession();
    addAdvert("a1");
    addAdvert("a2");
    play("a1", 3, c.tags);
    takeEvents();
    // The two steps bracket the timeout: nothing at 0.05 s before it, the end by 0.05 s after it.
    // That overshoot counts towards the break's wait, so the checks further down fall at 2.55 and
    // 2.65 s around the 2.6 s limit.
    advance(c.after - 0.05);
    EXPECT_TRUE(takeEvents().empty());
    advance(0.1);
    const Events reports = {"a1 firstQuartile", "a1 midpoint", "a1 thirdQuartile", "a1 complete"};
    Events expected = c.complete ? reports : Events{};
    expected.push_back("end a1");
    EXPECT_EQ(takeEvents(), expected);
    // Another advert is left: the break closes 2.6 s later unless a tag comes.
    advance(2.5);
    EXPECT_TRUE(takeEvents().empty());
    advance(0.1);
    EXPECT_EQ(takeEvents(), (Events{"break end"}));
  }
}

// No advert is left to wait for, so the break skips its own 2.6 s delay and no timer stays armed.
TEST_F(LiveSessionTest, AWatchdogThatEndsTheLastAdvertEndsTheBreakAtOnce) {
  addAdvert("a1");
  play("a1", 2, {{0, 1, "S"}, {1, 1, "M"}});
  takeEvents();
  advance(5.5);
  EXPECT_EQ(takeEvents(), (Events{"end a1", "break end"}));
  EXPECT_EQ(mainLoop().timerCount(), 0u);
}

TEST_F(LiveSessionTest, PausesAndStallsShiftTheAdvertByTheirLength) {
  using Hook = void (KLLiveSession::*)();
  // Pausing and stalling go through the same steps and must give the same results, so the pair of
  // hooks is the only thing that varies.
  const struct {
    const char* name;
    Hook stop, goOn;
  } cases[] = {{"pause", &KLLiveSession::paused, &KLLiveSession::resumed},
               {"stall", &KLLiveSession::stalled, &KLLiveSession::continued}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newSession();
    advance(20);
    const auto a1 = addAdvert("a1");
    play("a1", 2, {{0, 1, "S"}, {3.5, 1, "M"}});
    EXPECT_EQ(takeEvents(),
              (Events{"break start", "start a1", "a1 impression", "a1 start", "a1 firstQuartile"}));
    ((*session_).*c.stop)();
    advance(20);
    EXPECT_TRUE(takeEvents().empty()) << "no watchdog while the player stands still";
    ((*session_).*c.goOn)();
    // The advert began at 20 and stood still for 20 s, so its start and end both move by 20.
    // Without the shift the next tag would find it 26 s old and past all its quarters.
    EXPECT_EQ(a1->start(), 40);
    EXPECT_EQ(a1->end(), 52);
    EXPECT_FALSE(session_->pausedAt());

    // 3.5 s played before and 2.5 s after: the midpoint (6 s) is due, the third quartile not.
    advance(2.5);
    // At 46 s the shifted advert is exactly 6 s old, and a marker falls due at its own start, so
    // the midpoint fires. The tag closes segment 1 of 2, which sets the 2.6 s timeout and leaves
    // the later quarters unreported.
    tag("a1", 1, 2, "E");
    EXPECT_EQ(takeEvents(), (Events{"a1 midpoint"}));
    advance(2.6);
    EXPECT_EQ(takeEvents(), (Events{"end a1", "break end"}));
  }
}

// The 30 s pause is far longer than the 5.5 s timeout and must not use it up. Counting begins at
// the resume: nothing at 5.4 s, the end by 5.6 s.
TEST_F(LiveSessionTest, AWatchdogIsReArmedWhenPlaybackGoesOnAfterAPause) {
  addAdvert("a1");
  play("a1", 2, {{0, 1, "S"}});
  takeEvents();
  session_->paused();
  advance(30);
  session_->resumed();
  advance(5.4);
  EXPECT_TRUE(takeEvents().empty());
  advance(0.2);
  EXPECT_EQ(takeEvents(), (Events{"end a1", "break end"}));
}

TEST_F(LiveSessionTest, ABreakWithoutAnAdvertClosesAfterAPauseOrAStall) {
  using Hook = void (KLLiveSession::*)();
  const struct {
    const char* name;
    Hook stop, goOn;
  } cases[] = {{"pause", &KLLiveSession::paused, &KLLiveSession::resumed},
               {"stall", &KLLiveSession::stalled, &KLLiveSession::continued}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newSession();
    addAdvert("a1");
    addAdvert("a2");
    // The single-segment advert ends at its "E" tag, and the unplayed second one keeps the break
    // open with no advert current.
    play("a1", 1, {{0, 1, "S"}, {1, 1, "E"}});
    EXPECT_TRUE(session_->isInAnAdBreak());
    EXPECT_FALSE(session_->currentAdvert());
    takeEvents();
    ((*session_).*c.stop)();
    // No pause moment is recorded here, as there is no playing advert to shift afterwards. The
    // break's timer must still stop, and after the resume it runs for 2.6 s again.
    EXPECT_FALSE(session_->pausedAt());
    advance(10);
    EXPECT_TRUE(takeEvents().empty());
    ((*session_).*c.goOn)();
    advance(2.5);
    EXPECT_TRUE(takeEvents().empty());
    advance(0.1);
    EXPECT_EQ(takeEvents(), (Events{"break end"}));
  }
}

TEST_F(LiveSessionTest, APauseBeforeTheVASTComesKeepsTheBreakOpenForTheTagsAsUsual) {
  using Hook = void (KLLiveSession::*)();
  const struct {
    const char* name;
    Hook stop, goOn;
  } cases[] = {{"pause", &KLLiveSession::paused, &KLLiveSession::resumed},
               {"stall", &KLLiveSession::stalled, &KLLiveSession::continued}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first tag waits for its advert's VAST; tags come back within half a target duration.
    newSession();
    advance(20);
    tag("a1", 1, 2, "S");
    takeEvents();
    ((*session_).*c.stop)();
    advance(10);
    ((*session_).*c.goOn)();
    // Four seconds lies between the 2.6 s break-end wait and the 5.5 s tag timeout. The break
    // survives it only if the resume arms the longer one, which leaves the held first tag
    // available for the replay.
    advance(4);
    tag("a1", 1, 2, "M");
    EXPECT_TRUE(takeEvents().empty());
    addAdvert("a1");
    session_->replayPendingTimedMeta();
    EXPECT_EQ(takeEvents(), (Events{"start a1", "a1 impression", "a1 start"}));

    // Tags that never come back still close the break, as they do without a pause.
    newSession();
    tag("a1", 1, 2, "S");
    takeEvents();
    ((*session_).*c.stop)();
    ((*session_).*c.goOn)();
    // With no advert and no further tags the two waits follow each other, 5.5 + 2.6 = 8.1 s, so
    // the break is open at 8 and closed by 8.2. The held tag is dropped with it.
    advance(8);
    EXPECT_TRUE(takeEvents().empty());
    advance(0.2);
    EXPECT_EQ(takeEvents(), (Events{"break end"}));
    EXPECT_FALSE(session_->pendingTimedMeta());
  }
}

// The pause moment belongs to the advert that was playing. When that advert ends during the pause,
// the resume has nothing to shift but must still clear the moment, or the next pause would be
// measured from the old one.
TEST_F(LiveSessionTest, AResumeAfterThePausedAdvertEndedForgetsThePause) {
  addAdvert("a1");
  const auto a2 = addAdvert("a2");
  play("a1", 2, {{0, 1, "S"}});
  session_->paused();
  EXPECT_TRUE(session_->pausedAt());
  advance(2);
  tag("a2", 1, 2, "M");  // metadata still coming in ends a1 during the pause
  EXPECT_FALSE(session_->currentAdvert());
  advance(2);
  session_->resumed();
  EXPECT_FALSE(session_->pausedAt());

  // The next pause is measured from its own moment.
  tag("a2", 1, 2, "S");
  EXPECT_EQ(session_->currentAdvert(), a2);
  const double start = a2->start();
  advance(1);
  session_->paused();
  advance(10);
  session_->resumed();
  // Just the second pause of 10 s counts, and neither the earlier pause nor the time between them
  // is added.
  EXPECT_DOUBLE_EQ(a2->start(), start + 10);
}

TEST_F(LiveSessionTest, AnAdvertStartedUnderAnotherAdvertIsNotCutByABreakEndWatchdog) {
  const auto a2 = addAdvert("a2");
  addAdvert("a1");
  addAdvert("a3");
  play("a1", 2, {{0, 1, "S"}, {1, 1, "M"}, {2, 2, "S"}});  // its last tags are lost
  // This first tag ends a1 and starts a2 in one step, 1 s after a1's last tag. A break-end timer
  // left over from a1 would fire within the 3 s that follow. The advert a3 never plays, which is
  // why the break outlives a2.
  play("a2", 2, {{1, 1, "S"}});
  takeEvents();
  advance(3);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(session_->currentAdvert(), a2);
  EXPECT_TRUE(session_->isInAnAdBreak());
  advance(2.6);
  EXPECT_EQ(takeEvents(), (Events{"end a2"}));
}

TEST_F(LiveSessionTest, AdvertsAndBreaksEndWhenTheirTagsStop) {
  // An advert whose first tag is the last one received.
  addAdvert("a1");
  tag("a1", 1, 2, "S");
  takeEvents();
  advance(5.5);
  EXPECT_EQ(takeEvents(), (Events{"end a1", "break end"}));

  // An advert started by the replay of its held-back tag, with no tag after it.
  newSession();
  tag("a1", 1, 2, "S");
  advance(4);
  addAdvert("a1");
  session_->replayPendingTimedMeta();
  takeEvents();
  // The timeout counts from the replay and not from the tag's own time 4 s earlier. Measured from
  // the tag, the advert would already be over at 5.4 s.
  advance(5.4);
  EXPECT_TRUE(takeEvents().empty());
  advance(0.2);
  EXPECT_EQ(takeEvents(), (Events{"end a1", "break end"}));

  // A break opened by tags of an advert whose VAST never comes.
  newSession();
  play("x", 2, {{0, 1, "S"}, {3, 1, "M"}});
  EXPECT_EQ(takeEvents(), (Events{"break start"}));
  // The last tag is followed by the 5.5 s timeout and then the 2.6 s break-end wait. At 8.0 s the
  // break is still open, and the next 0.1 s completes the 8.1.
  advance(5.5 + 2.5);
  EXPECT_TRUE(takeEvents().empty());
  advance(0.1);
  EXPECT_EQ(takeEvents(), (Events{"break end"}));
  EXPECT_FALSE(session_->pendingTimedMeta());
  EXPECT_EQ(mainLoop().timerCount(), 0u);
}

TEST_F(LiveSessionTest, AfterCleanupNothingFires) {
  addAdvert("a1");
  addAdvert("a2");
  play("a1", 2, {{0, 1, "S"}});
  takeEvents();
  session_->cleanup();
  EXPECT_TRUE(session_->firstAdBreak()->advertArray().empty());
  EXPECT_FALSE(session_->currentAdvert());
  EXPECT_EQ(mainLoop().timerCount(), 0u);

  // All entry points used here must stay inert after cleanup: none arms a timer, and the tag does
  // not even open a break, as the empty event list at the end confirms.
  tag("a2", 1, 2, "S");
  session_->replayPendingTimedMeta();
  session_->paused();
  session_->resumed();
  session_->stalled();
  session_->continued();
  EXPECT_EQ(mainLoop().timerCount(), 0u);
  advance(60);
  EXPECT_TRUE(takeEvents().empty());
}

TEST_F(LiveSessionTest, TimeoutsFollowTheTargetDuration) {
  // Half the target duration is the wait after an "M" tag, and a missing record is treated alike.
  // A target of 0 gives 5.5, the same as a target of 11. The wait after "E" is 2.6 for all three.
  const struct {
    std::int64_t targetDuration;
    double afterM, afterE;
  } cases[] = {{11, 5.5, 2.6}, {6, 3, 2.6}, {0, 5.5, 2.6}};
  for (const auto& c : cases) {
    session_->properties()->setTargetDuration(c.targetDuration);
    EXPECT_DOUBLE_EQ(session_->metadataTimeout(makeTag("a", 1, 2, "M")), c.afterM);
    EXPECT_DOUBLE_EQ(session_->metadataTimeout(nullptr), c.afterM);
    EXPECT_DOUBLE_EQ(session_->metadataTimeout(makeTag("a", 1, 2, "E")), c.afterE);
  }
}

// An armed timer may hold no owning reference to the session, so dropping the fixture's pointer
// destroys it at once. The time that then passes goes well beyond the timeout and must post
// nothing.
TEST_F(LiveSessionTest, AWatchdogDoesNotKeepItsSessionAlive) {
  addAdvert("a1");
  tag("a1", 1, 2, "S");
  std::weak_ptr<KLLiveSession> weak = session_;
  session_.reset();
  EXPECT_TRUE(weak.expired());
  takeEvents();
  advance(30);
  EXPECT_TRUE(takeEvents().empty());
}


// Ending an advert keeps its watchdog timer for the break's end, but the timer must do nothing
// until it is armed for that: here an observer of the end runs the loop past the advert's
// timeout before the session has armed it again.
TEST_F(LiveSessionTest, AWatchdogThatComesDueWhileAnAdvertEndsDoesNothing) {
  addAdvert("a1");
  addAdvert("a2");
  const int observer = 0;
  bool ran = false;
  auto& centre = platform::NotificationCenter::defaultCenter();
  centre.addObserver(&observer, std::string(KlAdvertEndNotification),
                     &KLReportsManager::sharedReportsManager(),
                     [&](const platform::Notification&) {
                       if (std::exchange(ran, true)) return;
                       advance(60);
                     });
  play("a1", 1, {{0, 1, "S"}, {1, 1, "M"}, {2, 1, "E"}});
  centre.removeObserver(&observer);
  ASSERT_TRUE(ran);
  const Events events = takeEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "end a1"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "break end"), 0);
  // Armed for the break's end once the advert had ended.
  advance(2.5);
  EXPECT_TRUE(takeEvents().empty());
  advance(0.1);
  EXPECT_EQ(takeEvents(), (Events{"break end"}));
}

}  // namespace
}  // namespace kalvora
