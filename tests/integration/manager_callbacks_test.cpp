// The integration manager against a stand-in session manager: what it does when the session is
// ready, how ad breaks and adverts become the player's ad information and the More button, the
// click-throughs it opens, and its cleanup when the player stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/KRStream.h"
#include "kalvora/integration/OrvKalvoraManager.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "orvcore/OrvPlayerView.h"
#include "orvcore/OrvSimulatedPlayer.h"
#include "orvcore/OrvURLOpener.h"
#include "support/MainLoopFixture.h"
#include "tests/integration/fake_orv_player.h"

namespace kalvora {
namespace {

using Lines = std::vector<std::string>;
// Drives the integration manager by hand and reads the effects from recorders around it. The
// fixture supplies a fake player with a view, a recording delegate and a player observer; start()
// creates the manager and hands it the fake session, after which each test calls the manager's
// callbacks directly. The session's notification recorder exists only once the manager has called
// setVideoPlayer(), so checks on notifications need start() or its equivalent first. Callbacks
// made from another thread take effect only after runUntilIdle().
constexpr const char* kPlayerURL = "http://127.0.0.1:1/live/s/master.m3u8;jsessionid=A";

// Stands in for the library's session manager: records what the integration manager asks of
// it, and follows the player's notifications the way the real one does (by sender).
class FakeSessionManager : public KRSessionManager {
 public:
  std::int64_t initialisationState() const override { return kStateInitialisedWithAnalytics; }
  std::int64_t playbackMode() const override { return kPlaybackModeLive; }
  std::optional<AdBreakList> timeline() const override { return std::nullopt; }
  // The list holds a strong reference, so a subscribed manager stays alive until it unsubscribes
  // or the list itself goes.
  void subscribeToAnalyticEvents(std::shared_ptr<KRAnalyticObserver> observer) override {
    subscribed.push_back(std::move(observer));
  }
  // The counter rises even when the observer is not in the list, so a cleanup that runs twice
  // shows up as 2.
  void unsubscribeFromAnalyticEvents(const std::shared_ptr<KRAnalyticObserver>& o) override {
    std::erase(subscribed, o);
    ++unsubscribes;
  }
  std::optional<TrackingEventList> suppressAnalytics(bool) override { return std::nullopt; }
  void shutdown() override {}
  void postErrorToDelegate(platform::ErrorPtr) override {}
  // The number of opened URLs is taken before anything else, which lets a test prove that the
  // player had not yet been told to open the stream. The recorder listens to this player alone, as
  // the sender. A refused player is still stored and recorded, and the error argument is left
  // untouched.
  bool setVideoPlayer(std::shared_ptr<KRVideoPlayer> player, platform::ErrorPtr*) override {
    opensBeforeSet = urlsOpened ? urlsOpened() : 0;
    player_ = std::move(player);
    notifications = std::make_unique<testing::NotificationRecorder>(player_.get());
    return acceptsPlayer;
  }
  const std::shared_ptr<KRVideoPlayer>& videoPlayer() const override { return player_; }
  bool fireTrackingEvent(KRETrackingEvent) override { return false; }
  bool fireTrackingEvent(KRETrackingEvent, const std::optional<std::string>&) override {
    return false;
  }
  bool fireIconTrackingEvent(KRETrackingEvent, std::int64_t) override { return false; }
  void preloadVAST() override {}
  void fullScreenModeDidChange(bool) override {}
  void seekDidStart(double) override {}
  void seekDidEnd(double) override {}
  void linearEventDidOccur(const std::string&) override {}
  void nonlinearEventDidOccur(const std::string&, const std::string&) override {}
  void linearClickThroughDidOccur() override { ++clickThroughs; }
  void nonlinearClickThroughDidOccur(const std::string&) override {}
  void iconClickThroughDidOccur(std::int64_t) override {}
  void iconViewDidOccur(std::int64_t) override {}

  // Set to false before start() to make setVideoPlayer() report a refusal.
  bool acceptsPlayer = true;
  // May stay empty; setVideoPlayer() then counts zero opened URLs.
  std::function<std::size_t()> urlsOpened;
  std::size_t opensBeforeSet = 0;
  std::vector<std::shared_ptr<KRAnalyticObserver>> subscribed;
  int unsubscribes = 0;
  int clickThroughs = 0;
  // Null until setVideoPlayer() has run, and replaced by a fresh recorder on a further call.
  std::unique_ptr<testing::NotificationRecorder> notifications;

 private:
  std::shared_ptr<KRVideoPlayer> player_;
};

// Only the source URL carries information here. The other members return neutral values: a live
// stream without a timeline, a known start or ad breaks at either end.
class FakeStream : public KRStream {
 public:
  std::string streamIdentifier() const override { return "stream"; }
  std::int64_t playbackMode() const override { return kPlaybackModeLive; }
  std::optional<platform::Date> streamStart() const override { return std::nullopt; }
  double streamWindowStart() const override { return 0; }
  double streamWindowEnd() const override { return 0; }
  double streamWindowSize() const override { return 0; }
  double streamDuration() const override { return 0; }
  std::optional<platform::URL> streamSource() const override {
    return platform::URL::fromString(kPlayerURL);
  }
  std::optional<Timeline> timeline() const override { return std::nullopt; }
  bool isFailover() const override { return false; }
  bool hasPrerollAdBreak() const override { return false; }
  bool hasPostrollAdBreak() const override { return false; }
};

// The duration in the expected lines is end minus start, so 10 to 25 shows as 15. A linear
// creative is set even without a click-through, so tests can pass it on and get the case of a
// creative that has no URL.
std::shared_ptr<KLAdvert> advert(const std::string& id, double start, double end,
                                 bool filler = false, const std::string& clickThrough = {}) {
  auto a = std::make_shared<KLAdvert>();
  a->setIdentifier(id);
  a->setStart(start);
  a->setEnd(end);
  a->setIsFiller(filler);
  auto linear = std::make_shared<KLLinearCreative>();
  if (!clickThrough.empty()) linear->setClickthroughURLText(clickThrough);
  a->setLinearCreative(linear);
  return a;
}

// The break spans from the first advert's start to the last one's end: adverts at 10 to 25 and 25
// to 40 give a duration of 30. An empty list gives 0 to 0. The position is what observers see as
// the break index.
std::shared_ptr<KLAdBreak> adBreak(const std::string& id, KLAdBreak::AdvertList adverts,
                                   std::int64_t position = 0) {
  auto b = std::make_shared<KLAdBreak>();
  b->setIdentifier(id);
  // Start and end have to be read before the list is moved into the break below.
  b->setStart(adverts.empty() ? 0 : adverts.front()->start());
  b->setEnd(adverts.empty() ? 0 : adverts.back()->end());
  b->setPositionInStream(position);
  b->setAdvertArray(std::move(adverts));
  return b;
}

// The manager starts the adapter from inside the ready notification's delivery, so the start
// reaches the centre's observers while the ready notification is still being delivered.
bool heardStart(const FakeSessionManager& session) {
  // Exactly one start is required, so an adapter that starts twice fails as well. The session must
  // already have been given a player, or there is no recorder to ask.
  const Lines names = session.notifications->names();
  return std::count(names.begin(), names.end(), "KlPlaybackStartedNotification") == 1;
}

// Holds the collaborators of one manager. A test that needs another player creates its own manager
// in manager_ and leaves the remaining parts as they are.
class ManagerCallbacksTest : public testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    player_ = std::make_shared<testing::FakeOrvPlayer>();
    view_ = std::make_shared<orvcore::OrvPlayerView>();
    player_->setPlayerView(view_);
    playerObserver_ = std::make_shared<testing::AdInfoRecorder>();
    player_->registerObserver(playerObserver_);
    delegate_ = std::make_shared<testing::RecordingDelegate>();
    session_ = std::make_shared<FakeSessionManager>();
    // A raw pointer is captured so that the session does not keep the player alive; the fixture's
    // player therefore has to outlive the session.
    session_->urlsOpened = [player = player_.get()] { return player->openedUrls.size(); };
    // The opener is shared by the whole process and the handler captures this fixture, so
    // TearDown() must remove it before the fixture goes away.
    orvcore::OrvURLOpener::shared().setHandler(
        [this](const std::string& url) { opened_.push_back(url); });
  }
  void TearDown() override {
    orvcore::OrvURLOpener::shared().setHandler(nullptr);
    // The manager is stopped before it is released, because the session's subscriber list also
    // holds it and resetting manager_ alone would not end it. Tests that have already stopped it
    // get here a second time, which has no further effect.
    if (manager_) manager_->willStop(*player_);
    manager_.reset();
    session_.reset();
    ManualClockTest::TearDown();
  }

  // A manager without a session of the library, then the stand-in's initialisation.
  void start() {
    manager_ = OrvKalvoraManager::create(kPlayerURL, player_, KRSessionProperties(),
                                         KalvoraStreamType::noTargetType, delegate_, false);
    // The call is made directly, in the place of the library's own session start-up, so its
    // effects are there as soon as start() returns.
    manager_->sessionDidInitialise(session_, std::make_shared<FakeStream>());
  }

  std::shared_ptr<testing::FakeOrvPlayer> player_;
  std::shared_ptr<orvcore::OrvPlayerView> view_;
  std::shared_ptr<testing::AdInfoRecorder> playerObserver_;
  std::shared_ptr<testing::RecordingDelegate> delegate_;
  std::shared_ptr<FakeSessionManager> session_;
  std::shared_ptr<OrvKalvoraManager> manager_;
  Lines opened_;
};

TEST_F(ManagerCallbacksTest, TheSessionGetsTheAdapterAndTheManagerBeforeThePlayerOpensTheStream) {
  // The capture has to be in place before start(), since the expected lines are written during
  // that call.
  testing::LogCapture log;
  start();
  ASSERT_NE(manager_->krVideoPlayer(), nullptr);
  EXPECT_EQ(session_->videoPlayer(), manager_->krVideoPlayer());
  // Zero here, together with the one opened URL below, proves the order: first the session gets
  // the adapter, then the player opens the stream.
  EXPECT_EQ(session_->opensBeforeSet, 0u);
  ASSERT_EQ(session_->subscribed.size(), 1u);
  EXPECT_EQ(session_->subscribed[0], manager_);
  EXPECT_EQ(player_->openedUrls, Lines{kPlayerURL});
  EXPECT_TRUE(log.contains("sessionDidInitialise with URL: " + std::string(kPlayerURL)));
  EXPECT_TRUE(log.contains("sessionManager.initialisationState: Initialised (analytics)"));
  EXPECT_EQ(manager_->version(), "1.7.0");

  // The ready stream starts the adapter by itself: the session hears the start.
  manager_->krVideoPlayer()->streamReadyToPlay(*player_);
  EXPECT_TRUE(log.contains("Kalvora Ad tracks loaded - video item ready"));
  EXPECT_TRUE(heardStart(*session_));
}

// Breaks the framework's promise on purpose: ready inside handleUrl.
class ReadyAtOncePlayer : public testing::FakeOrvPlayer {
 public:
  // The URL is recorded first, then readiness is announced while the manager is still inside its
  // own call to handleUrl(). Only observers registered by that moment hear it, so the test fails
  // if the adapter is registered after the stream is opened.
  void handleUrl(const std::string& url) override {
    FakeOrvPlayer::handleUrl(url);
    observable()->forEach(
        [this](orvcore::OrvPlayerEventObserver& o) { o.streamReadyToPlay(*this); });
  }
};

TEST_F(ManagerCallbacksTest, APlayerReadyAtOnceStillStartsTheSession) {
  auto player = std::make_shared<ReadyAtOncePlayer>();
  manager_ = OrvKalvoraManager::create(kPlayerURL, player, KRSessionProperties(),
                                       KalvoraStreamType::noTargetType, delegate_, false);
  manager_->sessionDidInitialise(session_, std::make_shared<FakeStream>());
  EXPECT_TRUE(heardStart(*session_));
  // TearDown() passes the fixture's player, so the manager is stopped here with the player it was
  // created for.
  manager_->willStop(*player);
}

TEST_F(ManagerCallbacksTest, TheSimulatedPlayersReadinessStartsPlaybackWithoutTheHost) {
  auto player = std::make_shared<orvcore::OrvSimulatedPlayer>();
  manager_ = OrvKalvoraManager::create(kPlayerURL, player, KRSessionProperties(),
                                       KalvoraStreamType::noTargetType, delegate_, false);
  manager_->sessionDidInitialise(session_, std::make_shared<FakeStream>());
  EXPECT_EQ(session_->notifications->size(), 0u) << "the framework is never ready inside handleUrl";
  // The simulated player becomes ready on the manual clock, so nothing happens until the test
  // moves the time forward.
  advance(0.5);
  EXPECT_TRUE(heardStart(*session_));
  manager_->willStop(*player);
}

// The refusal comes without an error object, so the log line must not depend on one. The
// subscription has to follow all the same.
TEST_F(ManagerCallbacksTest, ARefusedPlayerIsLoggedAndAnalyticsAreStillSubscribed) {
  testing::LogCapture log;
  session_->acceptsPlayer = false;
  start();
  EXPECT_TRUE(log.contains("Error while setting Kalvora player"));
  EXPECT_EQ(session_->subscribed.size(), 1u);
}

// The first advert of the second break must be at position 1 again, not 3, while the break index
// moves from 0 to 1.
TEST_F(ManagerCallbacksTest, AdvertPositionsCountWithinEachBreak) {
  start();
  auto a1 = advert("ad-1", 10, 25);
  auto a2 = advert("ad-2", 25, 40);
  auto b1 = adBreak("break-1", {a1, a2});
  auto c1 = advert("ad-3", 100, 110);
  auto b2 = adBreak("break-2", {c1}, 1);
  manager_->advertBreakDidStart(b1);
  EXPECT_EQ(manager_->advertDidStart(a1), std::nullopt);
  manager_->advertDidEnd(a1);
  manager_->advertDidStart(a2);
  manager_->advertDidEnd(a2);
  manager_->advertBreakDidEnd(b1);
  manager_->advertBreakDidStart(b2);
  manager_->advertDidStart(c1);

  // The observers receive converted values, whereas the delegate list below shows that the host is
  // handed the library's own objects, in the same order of events.
  EXPECT_EQ(playerObserver_->calls,
            (Lines{"breakStart ads=2 duration=30 index=0",
                   "adStart KalvoraAd ad-1 position=1 duration=15 KALVORA",
                   "adEnd KalvoraAd ad-1 position=1 duration=15 KALVORA",
                   "adStart KalvoraAd ad-2 position=2 duration=15 KALVORA",
                   "adEnd KalvoraAd ad-2 position=2 duration=15 KALVORA",
                   "breakEnd ads=2 duration=30 index=0", "breakStart ads=1 duration=10 index=1",
                   "adStart KalvoraAd ad-3 position=1 duration=10 KALVORA"}));
  EXPECT_EQ(delegate_->calls,
            (Lines{"advertBreakDidStart break-1", "advertDidStart ad-1", "advertDidEnd ad-1",
                   "advertDidStart ad-2", "advertDidEnd ad-2", "advertBreakDidEnd break-1",
                   "advertBreakDidStart break-2", "advertDidStart ad-3"}));
}

TEST_F(ManagerCallbacksTest, TheMoreButtonShowsForAdvertsThatAreNotFillers) {
  start();
  const auto& button = *manager_->moreButton();
  EXPECT_EQ(button.title(), "Learn More");
  EXPECT_EQ(button.titleColor(), orvcore::OrvColor::white());
  EXPECT_TRUE(button.isUnderlined());
  EXPECT_FALSE(button.translatesAutoresizingMaskIntoConstraints);
  EXPECT_GT(button.frame.width, 0);

  auto filler = advert("filler", 0, 5, true);
  manager_->advertBreakDidStart(adBreak("b", {filler}));
  manager_->advertDidStart(filler);
  // A filler leaves the button out of the view but is still announced to the player's observers as
  // an ordinary advert.
  EXPECT_EQ(button.superview(), nullptr);
  EXPECT_EQ(playerObserver_->calls.back(),
            "adStart KalvoraAd filler position=1 duration=5 KALVORA");
  manager_->advertDidEnd(filler);

  auto real = advert("real", 5, 20);
  manager_->advertDidStart(real);
  EXPECT_EQ(button.superview(), view_);
  EXPECT_TRUE(button.hasTouchUpInsideAction());
  ASSERT_EQ(view_->constraints().size(), 2u);
  const auto& top = view_->constraints()[0];
  EXPECT_EQ(top.firstItem.lock(), manager_->moreButton());
  EXPECT_EQ(top.firstAttribute, orvcore::OrvLayoutAttribute::top);
  EXPECT_EQ(top.secondItem.lock(), view_);
  // The button sits 52 from the top. The trailing constant below is negative, which with a
  // multiplier of 1 places its edge 10 inside the view's own.
  EXPECT_EQ(top.constant, 52);
  const auto& trailing = view_->constraints()[1];
  EXPECT_EQ(trailing.firstAttribute, orvcore::OrvLayoutAttribute::trailing);
  EXPECT_EQ(trailing.secondAttribute, orvcore::OrvLayoutAttribute::trailing);
  EXPECT_EQ(trailing.constant, -10);
  EXPECT_EQ(trailing.multiplier, 1.0);

  // A tap is reported to the session; opening the address is a separate step, done when
  // linearClickThroughDidOccur() comes back to the manager.
  manager_->moreButton()->tap();
  EXPECT_EQ(session_->clickThroughs, 1);

  manager_->advertDidEnd(real);
  EXPECT_EQ(button.superview(), nullptr);
  EXPECT_FALSE(button.hasTouchUpInsideAction());
  // The constraints have to go with the button, or those of the next advert would pile up on top
  // of them.
  EXPECT_TRUE(view_->constraints().empty());
  EXPECT_EQ(manager_->advertCounter(), 2) << "the filler counts too";
}

TEST_F(ManagerCallbacksTest, WithoutAPlayerViewTheButtonStaysHidden) {
  testing::LogCapture log;
  // The view is taken away before start(), and the advert is still announced to the observer
  // although it has no button and no break was started.
  player_->setPlayerView(nullptr);
  start();
  manager_->advertDidStart(advert("ad", 0, 10));
  EXPECT_EQ(manager_->moreButton()->superview(), nullptr);
  EXPECT_TRUE(log.contains("No player view to configure button"));
  EXPECT_EQ(playerObserver_->calls.size(), 1u);
}

TEST_F(ManagerCallbacksTest, OnlyWebClickThroughsAreOpened) {
  start();
  // A click-through is either opened with exactly the text given or not opened at all. The last
  // two cases have an accepted scheme and are refused for the space and the line break inside
  // them.
  const struct {
    const char* clickThrough;
    bool opened;
  } cases[] = {
      {"https://advertiser.example/landing?ad=1", true},
      {"", false},  // no click-through in the document
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"http://advertiser.example/a b", false},
      {"http://advertiser.example/a\nInjected: 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clickThrough);
    // Clearing the list lets each case be judged alone; otherwise the address opened by the first
    // would count against the rest.
    opened_.clear();
    auto a = advert("ad", 0, 10, false, c.clickThrough);
    manager_->linearClickThroughDidOccur(a->linearCreative());
    EXPECT_EQ(opened_, c.opened ? Lines{c.clickThrough} : Lines{});
  }
  testing::LogCapture log;
  // A null creative must end in a log line, not in a crash or an opened address.
  manager_->linearClickThroughDidOccur(nullptr);
  EXPECT_TRUE(log.contains("linearClickThroughDidOccur without a valid URL"));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(ManagerCallbacksTest, ContentEventsAndFailuresReachTheDelegate) {
  testing::LogCapture log;
  start();
  manager_->contentDidStart(0);
  manager_->contentDidPause(12.5);
  manager_->contentDidResume(12.5);
  manager_->contentDidEnd(60);
  // The cast names the advert overload, since a second one takes a non-linear creative.
  manager_->trackingEventDidOccur(KREStartEvent, std::shared_ptr<KRAdvert>(advert("a", 0, 1)));
  // The text the delegate reads comes from the "description" entry of the error.
  manager_->operationDidFailWithError(platform::makeError("d", 7005, {{"description", "gone"}}));
  EXPECT_EQ(delegate_->calls,
            (Lines{"contentDidStart 0", "contentDidPause 12.5", "contentDidResume 12.5",
                   "contentDidEnd 60", "trackingEvent " + std::to_string(KREStartEvent) + " a",
                   "operationDidFailWithError gone"}));
  EXPECT_TRUE(log.contains("contentDidPause (playhead:12.5"));
  EXPECT_TRUE(log.contains("operationDidFailWithError: gone"));
}

TEST_F(ManagerCallbacksTest, StoppingCleansUpOnceAndLateCallbacksChangeNothing) {
  testing::LogCapture log;
  start();
  auto adapter = manager_->krVideoPlayer();
  // The adapter has to be running before the stop, so that there is a playback to end and a
  // notification to check.
  adapter->streamReadyToPlay(*player_);
  manager_->advertDidStart(advert("ad", 0, 10));
  // Counted while the adapter is still registered. The stop must lower it by exactly one, leaving
  // the test's own observer in place.
  const std::size_t observersBefore = player_->observable()->size();
  ASSERT_NE(manager_->moreButton()->superview(), nullptr);

  // The framework may announce the stop from its own thread.
  std::thread([&] { manager_->willStop(*player_); }).join();
  // The call has returned on the other thread and nothing has changed yet: the cleanup waits in
  // the main loop until runUntilIdle() runs it.
  EXPECT_FALSE(manager_->isStopped());
  runUntilIdle();
  EXPECT_TRUE(manager_->isStopped());
  EXPECT_TRUE(log.contains("Cleanning Kalvora"));
  EXPECT_EQ(manager_->moreButton()->superview(), nullptr);
  EXPECT_EQ(session_->unsubscribes, 1);
  EXPECT_TRUE(session_->subscribed.empty());
  EXPECT_EQ(manager_->krSessionManager(), nullptr);
  EXPECT_EQ(manager_->krVideoPlayer(), nullptr);
  EXPECT_EQ(manager_->delegate(), nullptr);
  EXPECT_EQ(player_->observable()->size(), observersBefore - 1);
  EXPECT_EQ(session_->notifications->names().back(), "KlPlaybackPausedNotification");
  // The completed mark tells the final stop apart from a pause that playback could resume from.
  EXPECT_EQ(completedOf(session_->notifications->received().back().notification), true);

  // A second stop, now on the main thread, must not unsubscribe again.
  manager_->willStop(*player_);
  EXPECT_EQ(session_->unsubscribes, 1);

  // The recorders are kept as they are and their sizes compared afterwards, so a single extra call
  // from any late callback is noticed.
  const std::size_t delegateCalls = delegate_->calls.size();
  const std::size_t observerCalls = playerObserver_->calls.size();
  auto late = std::make_shared<FakeSessionManager>();
  manager_->sessionDidInitialise(late, std::make_shared<FakeStream>());
  manager_->advertBreakDidStart(adBreak("b", {advert("late", 0, 10)}));
  manager_->advertDidStart(advert("late", 0, 10));
  manager_->contentDidEnd(10);
  manager_->operationDidFailWithError(platform::makeError("d", 1));
  // The address is one that would be opened while the manager runs, so it is the stop that keeps
  // it from opening.
  manager_->linearClickThroughDidOccur(
      advert("x", 0, 1, false, "https://a.example/")->linearCreative());
  // A late session must be left alone entirely: it gets no player, no subscriber, and does not
  // become the manager's session.
  EXPECT_EQ(late->videoPlayer(), nullptr);
  EXPECT_TRUE(late->subscribed.empty());
  EXPECT_EQ(manager_->krSessionManager(), nullptr);
  EXPECT_EQ(delegate_->calls.size(), delegateCalls);
  EXPECT_EQ(playerObserver_->calls.size(), observerCalls);
  EXPECT_EQ(manager_->moreButton()->superview(), nullptr);
  EXPECT_TRUE(opened_.empty());
  // Commands to the adapter the manager let go of find no session either.
  adapter->play();
}

TEST_F(ManagerCallbacksTest, LifecycleEventsFromThePlayersThreadStopAndRestartTheAdapter) {
  testing::LogCapture log;
  start();
  auto adapter = manager_->krVideoPlayer();
  adapter->streamReadyToPlay(*player_);
  // The first start is dropped from the record, because heardStart() at the end accepts exactly
  // one and has to see the restart.
  session_->notifications->clear();

  std::thread([&] { manager_->onHandledResignActive(*player_); }).join();
  // As with the stop, the event from the player's thread is only queued at this point; the pause
  // appears once the main loop has run.
  EXPECT_EQ(session_->notifications->size(), 0u);
  runUntilIdle();
  EXPECT_EQ(session_->notifications->names(), Lines{"KlPlaybackPausedNotification"});
  // Resigning active does more than pause: the adapter falls back to its uninitialised state and
  // needs a new start.
  EXPECT_EQ(adapter->initialised(), OrvKalvoraVideoPlayer::Initialised::notInitialised);

  std::thread([&] { manager_->onHandledDidBecomeActive(*player_); }).join();
  runUntilIdle();
  EXPECT_EQ(log.count("OrvKrVideoPlayer initilization pending"), 1u)
      << "the adapter waits for the stream to be ready again";
  // Becoming active only left a start pending. Readiness of the stream completes it, and the
  // session hears a start once more.
  adapter->streamReadyToPlay(*player_);
  EXPECT_TRUE(heardStart(*session_));
}

}  // namespace
}  // namespace kalvora
