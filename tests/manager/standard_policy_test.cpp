// The ready-made policy handler: where seeks land and when their target is let go, skip
// offsets and click-throughs, with the bookmarks and replays that hand-written handlers get
// wrong. The breaks are a real non-linear session's, so that "played" is the session's own.
#include "kalvora/KRStandardPolicyHandler.h"
#include "session/non_linear_session_test_support.h"

namespace kalvora::testing {
namespace {

constexpr double kNone = -99;  // no pending target

class StandardPolicyTest : public NonLinearSessionTest {
 protected:
  void SetUp() override {
    NonLinearSessionTest::SetUp();
    auto skippable = advert("pre1", 0, 15);
    skippable->linearCreative()->setSkipOffset("00:00:05");
    pre_ = addBreak("pre", 0, 30, {skippable, advert("pre2", 15, 30)});
    mid_ = addBreak("mid", 600, 630, {advert("mid1", 600, 630)});
    late_ = addBreak("late", 1200, 1230, {advert("late1", 1200, 1230)});
    addBreak("empty", 1800, 1800, {});
    session_->setDuration(3600);
  }

  KPPolicyHandling::Timeline timeline() const {
    const auto breaks = session_->adBreaks();
    return std::vector<std::shared_ptr<KRAdBreak>>(breaks->begin(), breaks->end());
  }
  // A seek as a host makes it: asks canSeek at the playhead, then where to go.
  double seek(double from, double to) {
    handler_.canSeek(from, timeline());
    return handler_.willSeekTo(to, timeline());
  }
  double pending() const { return handler_.pendingSeekTarget().value_or(kNone); }
  double take(double playhead) { return handler_.takePendingSeekTarget(playhead).value_or(kNone); }

  KRStandardPolicyHandler handler_;
  std::shared_ptr<KLAdBreak> pre_;
  std::shared_ptr<KLAdBreak> mid_;
  std::shared_ptr<KLAdBreak> late_;
};

TEST_F(StandardPolicyTest, ASeekLandsAtTheLastBreakItWouldPassThatHasNotPlayed) {
  struct Case {
    const char* what;
    double from, to, lands, pending;
  };
  const Case cases[] = {
      {"over one break", 100, 700, 600, 700},
      {"over two: the later one", 100, 1500, 1200, 1500},
      {"into a break: its start, nothing left", 100, 610, 600, kNone},
      {"to a break's start", 100, 600, 600, kNone},
      {"short of a break", 100, 500, 500, kNone},
      {"back over a break", 1500, 700, 700, kNone},
      {"back into a break", 1500, 1210, 1200, kNone},
      {"an empty break holds nothing", 1700, 1900, 1900, kNone},
      {"within the break being played (a skip)", 0, 15, 15, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    handler_ = KRStandardPolicyHandler();
    EXPECT_EQ(seek(c.from, c.to), c.lands);
    EXPECT_EQ(pending(), c.pending);
  }
  handler_ = KRStandardPolicyHandler();
  handler_.setEnforcesAdBreaksOnSeek(false);
  EXPECT_EQ(seek(100, 700), 700) << "rule off";
  EXPECT_TRUE(handler_.canSeek(5, timeline()));
}

TEST_F(StandardPolicyTest, TheTargetIsLetGoOnceItsBreakHasPlayedAndTheSeekThereIsNotHeldAgain) {
  ASSERT_EQ(seek(100, 1500), 1200);
  EXPECT_EQ(take(1100), kNone) << "before the break";
  EXPECT_EQ(take(1215), kNone) << "inside it";
  // The host's own timer may get there a tick before the session ends the break.
  play(1200, 1229.8);
  ASSERT_TRUE(late_->isAdBreakActive());
  EXPECT_EQ(take(1229.8), 1500);
  EXPECT_EQ(pending(), kNone);
  EXPECT_EQ(take(1230), kNone) << "given once";
  EXPECT_EQ(handler_.willSeekTo(1500, timeline()), 1500) << "not sent back to the break";
  // The break that was passed on the way (mid) still has to play; the one played does not.
  EXPECT_EQ(seek(1600, 1700), 1700);
  EXPECT_EQ(seek(1700, 1210), 1230) << "into a break that has played: its end";
  EXPECT_EQ(seek(1230, 100), 100);
  EXPECT_EQ(seek(100, 1300), 600);
}

TEST_F(StandardPolicyTest, AnotherSeekDropsTheTargetButSkippingInsideItsBreakKeepsIt) {
  ASSERT_EQ(seek(100, 700), 600);
  EXPECT_EQ(seek(600, 620), 620) << "a seek inside the break";
  EXPECT_EQ(pending(), 700);
  EXPECT_EQ(seek(620, 300), 300) << "the viewer went elsewhere";
  EXPECT_EQ(pending(), kNone);
  EXPECT_EQ(take(630), kNone);
}

TEST_F(StandardPolicyTest, ABreakThatHasPlayedIsPassedOverUnlessReplaysAreAllowedAndNeverResent) {
  play(599.9, 630.1);
  ASSERT_FALSE(mid_->isAdBreakActive());
  ASSERT_EQ(beaconsOf("mid1"), allBeacons());
  EXPECT_EQ(seek(100, 700), 700);
  EXPECT_EQ(seek(100, 610), 630) << "into it: its end";
  EXPECT_EQ(handler_.canSkip(610, timeline(), 3600), 0) << "may be skipped at once";
  EXPECT_TRUE(handler_.canSeek(610, timeline()));

  handler_.setAllowsReplays(true);
  EXPECT_EQ(seek(100, 700), 600);
  EXPECT_EQ(pending(), 700);
  clearLines();
  play(600, 630.2);
  EXPECT_EQ(take(630.2), 700);
  EXPECT_EQ(handler_.willSeekTo(700, timeline()), 700) << "a replay does not loop";
  // The replay plays without beacons or events; the beacons went out once.
  EXPECT_EQ(lifecycle(), std::vector<std::string>{});
  EXPECT_EQ(beaconsOf("mid1"), allBeacons());
  // Replays are asked for again on every seek over the break.
  EXPECT_EQ(seek(800, 100), 100);
  EXPECT_EQ(seek(100, 700), 600);
}

TEST_F(StandardPolicyTest, ABookmarkCountsTheBreaksBeforeItAsPlayedAndTheirBeaconsAreNotSent) {
  handler_.setStartPosition(1000);
  EXPECT_TRUE(handler_.canSeek(1000, timeline()));
  EXPECT_FALSE(pre_->isAdBreakActive());
  EXPECT_FALSE(mid_->isAdBreakActive());
  EXPECT_TRUE(late_->isAdBreakActive());
  EXPECT_EQ(handler_.willSeekTo(1500, timeline()), 1200) << "from the bookmark";
  EXPECT_EQ(seek(1100, 100), 100);
  EXPECT_EQ(seek(100, 700), 700) << "a break before the bookmark is not forced";
  // Going back and playing through such a break sends nothing.
  play(590, 640);
  EXPECT_EQ(lifecycle(), std::vector<std::string>{});
  EXPECT_TRUE(beaconsOf("mid1").empty());

  handler_.setAllowsReplays(true);
  EXPECT_EQ(seek(100, 700), 600) << "a replay, still without beacons";
  EXPECT_TRUE(beaconsOf("mid1").empty());

  // A bookmark inside a break leaves that break to play.
  KRStandardPolicyHandler inside;
  inside.setStartPosition(1210);
  EXPECT_EQ(inside.willSeekTo(1210, timeline()), 1210);
  EXPECT_TRUE(late_->isAdBreakActive());
  EXPECT_FALSE(inside.hasPlayed(*late_));
}

TEST_F(StandardPolicyTest, SkipsWaitForTheOffsetAndClickThroughsNeedAnAdvert) {
  struct Case {
    const char* what;
    double playhead, skip;
    bool seek, click;
  };
  const Case cases[] = {
      {"before the offset", 2, 3, false, true},
      {"at the offset", 5, 0, false, true},
      {"after the offset", 9, 0, false, true},
      {"an advert without an offset", 20, KRStandardPolicyHandler::kCannotSkip, false, true},
      {"content", 100, KRStandardPolicyHandler::kCannotSkip, true, false},
      {"a break's end", 30, KRStandardPolicyHandler::kCannotSkip, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(handler_.canSkip(c.playhead, timeline(), 3600), c.skip);
    EXPECT_EQ(handler_.canSeek(c.playhead, timeline()), c.seek);
    EXPECT_EQ(handler_.canClickThrough(std::any(), c.playhead, timeline()), c.click);
    EXPECT_TRUE(handler_.canPause(c.playhead, timeline()));
  }
  EXPECT_EQ(handler_.canSkip(100, std::nullopt, 0), KRStandardPolicyHandler::kCannotSkip);
  EXPECT_FALSE(handler_.canClickThrough(std::any(), 100, std::nullopt));

  handler_.setEnforcesSkipOffset(false);
  handler_.setRestrictsClickThrough(false);
  EXPECT_EQ(handler_.canSkip(2, timeline(), 3600), 0);
  EXPECT_EQ(handler_.canSkip(20, timeline(), 3600), 0);
  EXPECT_TRUE(handler_.canClickThrough(std::any(), 100, timeline()));
}

}  // namespace
}  // namespace kalvora::testing
