// The player adapter: commands and player events become the library's player notifications,
// posted on the main thread with the adapter as sender, whatever thread the player uses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/KRTimedMetadata.h"
#include "kalvora/integration/OrvKalvoraVideoPlayer.h"
#include "orvcore/OrvView.h"
#include "support/MainLoopFixture.h"
#include "tests/integration/fake_orv_player.h"

namespace kalvora {
namespace {

using orvcore::OrvBufferingState;
using orvcore::OrvMetadataItem;
using orvcore::OrvPlaybackState;
using Names = std::vector<std::string>;

// Drives the adapter with a fake player and checks the notifications it posts, their values and
// the calls that reach the player. SetUp creates the adapter, then a recorder bound to the
// adapter's sender, and attaches the player last, so that anything posted while attaching would be
// recorded. Tests then call commands or observer methods directly. On the main thread the results
// can be checked at once, while events raised on another thread need runUntilIdle first. TearDown
// drops the recorder and the adapter before the base fixture is torn down.
class VideoPlayerAdapterTest : public testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    player_ = std::make_shared<testing::FakeOrvPlayer>();
    adapter_ = OrvKalvoraVideoPlayer::create(*platform::URL::fromString(kStream));
    recorder_ = std::make_unique<testing::NotificationRecorder>(adapter_->notificationSender());
    adapter_->attachPlayer(player_);
  }
  void TearDown() override {
    recorder_.reset();
    adapter_.reset();
    ManualClockTest::TearDown();
  }

  const platform::Notification& last() const {
    static platform::Notification none;
    // The returned reference points into received_, which the next call replaces, so use it before
    // calling last() again. With nothing recorded an empty notification is returned and back() is
    // not reached.
    received_ = recorder_->received();
    return received_.empty() ? none : received_.back().notification;
  }

  static constexpr const char* kStream = "http://127.0.0.1:1/live/master.m3u8;jsessionid=A";
  std::shared_ptr<testing::FakeOrvPlayer> player_;
  std::shared_ptr<OrvKalvoraVideoPlayer> adapter_;
  std::unique_ptr<testing::NotificationRecorder> recorder_;
  mutable std::vector<testing::ReceivedNotification> received_;
};

TEST_F(VideoPlayerAdapterTest, AttachingRegistersWithThePlayerAndOpensTheStream) {
  EXPECT_EQ(player_->openedUrls, Names{kStream});
  EXPECT_EQ(player_->observable()->size(), 1u);
  EXPECT_EQ(adapter_->streamSource(), kStream);

  // A second player takes the adapter's registration with it: the first no longer calls it.
  auto other = std::make_shared<testing::FakeOrvPlayer>();
  adapter_->attachPlayer(other);
  EXPECT_EQ(player_->observable()->size(), 0u);
  EXPECT_EQ(other->observable()->size(), 1u);
  // Destroying the adapter must also remove its registration, or the player would keep an observer
  // that is gone.
  adapter_.reset();
  EXPECT_EQ(other->observable()->size(), 0u);
}

TEST_F(VideoPlayerAdapterTest, CommandsFollowTheReadyStateWithTheirLogLines) {
  testing::LogCapture log;
  // A fractional time tells the two roundings apart: starting and resuming report 12.0, pausing
  // and stopping report 12.9.
  player_->time = 12.9;

  // Before readiness the four commands each log one pending line, post nothing, and the seek does
  // not reach the player.
  adapter_->play();
  adapter_->pause();
  adapter_->stop();
  adapter_->seekToTime(5, nullptr);
  EXPECT_EQ(log.count("OrvKrVideoPlayer initilization pending"), 4u);
  EXPECT_EQ(recorder_->size(), 0u);
  EXPECT_TRUE(player_->seeks.empty());

  adapter_->streamReadyToPlay(*player_);
  EXPECT_EQ(recorder_->names(), Names{"KlPlaybackReadyNotification"});
  EXPECT_TRUE(last().userInfo.empty());

  adapter_->play();
  EXPECT_EQ(playheadOf(last()), 12.0) << "the start is reported in whole seconds";
  adapter_->play();
  EXPECT_EQ(log.count("OrvKrVideoPlayer already playing"), 1u);
  adapter_->streamReadyToPlay(*player_);  // playing already: not ready again

  adapter_->pause();
  EXPECT_EQ(playheadOf(last()), 12.9);
  // Pause and stop post the same notification name. The completed value separates them: absent for
  // a pause, true for a stop.
  EXPECT_EQ(completedOf(last()), std::nullopt);
  adapter_->pause();
  EXPECT_EQ(log.count("OrvKrVideoPlayer already paused"), 1u);
  // Still 1 after two calls: the repeated pause was logged and not passed on to the player.
  EXPECT_EQ(player_->pauses, 1);

  // Playing after a pause is posted as resumed, not as a second start.
  adapter_->play();
  EXPECT_EQ(playheadOf(last()), 12.0);
  adapter_->seekToTime(30, [](bool) { ADD_FAILURE() << "the framework reports no seek end"; });
  EXPECT_EQ(player_->seeks, std::vector<double>{30});

  adapter_->stop();
  EXPECT_EQ(playheadOf(last()), 12.9);
  EXPECT_EQ(completedOf(last()), true) << "a bool, as the session manager reads it";
  EXPECT_EQ(player_->pauses, 2);
  // Stopping takes the adapter back to its state before readiness, so this play is refused with
  // the fifth pending line, and the next ready event is posted again.
  adapter_->play();
  EXPECT_EQ(log.count("OrvKrVideoPlayer initilization pending"), 5u);

  adapter_->streamReadyToPlay(*player_);
  // The list also proves what was not posted: the repeated play and pause, the ready event during
  // playback and the seek added nothing.
  EXPECT_EQ(recorder_->names(),
            (Names{"KlPlaybackReadyNotification", "KlPlaybackStartedNotification",
                   "KlPlaybackPausedNotification", "KlPlaybackResumedNotification",
                   "KlPlaybackPausedNotification", "KlPlaybackReadyNotification"}));
  for (const auto& r : recorder_->received()) EXPECT_TRUE(r.onMainThread) << r.name;
}

TEST_F(VideoPlayerAdapterTest, BufferingReportsAStallOnlyWhilePlayingAndItsEndOnlyAfterOne) {
  // The rows depend on their order, because the adapter remembers a stall from one to the next.
  // The third row starts one, the fourth must not repeat it, the unknown state must not end it,
  // and the sixth ends it.
  const struct {
    OrvBufferingState state;
    float rate;
    const char* posted;  // nullptr: nothing
  } steps[] = {
      {OrvBufferingState::ready, 1.0f, nullptr},      // no stall to end
      {OrvBufferingState::buffering, 0.0f, nullptr},  // paused: not a stall
      {OrvBufferingState::buffering, 1.0f, "KlPlaybackStalledNotification"},
      {OrvBufferingState::buffering, 1.0f, nullptr},  // reported already
      {OrvBufferingState::unknown, 1.0f, nullptr},
      {OrvBufferingState::ready, 1.0f, "KlPlaybackContinuedNotification"},
      {OrvBufferingState::ready, 1.0f, nullptr},
  };
  player_->time = 3.5;
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(index++);
    // Cleared for each step, so the check sees just what that step posted.
    recorder_->clear();
    player_->buffering = step.state;
    // State and rate are set on the fake before the event, which carries no values of its own,
    // only the player.
    player_->setRateNow(step.rate);
    adapter_->onBufferingStateChanged(*player_);
    if (step.posted == nullptr) {
      EXPECT_EQ(recorder_->size(), 0u);
    } else {
      EXPECT_EQ(recorder_->names(), Names{step.posted});
      EXPECT_EQ(playheadOf(last()), 3.5);
    }
  }

  // The player's own stall event counts as a stall that buffering state 1 ends.
  recorder_->clear();
  // This path does not go through the buffering state, yet it must set the same stalled flag, or
  // the ready state that follows would have no stall to end.
  adapter_->onPlaybackStalled(*player_);
  EXPECT_EQ(completedOf(last()), true);
  EXPECT_TRUE(adapter_->isStalled());
  player_->buffering = OrvBufferingState::ready;
  adapter_->onBufferingStateChanged(*player_);
  EXPECT_EQ(recorder_->names(),
            (Names{"KlPlaybackStalledNotification", "KlPlaybackContinuedNotification"}));
}

TEST_F(VideoPlayerAdapterTest, OnlyFatalErrorsAndFailedPlaybackReachTheLibraryWithTheAdapterError) {
  // A recoverable error and a change to paused are no failures for the library, so neither is
  // posted.
  adapter_->onOrvError(*player_, orvcore::kOrvErrorRecoverable);
  player_->playback = OrvPlaybackState::paused;
  adapter_->onPlaybackStateChanged(*player_);
  EXPECT_EQ(recorder_->size(), 0u);

  adapter_->onOrvError(*player_, orvcore::kOrvErrorFatal);
  player_->playback = OrvPlaybackState::failed;
  adapter_->onPlaybackStateChanged(*player_);
  const auto received = recorder_->received();
  // The fatal error and the failed state each post their own notification; they are not merged
  // into one.
  ASSERT_EQ(received.size(), 2u);
  for (const auto& r : received) {
    EXPECT_EQ(r.name, "KlPlaybackErrorNotification");
    const platform::ErrorPtr error = playerErrorOf(r.notification);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "OrvKRVideoPlayer");
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(error->localizedDescription(), "Unknown");
    // Compares pointers, not contents: both notifications must carry the very object that
    // adapterError() returns.
    EXPECT_EQ(error, OrvKalvoraVideoPlayer::adapterError()) << "one shared error object";
  }
}

TEST_F(VideoPlayerAdapterTest, EndAndMuteCarryTheirValues) {
  // The end reports the playhead unrounded, unlike the start of playback.
  player_->time = 61.25;
  adapter_->onPlaybackEnded(*player_);
  EXPECT_EQ(playheadOf(last()), 61.25);
  EXPECT_EQ(completedOf(last()), true);
  adapter_->onMuteStateChangeWithIsMuted(true);
  EXPECT_EQ(last().name, "KlPlaybackVolumeChangedNotification");
  EXPECT_EQ(mutedOf(last()), true);
}

TEST_F(VideoPlayerAdapterTest, TimedMetadataPostsACopyForEveryItemThatLeavesTheTagComplete) {
  adapter_->onTimedMetadata(
      *player_, {OrvMetadataItem::id3Text("KMID", "1001"), OrvMetadataItem::id3Text("KSEQ", "1:4"),
                 OrvMetadataItem::id3Text("KTYP", "S"), OrvMetadataItem::id3Text("KDUR", "12.5")});
  const auto received = recorder_->received();
  // KTYP, the third item, completes the tag and KDUR follows it, which gives two records: offset
  // 0, then 12.5.
  ASSERT_EQ(received.size(), 2u);
  const auto first = metadataOf(received[0].notification);
  const auto second = metadataOf(received[1].notification);
  // Fatal on purpose, since the lines below dereference both records.
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second) << "a later item must not change a record already posted";
  EXPECT_EQ(first->offset(), 0.0);
  EXPECT_EQ(second->offset(), 12.5);
  for (const auto& record : {first, second}) {
    EXPECT_EQ(record->mediaId(), "1001");
    EXPECT_EQ(record->segmentNumber(), 1);
    EXPECT_EQ(record->segmentCount(), 4);
    EXPECT_EQ(record->type(), "S");
    EXPECT_FALSE(record->timestamp().has_value());
  }
}

TEST_F(VideoPlayerAdapterTest, ProgrammeMetadataIsLoggedAndNotPosted) {
  testing::LogCapture log;
  adapter_->onTimedMetadata(*player_, {OrvMetadataItem::id3Text("KPRG", "news")});
  adapter_->onTimedMetadata(*player_, {});
  // One line for the two calls: the KPRG item is logged, the empty list is not.
  EXPECT_EQ(log.count("Programme metadata - ignoring"), 1u);
  EXPECT_EQ(recorder_->size(), 0u);
}

TEST_F(VideoPlayerAdapterTest, EventsFromThePlayersThreadReachTheCentreOnTheMainThreadInOrder) {
  player_->time = 7.0;
  // The rate must not be 0 here, or the buffering event below would count as paused and post no
  // stall.
  player_->setRateNow(1.0f);
  std::thread playerThread([&] {
    adapter_->streamReadyToPlay(*player_);
    adapter_->onTimedMetadata(
        *player_, {OrvMetadataItem::id3Text("KSEQ", "1:2"), OrvMetadataItem::id3Text("KTYP", "S")});
    player_->buffering = OrvBufferingState::buffering;
    adapter_->onBufferingStateChanged(*player_);
    adapter_->onMuteStateChangeWithIsMuted(false);
    adapter_->onPlaybackEnded(*player_);
  });
  // After the join the events are queued but the main loop has not run, so the checks that follow
  // see the state before delivery.
  playerThread.join();
  EXPECT_EQ(recorder_->size(), 0u) << "nothing is posted off the main thread";
  // The adapter's own state waits as well: it changes when the main loop handles the event, not on
  // the player's thread.
  EXPECT_EQ(adapter_->initialised(), OrvKalvoraVideoPlayer::Initialised::notInitialised);

  runUntilIdle();
  EXPECT_EQ(recorder_->names(),
            (Names{"KlPlaybackReadyNotification", "KlTimedMetadataNotification",
                   "KlPlaybackStalledNotification", "KlPlaybackVolumeChangedNotification",
                   "KlPlaybackEndedNotification"}));
  for (const auto& r : recorder_->received()) EXPECT_TRUE(r.onMainThread) << r.name;
  EXPECT_TRUE(adapter_->isStalled());
}

TEST_F(VideoPlayerAdapterTest, EventsQueuedForAnAdapterThatWentAwayAreDropped) {
  // Joining in the same statement guarantees that the event is queued before the adapter is
  // destroyed. The recorder stays alive to show that nothing is posted afterwards.
  std::thread([&] { adapter_->streamReadyToPlay(*player_); }).join();
  adapter_.reset();
  EXPECT_NO_FATAL_FAILURE(runUntilIdle());
  EXPECT_EQ(recorder_->size(), 0u);
}

TEST_F(VideoPlayerAdapterTest, TimesThatAreNotNumbersReadAsZero) {
  // Ready first, so that the play and the seek below get past the pending check and meet the bad
  // times themselves.
  adapter_->streamReadyToPlay(*player_);
  player_->time = std::numeric_limits<double>::quiet_NaN();
  player_->length = std::numeric_limits<double>::infinity();
  EXPECT_EQ(adapter_->currentTime(), 0.0);
  EXPECT_EQ(adapter_->duration(), 0.0);
  adapter_->play();
  EXPECT_EQ(playheadOf(last()), 0.0);
  // A seek to NaN is dropped rather than turned into a seek to 0, which would jump to the
  // beginning.
  adapter_->seekToTime(std::numeric_limits<double>::quiet_NaN(), nullptr);
  EXPECT_TRUE(player_->seeks.empty());
}

TEST_F(VideoPlayerAdapterTest, WithoutAPlayerReadersAnswerZeroAndCommandsDoNothing) {
  auto lone = OrvKalvoraVideoPlayer::create(*platform::URL::fromString(kStream));
  testing::NotificationRecorder recorder(lone->notificationSender());
  // The fake serves just as the event's argument and is never attached. The event makes the
  // adapter ready, so the commands are stopped by the missing player and not by the pending check.
  lone->streamReadyToPlay(*player_);
  // Drops what the ready event posted, so that the final count covers the commands alone.
  recorder.clear();
  lone->play();
  lone->pause();
  lone->stop();
  lone->setRate(2.0f);
  lone->setCanvas(std::make_shared<orvcore::OrvView>());
  EXPECT_EQ(lone->currentTime(), 0.0);
  EXPECT_EQ(lone->rate(), 0.0f);
  EXPECT_EQ(recorder.size(), 0u);
}

TEST_F(VideoPlayerAdapterTest, RateAndCanvasUseThePlayersMediaPlayer) {
  // No rate in this test is -1, so the value shows that the handler has not been called.
  float asked = -1;
  player_->player().setRateHandler([&](float rate) { asked = rate; });
  player_->setRateNow(1.0f);
  adapter_->setRate(1.0f);
  EXPECT_EQ(asked, -1) << "an equal rate changes nothing";
  adapter_->setRate(2.0f);
  EXPECT_EQ(asked, 2.0f);

  auto view = std::make_shared<orvcore::OrvView>();
  // The origin 10, 20 must not show up in the layer. Its position is its centre in the view's own
  // coordinates: 640 / 2 = 320 and 360 / 2 = 180.
  view->frame = {10, 20, 640, 360};
  adapter_->setCanvas(std::shared_ptr<void>(view));
  ASSERT_EQ(view->layer()->sublayers().size(), 1u);
  const auto& layer = *view->layer()->sublayers()[0];
  EXPECT_EQ(layer.kind(), "video");
  EXPECT_EQ(layer.bounds.width, 640);
  EXPECT_EQ(layer.bounds.height, 360);
  EXPECT_EQ(layer.position.x, 320);
  EXPECT_EQ(layer.position.y, 180);
}

}  // namespace
}  // namespace kalvora
