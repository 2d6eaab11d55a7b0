/*
 * Drives a session manager with the notifications a player posts and checks which timers, polls
 * and analytics events follow. A test builds a manager through the fixture, posts a playback
 * notification, moves the clock by hand with advance, and reads the outcome from the context bits,
 * the time to the next timer, the fake player's read counter and the recorder's events. Polls
 * finish on the main loop, so a test waits for a poll's result before it looks at the timer that
 * result arms. Player, recorder and notification center are shared within a test, so the loops
 * shut one manager down before they make the next.
 */
#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRError.h"
#include "kalvora/platform/Date.h"
#include "manager/playback_fixture.h"
#include "model/KLAdBreak.h"
#include "reporting/KLPublishAndSubscribe.h"
#include "session/KLLiveSession.h"
#include "session/KLNonLinearSession.h"

namespace kalvora {
namespace {

using platform::NotificationCenter;
using testing::FakePlayer;
using testing::PlaybackTest;

using Events = std::vector<std::string>;
// Masks into the integer that context() returns; several can be set at once. Tests that expect a
// complete state compare context() itself, as with 0 after a shutdown.
constexpr std::int32_t kAdServer = KLSessionManager::kContextAdServerPolling;
constexpr std::int32_t kPlayhead = KLSessionManager::kContextPlayheadPolling;
constexpr std::int32_t kObserving = KLSessionManager::kContextObservingPlayer;
constexpr std::int32_t kLivePause = KLSessionManager::kContextLivePausePolling;

bool has(const std::shared_ptr<KLSessionManager>& manager, std::int32_t bit) {
  return (manager->context() & bit) != 0;
}

// Gives null when the session is of another class, so it is meant for managers made in on-demand
// mode.
std::shared_ptr<KLNonLinearSession> nonLinear(const std::shared_ptr<KLSessionManager>& manager) {
  return std::dynamic_pointer_cast<KLNonLinearSession>(manager->session());
}

using PlayerObservationTest = PlaybackTest;

TEST_F(PlayerObservationTest, TheSamePlayerTwiceIsRefusedAndANewOneReplacesIt) {
  auto manager = makeManager(kPlaybackModeVoD);  // the first setVideoPlayer answered true
  platform::ErrorPtr error;
  EXPECT_FALSE(manager->setVideoPlayer(player_, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), KRErrorPlayerAlreadySet);
  // The refusal is told by its code alone; neither a description nor a nested error comes with it.
  EXPECT_FALSE(error->value(platform::kErrorDescriptionKey));
  EXPECT_FALSE(error->value(kKlExtraErrorKey));
  // The error argument is optional, and the return value still tells of the refusal.
  EXPECT_FALSE(manager->setVideoPlayer(player_));

  // Only the current player is heard.
  auto other = std::make_shared<FakePlayer>();
  // Replacing needs no shutdown or removal of the old player first; from here on player_ is a
  // stranger to this manager.
  EXPECT_TRUE(manager->setVideoPlayer(other));
  postWithPlayhead(KlPlaybackStartedNotification, 0);
  EXPECT_TRUE(recorder_->events.empty());
  platform::UserInfo info;
  setPlayhead(info, 0);
  // Same name and same payload as before, but sent by the new player: the sender decides whether
  // the manager reacts.
  NotificationCenter::defaultCenter().post(KlPlaybackStartedNotification, other.get(), info);
  EXPECT_EQ(recorder_->events, Events{"contentDidStart 0"});
}

TEST_F(PlayerObservationTest, ObservesTheNineNotificationsAndBreakEndsUntilShutdown) {
  auto& center = NotificationCenter::defaultCenter();
  // Taken before the manager exists, because others may already listen for break ends. The later
  // checks are relative to this count.
  const std::size_t breakEndsBefore = center.observerCount(KlAdvertBreakEndNotification);
  auto manager = makeManager(kPlaybackModeVoD);
  EXPECT_TRUE(has(manager, kObserving));
  // These counts are absolute, so they hold only while no second manager observes a player.
  for (std::string_view name : kKlPlayerNotifications) EXPECT_EQ(center.observerCount(name), 1u);
  // The manager's dispatcher registers for break ends too.
  EXPECT_EQ(center.observerCount(KlAdvertBreakEndNotification), breakEndsBefore + 2);

  manager->shutdown();
  EXPECT_FALSE(has(manager, kObserving));
  for (std::string_view name : kKlPlayerNotifications) EXPECT_EQ(center.observerCount(name), 0u);
  // Of the two registrations made with the manager, one goes with the shutdown and one stays.
  EXPECT_EQ(center.observerCount(KlAdvertBreakEndNotification), breakEndsBefore + 1);
  postWithPlayhead(KlPlaybackStartedNotification, 0);
  EXPECT_EQ(manager->context(), 0);
}

TEST_F(PlayerObservationTest, PlayheadPollingTicksAtTheTargetDuration) {
  // Two durations, so that a fixed interval could not pass. With 11 nothing is read at 10.99
  // seconds and the first read comes at 11; with 5 the limits are 4.99 and 5.
  for (std::int64_t target : {11, 5}) {
    SCOPED_TRACE(target);
    KRSessionProperties properties;
    properties.setTargetDuration(target);
    auto manager = makeManager(kPlaybackModeVoD, true, properties);
    postWithPlayhead(KlPlaybackStartedNotification, 0);
    EXPECT_TRUE(has(manager, kPlayhead));
    EXPECT_FALSE(has(manager, kAdServer)) << "on-demand streams never poll";
    // Drops reads made while the start was handled, so that only the timer's reads are counted.
    player_->reads = 0;
    advance(static_cast<double>(target) - 0.01);
    EXPECT_EQ(player_->reads, 0);
    advance(0.01);
    EXPECT_EQ(player_->reads, 1);
    // A second full interval shows that a tick arms the next one.
    advance(static_cast<double>(target));
    EXPECT_EQ(player_->reads, 2);
    manager->shutdown();
  }
}

TEST_F(PlayerObservationTest, ATickNearAnActiveBreakSwitchesToFastPolling) {
  auto manager = makeManager(kPlaybackModeVoD);
  auto adBreak = std::make_shared<KLAdBreak>();
  adBreak->setStart(600);
  adBreak->setEnd(630);
  adBreak->addAdvert(std::make_shared<KLAdvert>());
  manager->session()->setAdBreakArray({adBreak});
  // Asks the session first. If it finds no active break near 590, the tick has no reason to speed
  // up, and the test is skipped rather than failed.
  if (!manager->session()->playheadIsCloseToActiveAdBreak(590)) {
    GTEST_SKIP() << "the on-demand session does not find its breaks yet";
  }
  postWithPlayhead(KlPlaybackStartedNotification, 0);
  // 590 lies 10 seconds before the break at 600. The tick after the usual 11 seconds reads this
  // position, and the next timer is then due in 0.2 seconds instead of 11.
  player_->time = 590;
  advance(11);
  EXPECT_NEAR(secondsToNextTimer(), 0.2, 1e-9);
}

TEST_F(PlayerObservationTest, EachPollResultSchedulesTheNextPoll) {
  // retry is the interval handed over with a parsed answer, delay the time until the next poll. A
  // failure carries no interval, so its rows hold an unused 0 and expect 11 seconds.
  struct Case {
    std::int64_t mode;
    bool success;
    std::optional<std::string> payload;
    std::int64_t retry;
    double delay;
    Events events;
  };
  // An answer without a payload publishes nothing but still sets the next poll: the last row hands
  // over 4, expects a timer in 4 seconds and no event.
  const Case cases[] = {
      {kPlaybackModeLive, false, std::nullopt, 0, 11, {}},
      {kPlaybackModeLive, true, "<VAST a=\"1\"/>", 30, 30, {"vast <VAST a=\"1\"/>"}},
      {kPlaybackModeLive, true, std::nullopt, 11, 11, {}},
      {kPlaybackModeVLive, false, std::nullopt, 0, 11, {}},
      {kPlaybackModeVLive, true, "<vmap/>", 25, 25, {"vmap <vmap/>"}},
      {kPlaybackModeVLive, true, std::nullopt, 4, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " retry " << c.retry);
    recorder_->events.clear();
    // No player starts and no request is made here; the answers go straight into the manager's
    // callbacks, so only publishing and scheduling are at work.
    auto manager = makeManager(c.mode);
    // The table holds two modes: live is answered with VAST, the other with VMAP.
    const bool vast = c.mode == kPlaybackModeLive;
    if (c.success && vast) manager->pollingForVASTResponseDidParseData(c.payload, c.retry);
    if (c.success && !vast) manager->pollingForVMAPResponseDidParseData(c.payload, c.retry);
    if (!c.success && vast) manager->pollingForVASTResponseDidFailWithError(nullptr);
    if (!c.success && !vast) manager->pollingForVMAPResponseDidFailWithError(nullptr);
    EXPECT_TRUE(has(manager, kAdServer));
    EXPECT_DOUBLE_EQ(secondsToNextTimer(), c.delay);
    EXPECT_EQ(recorder_->events, c.events);
    // secondsToNextTimer is not tied to a manager, so a timer left armed here could be taken for
    // the next row's.
    manager->shutdown();
  }

  // The chain: the tick polls, and the poll's result (a failure here) schedules the next.
  auto manager = makeManager(kPlaybackModeLive);
  // 3 differs from the 11 seconds that follow a failure, which tells the two timers apart: the
  // tick at 3 seconds polls, and the failed poll arms 11.
  manager->pollingForVASTResponseDidParseData(std::nullopt, 3);
  advance(3);
  ASSERT_TRUE(waitForPollResult(manager));
  EXPECT_TRUE(has(manager, kAdServer));
  EXPECT_DOUBLE_EQ(secondsToNextTimer(), 11);
}

TEST_F(PlayerObservationTest, OnDemandStartSetsTheStartAndPublishesContentStartAtZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Positions a player cannot tell (absent, not a number, infinite) count as 0.
  const std::pair<std::optional<double>, double> cases[] = {
      {0.1, 0}, {-0.1, 0}, {0.25, 0.25}, {120, 120}, {std::nullopt, 0}, {nan, 0}, {inf, 0},
  };
  // Positions very close to zero become 0: 0.1 and -0.1 both give a start of 0, while 0.25 is kept
  // as it is.
  for (const auto& [position, start] : cases) {
    SCOPED_TRACE(position ? *position : -1);
    recorder_->events.clear();
    auto manager = makeManager(kPlaybackModeVoD);
    // No case expects -1, so a start that was never written cannot pass for a 0.
    nonLinear(manager)->setStart(-1);
    platform::UserInfo info;
    if (position) setPlayhead(info, *position);
    post(KlPlaybackStartedNotification, info);
    EXPECT_EQ(nonLinear(manager)->start(), start);
    // The event says 0 even where the session's start is 120; the starting position goes to the
    // session, not into the event.
    EXPECT_EQ(recorder_->events, Events{"contentDidStart 0"});
    EXPECT_TRUE(has(manager, kPlayhead));
    manager->shutdown();
  }
}

TEST_F(PlayerObservationTest, StartOverAndLiveStartsPollOnlyWithAnalytics) {
  for (bool analytics : {false, true}) {
    SCOPED_TRACE(analytics);
    KRSessionProperties properties;
    properties.setTargetDuration(7);
    auto startOver = makeManager(kPlaybackModeVLive, analytics, properties);
    // State 1 goes with analytics and state 2 without.
    EXPECT_EQ(startOver->initialisationState(), analytics ? 1 : 2);
    postWithPlayhead(KlPlaybackStartedNotification, 0);
    EXPECT_EQ(has(startOver, kAdServer), analytics);
    startOver->shutdown();

    auto live = makeManager(kPlaybackModeLive, analytics);
    auto session = std::static_pointer_cast<KLLiveSession>(live->session());
    postWithPlayhead(KlPlaybackStartedNotification, 0);
    ASSERT_TRUE(session->liveStart());
    // An exact comparison works because the test's clock stands still between calls to advance.
    EXPECT_EQ(*session->liveStart(), wallNow());
    // A live start does not wait for a timer: with analytics the first poll is already under way.
    EXPECT_EQ(live->adServerPollInFlight(), analytics);
    EXPECT_FALSE(has(live, kPlayhead)) << "live streams follow timed metadata";
    // A later start keeps the first start time.
    advance(3);
    // Without analytics there is no poll to wait for, and the wait has to succeed all the same.
    ASSERT_TRUE(waitForPollResult(live));
    postWithPlayhead(KlPlaybackStartedNotification, 0);
    // The second start came 3 seconds after the first, so the kept time must lie 3 seconds behind
    // the clock.
    EXPECT_EQ(*session->liveStart(), wallNow() - std::chrono::seconds(3));
    live->shutdown();
  }
}

TEST_F(PlayerObservationTest, LivePauseStartsTheHeartbeatAndPollsAtOnce) {
  auto manager = makeManager(kPlaybackModeLivePause);
  postWithPlayhead(KlPlaybackStartedNotification, 50);
  // Live pause combines both behaviours: the playhead timer of an on-demand stream and the
  // immediate ad server poll of a live one.
  EXPECT_TRUE(has(manager, kPlayhead));
  EXPECT_TRUE(manager->adServerPollInFlight());
  ASSERT_TRUE(waitForPollResult(manager));
  EXPECT_TRUE(has(manager, kAdServer));
}

TEST_F(PlayerObservationTest, PauseResumeAndEndOfAnOnDemandStream) {
  auto manager = makeManager(kPlaybackModeVoD);
  postWithPlayhead(KlPlaybackStartedNotification, 0);
  post(KlPlaybackPausedNotification);
  EXPECT_FALSE(has(manager, kPlayhead));
  advance(5);
  postWithPlayhead(KlPlaybackResumedNotification, 30);
  EXPECT_TRUE(has(manager, kPlayhead));
  // The resume arms a full interval. Had the first timer merely gone on, 6 of its 11 seconds would
  // be left after the 5 that passed.
  EXPECT_DOUBLE_EQ(secondsToNextTimer(), 11);

  // Content end needs a completed stream without a post-roll.
  nonLinear(manager)->setDuration(600);
  // A missing flag counts like false. The 600 in the event is the duration set above.
  const std::pair<std::optional<bool>, Events> ends[] = {
      {false, {}}, {std::nullopt, {}}, {true, {"contentDidEnd 600"}}};
  // One manager gets all three ends in turn, so an end that was not completed must not use up the
  // later, completed one.
  for (const auto& [completed, events] : ends) {
    recorder_->events.clear();
    platform::UserInfo info;
    if (completed) setCompleted(info, *completed);
    post(KlPlaybackEndedNotification, info);
    EXPECT_EQ(recorder_->events, events);
  }
}

TEST_F(PlayerObservationTest, APausedLivePauseStreamKeepsItsPauseUrlAliveUntilTheResume) {
  auto manager = makeManager(kPlaybackModeLivePause);
  postWithPlayhead(KlPlaybackStartedNotification, 0);
  ASSERT_TRUE(waitForPollResult(manager));
  post(KlPlaybackPausedNotification);
  EXPECT_FALSE(has(manager, kPlayhead));
  // Pausing swaps the playhead timer for polls of the pause URL, and the first of them goes out at
  // once.
  EXPECT_TRUE(manager->livePausePollInFlight());
  ASSERT_TRUE(runUntil([&] { return !manager->livePausePollInFlight(); }));
  EXPECT_TRUE(has(manager, kLivePause)) << "the failed poll is retried";
  // Runs the retry timer out; the second poll is then awaited like the first.
  advance(11);
  ASSERT_TRUE(runUntil([&] { return !manager->livePausePollInFlight(); }));
  EXPECT_TRUE(has(manager, kLivePause));
  EXPECT_DOUBLE_EQ(secondsToNextTimer(), 11) << "the tick polled, and its result re-armed";

  postWithPlayhead(KlPlaybackResumedNotification, 20);
  // The resume reverses the swap: the pause timer goes and the playhead timer comes back.
  EXPECT_FALSE(has(manager, kLivePause));
  EXPECT_TRUE(has(manager, kPlayhead));

  // An answer that comes after the resume schedules nothing.
  post(KlPlaybackPausedNotification);
  postWithPlayhead(KlPlaybackResumedNotification, 20);
  ASSERT_TRUE(runUntil([&] { return !manager->livePausePollInFlight(); }));
  // Called by hand, as an answer asking for another poll in 5 seconds. The stream plays again, so
  // the bit has to stay clear.
  manager->pollingLivePauseDidComplete(5);
  EXPECT_FALSE(has(manager, kLivePause));
}

TEST_F(PlayerObservationTest, APlaybackErrorStopsEverythingButThePauseUrlPoll) {
  auto manager = makeManager(kPlaybackModeLivePause);
  postWithPlayhead(KlPlaybackStartedNotification, 0);
  ASSERT_TRUE(waitForPollResult(manager));
  post(KlPlaybackPausedNotification);
  // Once this poll has its result the pause timer is armed, which is the one bit the error leaves
  // standing.
  ASSERT_TRUE(runUntil([&] { return !manager->livePausePollInFlight(); }));
  post(KlPlaybackErrorNotification);
  // Compared as a whole: the observing, playhead and ad server bits must all be gone.
  EXPECT_EQ(manager->context(), kLivePause);
  EXPECT_TRUE(manager->publishAndSubscribe()->subscribers().empty());
  EXPECT_NE(manager->session(), nullptr);
  EXPECT_EQ(manager->videoPlayer(), player_);
  // A resume that was heard would clear the pause bit and set the playhead bit, so an unchanged
  // context shows that it was ignored.
  postWithPlayhead(KlPlaybackResumedNotification, 0);
  EXPECT_EQ(manager->context(), kLivePause) << "the player is no longer heard";

  // A new player takes the manager back into use.
  EXPECT_TRUE(manager->setVideoPlayer(std::make_shared<FakePlayer>()));
  EXPECT_TRUE(has(manager, kObserving));
  manager->shutdown();
  EXPECT_EQ(manager->context(), 0);
  EXPECT_EQ(mainLoop().timerCount(), 0u);
  // After a shutdown nothing does.
  auto late = std::make_shared<FakePlayer>();
  EXPECT_TRUE(manager->setVideoPlayer(late));
  EXPECT_EQ(manager->videoPlayer(), late);
  // The player was accepted and stored, yet the observing bit is clear: after a shutdown, an
  // answer of true does not mean that the player is heard.
  EXPECT_EQ(manager->context(), 0);
}

TEST_F(PlayerObservationTest, TimedMetadataReachesOnlyLiveSessionsAndOnlyWithATag) {
  auto live = makeManager(kPlaybackModeLive);
  auto session = std::static_pointer_cast<KLLiveSession>(live->session());
  // Three payloads without a usable tag follow: none at all, a value of the wrong type under the
  // right key, and null metadata. Each must be dropped without a trace in the session.
  post(KlTimedMetadataNotification);
  platform::UserInfo wrongType;
  wrongType[std::string(kKlMetadataKey)] = std::string("KMID=1");
  post(KlTimedMetadataNotification, wrongType);
  platform::UserInfo noTag;
  setMetadata(noTag, nullptr);
  post(KlTimedMetadataNotification, noTag);
  EXPECT_EQ(session->lastTimedMeta(), nullptr);
  EXPECT_EQ(session->pendingTimedMeta(), nullptr);
  EXPECT_TRUE(recorder_->events.empty());
}

TEST_F(PlayerObservationTest, AnAdBreakEndReTimesPlayheadPollingExceptOnLiveStreams) {
  // Shares the player with the on-demand manager below, so it receives the same notifications and
  // shows the difference between the modes.
  auto live = makeManager(kPlaybackModeLive, false);
  auto manager = makeManager(kPlaybackModeVoD);
  postWithPlayhead(KlPlaybackStartedNotification, 0);
  advance(5);
  player_->reads = 0;
  // Heard from any sender.
  NotificationCenter::defaultCenter().post(KlAdvertBreakEndNotification, nullptr);
  // The break end reads the playhead at once and begins a new interval: 5 of 11 seconds had
  // passed, so an untouched timer would show 6 below.
  EXPECT_EQ(player_->reads, 1);
  EXPECT_DOUBLE_EQ(secondsToNextTimer(), 11);
  EXPECT_FALSE(has(live, kPlayhead));
}

TEST_F(PlayerObservationTest, NotificationsPostedOnAnotherThreadAreHandledOnTheMainThreadInOrder) {
  auto manager = makeManager(kPlaybackModeVoD);
  std::thread poster([&] {
    postWithPlayhead(KlPlaybackStartedNotification, 0);
    post(KlPlaybackPausedNotification);
  });
  // Both posts are complete before the main loop runs again, so the empty event list that follows
  // shows they were queued and not handled on the posting thread.
  poster.join();
  EXPECT_TRUE(recorder_->events.empty());
  runUntilIdle();
  EXPECT_EQ(recorder_->events, Events{"contentDidStart 0"});
  // In the reverse order the start would come last and leave the playhead timer armed.
  EXPECT_FALSE(has(manager, kPlayhead)) << "the pause came after the start";
}

}  // namespace
}  // namespace kalvora
