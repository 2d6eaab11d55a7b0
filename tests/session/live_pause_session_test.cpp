// The live-pause session: its window answers and the heartbeat it inherits.
#include "session/KLLivePauseSession.h"

#include <gtest/gtest.h>

#include "kalvora/platform/Date.h"
#include "session/non_linear_session_test_support.h"

namespace kalvora::testing {
namespace {

using Lines = std::vector<std::string>;
using platform::LocalDateFormatter;

// Keeps a typed pointer beside the base fixture's session, because the window setters and getters
// are called through KLLivePauseSession. Both pointers name one object, so ticks driven through
// the base helpers act on the session that the test inspects.
class LivePauseSessionTest : public NonLinearSessionTest {
 protected:
  // The base set-up comes first, and its session is then replaced by the live-pause one.
  void SetUp() override {
    NonLinearSessionTest::SetUp();
    useSession(livePause_);
  }
  std::shared_ptr<KLLivePauseSession> livePause_ = std::make_shared<KLLivePauseSession>();
};

TEST_F(LivePauseSessionTest, TheWindowCountsInSecondsFromTheFirstWindowStart) {
  EXPECT_FALSE(livePause_->streamStart());
  EXPECT_EQ(livePause_->streamWindowStart(), 0);
  EXPECT_EQ(livePause_->streamWindowEnd(), 0);
  EXPECT_EQ(livePause_->streamDuration(), 0);

  // Two VMAP documents, local times of one day: the first sets the initial window too.
  const auto first = LocalDateFormatter::parse("2026-06-01T12:00:00.000");
  ASSERT_TRUE(first);
  livePause_->setPdtInitial(first);
  livePause_->setPdtStart(first);
  livePause_->setPdtEnd(LocalDateFormatter::parse("2026-06-01T12:30:00.000"));
  // Moves the window start without touching the initial one. Later answers stay relative to 12:00,
  // so 12:05 reads as 300 and 12:35 as 2100, while the window size is their difference, 1800.
  livePause_->setPdtStart(LocalDateFormatter::parse("2026-06-01T12:05:00.000"));
  livePause_->setPdtEnd(LocalDateFormatter::parse("2026-06-01T12:35:00.000"));
  livePause_->setDuration(1800);

  EXPECT_EQ(livePause_->streamStart(), first);
  EXPECT_DOUBLE_EQ(livePause_->streamWindowStart(), 300);
  EXPECT_DOUBLE_EQ(livePause_->streamWindowEnd(), 2100);
  EXPECT_DOUBLE_EQ(livePause_->streamDuration(), 2100);
  EXPECT_DOUBLE_EQ(livePause_->streamWindowSize(), 1800);
  EXPECT_EQ(livePause_->playbackMode(), kPlaybackModeLivePause);
}

TEST_F(LivePauseSessionTest, NoRollAnswersButTheBreakAtZeroIsWherePlaybackBegan) {
  addBreak("first", 0, 30, {advert("a1", 0, 30)});
  addBreak("last", 570, 600, {advert("a2", 570, 600)});
  livePause_->setDuration(600);
  EXPECT_FALSE(livePause_->hasPrerollAdBreak());
  EXPECT_FALSE(livePause_->hasPostrollAdBreak());
  EXPECT_FALSE(livePause_->inPreroll(10));
  EXPECT_FALSE(livePause_->inPostRoll(580));

  // The break at 0 begins without a content pause and ends with "content start 30" rather than a
  // resume, although the pre-roll queries above answer false. The advert ends one tick before its
  // break, at 29.9 against 30.1.
  play(0.1, 30.1);
  EXPECT_EQ(lifecycle(),
            (Lines{"0.1 break start first", "0.1 advert start a1", "29.9 advert end a1",
                   "30.1 break end first", "30.1 content start 30"}));
}

TEST_F(LivePauseSessionTest, AResumedHeartbeatCarriesOnWhereThePauseLeftOff) {
  addBreak("mid", 600, 630, {advert("a1", 600, 630)});
  play(599.9, 610.1);
  clearLines();
  livePause_->paused();
  // This tick arrives between paused() and resumed() at the playhead already handled, so it must
  // add no line.
  beat(610.1);  // the manager's heartbeat at the resumed playhead
  livePause_->resumed();
  EXPECT_TRUE(lines_.empty());
  play(610.3, 630.1);
  // The 30 s advert passed its first quarter at 607.5, before the lines were cleared. Left are
  // 615, 622.5 and the end. The beacons were not cleared, so the next check covers the whole
  // advert.
  EXPECT_EQ(tracked("a1"), (Lines{"midpoint", "thirdQuartile", "complete"}));
  EXPECT_EQ(beaconsOf("a1"), allBeacons()) << "each beacon once";
}

}  // namespace
}  // namespace kalvora::testing
