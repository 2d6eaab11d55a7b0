// What a session manager does once it is shut down or let go, and with polls that overlap.
#include <algorithm>
#include <functional>
#include <iterator>

#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/platform/RunLoop.h"
#include "manager/playback_fixture.h"

namespace kalvora {
namespace {

using testing::PlaybackTest;

constexpr std::int32_t kAdServer = KLSessionManager::kContextAdServerPolling;
constexpr std::int32_t kLivePause = KLSessionManager::kContextLivePausePolling;

using ManagerLifetimeTest = PlaybackTest;

TEST_F(ManagerLifetimeTest, PollsThatReportAfterShutdownScheduleAndPublishNothing) {
  const std::pair<std::int64_t, std::function<void(KLSessionManager&)>> results[] = {
      {kPlaybackModeLive,
       [](KLSessionManager& m) { m.pollingForVASTResponseDidParseData("<VAST/>", 5); }},
      {kPlaybackModeLive,
       [](KLSessionManager& m) { m.pollingForVASTResponseDidFailWithError(nullptr); }},
      {kPlaybackModeVLive,
       [](KLSessionManager& m) { m.pollingForVMAPResponseDidParseData("<v/>", 5); }},
      {kPlaybackModeVLive,
       [](KLSessionManager& m) { m.pollingForVMAPResponseDidFailWithError(nullptr); }},
      {kPlaybackModeLivePause, [](KLSessionManager& m) { m.pollingLivePauseDidComplete(5); }},
      {kPlaybackModeLivePause,
       [](KLSessionManager& m) { m.pollingLivePauseDidFailWithError(nullptr); }},
  };
  // Heard directly: the manager's own subscribers are gone after the shutdown.
  int documents = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  for (auto name : {KlVASTReceivedNotification, KlVMAPReceivedNotification}) {
    center.addObserver(this, std::string(name), nullptr,
                       [&](const platform::Notification&) { ++documents; });
  }
  for (const auto& [mode, report] : results) {
    SCOPED_TRACE(mode);
    auto manager = makeManager(mode);
    post(KlPlaybackPausedNotification);  // a live-pause stream keeps its pause URL alive
    manager->shutdown();
    report(*manager);
    EXPECT_EQ(manager->context(), 0);
    EXPECT_EQ(mainLoop().timerCount(), 0u);
  }
  EXPECT_EQ(documents, 0);
  center.removeObserver(this);

  // The same for a poll that really was under way.
  auto live = makeManager(kPlaybackModeLive);
  postWithPlayhead(KlPlaybackStartedNotification, 0);
  ASSERT_TRUE(live->adServerPollInFlight());
  live->shutdown();
  ASSERT_TRUE(waitForPollResult(live));
  runUntilIdle();
  EXPECT_EQ(live->context(), 0);
  EXPECT_EQ(mainLoop().timerCount(), 0u);
}

TEST_F(ManagerLifetimeTest, TimersDoNotKeepTheManagerAlive) {
  auto onDemand = makeManager(kPlaybackModeVoD);
  postWithPlayhead(KlPlaybackStartedNotification, 0);
  auto startOver = makeManager(kPlaybackModeVLive);
  startOver->pollingForVMAPResponseDidParseData(std::nullopt, 30);
  auto livePause = makeManager(kPlaybackModeLivePause);
  auto pausedPlayer = std::make_shared<testing::FakePlayer>();
  livePause->setVideoPlayer(pausedPlayer);
  platform::NotificationCenter::defaultCenter().post(KlPlaybackPausedNotification,
                                                     pausedPlayer.get());
  ASSERT_TRUE(runUntil([&] { return !livePause->livePausePollInFlight(); }));
  EXPECT_EQ(livePause->context() & kLivePause, kLivePause);
  ASSERT_EQ(mainLoop().timerCount(), 3u);

  std::weak_ptr<KLSessionManager> watched[] = {onDemand, startOver, livePause};
  onDemand.reset();
  startOver.reset();
  livePause.reset();
  managers_.clear();
  observer_->release();
  // A load or poll operation may hold its manager a moment longer, on its own thread.
  EXPECT_TRUE(runUntil([&] {
    return std::all_of(std::begin(watched), std::end(watched),
                       [](const auto& weak) { return weak.expired(); });
  }));
  // Destroyed on that thread, a manager hands the invalidation of its timers to the main queue.
  runUntilIdle();
  EXPECT_EQ(mainLoop().timerCount(), 0u) << "destruction stops the timers";
  advance(60);
}

TEST_F(ManagerLifetimeTest, AtMostOneAdServerPollRunsAtATime) {
  auto manager = makeManager(kPlaybackModeLive);
  postWithPlayhead(KlPlaybackStartedNotification, 0);
  ASSERT_TRUE(manager->adServerPollInFlight());
  // A seek end and a direct request while the poll runs start nothing more.
  manager->seekDidStart(10);
  manager->seekDidEnd(20);
  manager->doPollForAdServerResponse();
  ASSERT_TRUE(waitForPollResult(manager));
  runUntilIdle();
  // Where polls reach the service, it heard one.
  EXPECT_LE(server_.requestCount("/analytics"), 1u);
  EXPECT_EQ(manager->context() & kAdServer, kAdServer);
  EXPECT_DOUBLE_EQ(secondsToNextTimer(), 11);
}

TEST_F(ManagerLifetimeTest, WithoutAnAnalyticsUrlNothingIsPolled) {
  for (std::int64_t mode : {kPlaybackModeLive, kPlaybackModeVLive, kPlaybackModeLivePause}) {
    SCOPED_TRACE(mode);
    auto manager = makeManager(mode, false);
    postWithPlayhead(KlPlaybackStartedNotification, 0);
    manager->seekDidStart(0);
    manager->seekDidEnd(40);
    manager->doPollForAdServerResponse();
    EXPECT_FALSE(manager->adServerPollInFlight());
    EXPECT_EQ(manager->context() & kAdServer, 0);
    manager->shutdown();
  }
}

TEST_F(ManagerLifetimeTest, APausedStreamWithoutAPauseUrlDoesNotPollIt) {
  const auto stream = platform::URL::fromString(server_.url("/stream.m3u8"));
  auto manager =
      KLSessionManager::initWithProxyURL(*stream, server_.url("/analytics"), server_.url("/pause"),
                                         {}, nullptr, nullptr, kPlaybackModeLivePause);
  manager->session()->setPauseUrl("");
  ASSERT_TRUE(manager->setVideoPlayer(player_));
  post(KlPlaybackPausedNotification);
  EXPECT_FALSE(manager->livePausePollInFlight());
  EXPECT_EQ(manager->context() & kLivePause, 0);
  manager->shutdown();
}

// An analytic observer that is the only owner of its manager, and shuts it down and lets go of
// it from inside one of the manager's callbacks.
class ShuttingDownAnalyticObserver : public KRAnalyticObserver {
 public:
  void contentDidStart(double) override { stop(); }
  void vastPayloadReceived(const std::string&) override { stop(); }
  std::shared_ptr<KLSessionManager> manager;

 private:
  void stop() {
    if (!manager) return;
    manager->shutdown();
    manager.reset();
  }
};

TEST_F(ManagerLifetimeTest, AHostMayShutTheManagerDownFromInsideItsCallbacks) {
  // A player notification (content start) and a poll result (a VAST document).
  const std::pair<std::int64_t, std::function<void(KLSessionManager&)>> callers[] = {
      {kPlaybackModeVoD,
       [this](KLSessionManager&) { postWithPlayhead(KlPlaybackStartedNotification, 0); }},
      {kPlaybackModeLive,
       [](KLSessionManager& m) { m.pollingForVASTResponseDidParseData("<VAST/>", 5); }},
  };
  for (const auto& [mode, call] : callers) {
    SCOPED_TRACE(mode);
    auto observer = std::make_shared<ShuttingDownAnalyticObserver>();
    observer->manager = makeManager(mode);
    observer->manager->subscribeToAnalyticEvents(observer);
    managers_.clear();
    observer_->release();
    KLSessionManager* raw = observer->manager.get();
    std::weak_ptr<KLSessionManager> watched = observer->manager;
    // The observer is to be the only owner, also of the thread that loaded the manager.
    ASSERT_TRUE(runUntil([&] { return watched.use_count() == 1; }));
    call(*raw);
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(mainLoop().timerCount(), 0u) << "nothing scheduled after the shutdown";
  }
}

}  // namespace
}  // namespace kalvora
