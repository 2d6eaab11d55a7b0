/*
 * Runs session managers against a local HTTP server and checks what the host's observer is handed.
 * A test usually creates a manager, runs the main loop until the observer has been called, and
 * then reads the manager, stream or error it collected. Results arrive through the main run loop,
 * so nothing may be read from the observer before that wait. Manager and observer can hold each
 * other, so tests end with release() or shutdown() to break the cycle, and several use weak
 * pointers to check that managers really go.
 */
#include "manager/KLSessionManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "kalvora/KRAnalyticObserver.h"
#include "kalvora/KRError.h"
#include "kalvora/platform/Log.h"
#include "kalvora/platform/RunLoop.h"
#include "manager/recording_session_observer.h"
#include "reporting/KLPublishAndSubscribe.h"
#include "session/KLLivePauseSession.h"
#include "session/KLLiveSession.h"
#include "support/LocalServer.h"

namespace kalvora {
namespace {

using ::kalvora::testing::LocalServer;
using ::kalvora::testing::RecordingSessionObserver;
using platform::RunLoop;
using platform::URL;

// Only the initialisers make managers: one built around them would have no properties to answer
// its providers with.
static_assert(!std::is_default_constructible_v<KLSessionManager::Token>);
// Hosts see only the interface, and no class operation hands them a manager.
static_assert(std::is_abstract_v<KRSessionManager>);
// The live kinds give the session adapter of the proxy path, never a manager.
static_assert(std::is_same_v<decltype(KRSessionManager::createForLive({}, {}, nullptr)),
                             std::shared_ptr<KRSessionAdapter>>);
static_assert(std::is_same_v<decltype(KRSessionManager::createForLivePause({}, {}, nullptr)),
                             std::shared_ptr<KRSessionAdapter>>);

// Builds a master playlist with a single variant. The tags are pasted in unchanged, so each one
// must bring its own newline or it would run into the variant line; an empty string gives a
// playlist without analytics or pause URL.
std::string master(const std::string& tags) {
  return "#EXTM3U\n" + tags + "#EXT-X-STREAM-INF:BANDWIDTH=800000\nv/800.m3u8\n";
}

class KRSessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp and keeps the test body from running, though TearDown still
    // does.
    ASSERT_TRUE(server_.start());
    // The path parameter matters: the stream URL is expected to pick it up ahead of its query, so
    // /analytics.m3u8?a=1 becomes /analytics.m3u8;jsessionid=J1?a=1.
    analytics_ = server_.url("/poll;jsessionid=J1");
    // The URLs are quoted here but bare in /analytics.m3u8, so both spellings of the tag value get
    // parsed.
    server_.serve("/both.m3u8", 200,
                  master("#EXT-X-KALVORA-ANALYTICS-URL:\"" + analytics_ +
                         "\"\n#EXT-X-KALVORA-PAUSE:\"" + server_.url("/pause") + "\"\n"));
    server_.serve("/analytics.m3u8", 200,
                  master("#EXT-X-KALVORA-ANALYTICS-URL:" + analytics_ + "\n"));
    server_.serve("/plain.m3u8", 200, master(""));
    server_.serve("/missing.m3u8", 404, "");
    // The sink may be called off the main thread, hence the lock around log_.
    platform::Log::setSink([this](std::string_view line) {
      std::lock_guard<std::mutex> guard(logMutex_);
      log_.emplace_back(line);
    });
  }
  void TearDown() override {
    observer_->release();
    // The sink captures this, so it has to be removed before the fixture and its log are
    // destroyed.
    platform::Log::setSink(nullptr);
  }

  LocalServer server_;
  std::string analytics_;
  std::shared_ptr<RecordingSessionObserver> observer_ =
      std::make_shared<RecordingSessionObserver>();
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(KRSessionManagerTest, LiveLoadHandsOverTheManagerAsynchronouslyOnTheMainThread) {
  KRSessionProperties properties;
  KRSessionManager::createForLive(URL::fromString(server_.url("/analytics.m3u8?a=1")), properties,
                                  observer_);
  // The observer must not be called from within createForLive, even if the load is quick; hosts
  // can rely on the call returning first.
  EXPECT_EQ(observer_->calls(), 0u);
  ASSERT_TRUE(observer_->waitForCalls());
  ASSERT_EQ(observer_->managers.size(), 1u);
  EXPECT_TRUE(observer_->allOnMainThread);

  auto manager = observer_->managers[0];
  auto stream = observer_->streams[0];
  EXPECT_EQ(manager->initialisationState(), KRSessionManager::kStateInitialisedWithAnalytics);
  EXPECT_EQ(manager->playbackMode(), 1);
  // The stream given to the host and the manager's session are one object seen through two
  // interfaces, not a wrapper and its content.
  EXPECT_EQ(std::dynamic_pointer_cast<KLSession>(stream), manager->session());
  EXPECT_EQ(stream->streamSource()->absoluteString(),
            server_.url("/analytics.m3u8;jsessionid=J1?a=1"));
  EXPECT_EQ(manager->session()->analyticUrl(), analytics_);
  EXPECT_FALSE(manager->timeline()->empty());
  // The session has a copy of the manager's properties, which has a copy of the host's.
  EXPECT_NE(manager->session()->properties(), manager->sessionLoadProperties());
  EXPECT_EQ(*manager->session()->properties(), properties);
  std::lock_guard<std::mutex> guard(logMutex_);
  // The whole log is compared, so a second line written during the load would fail the test as
  // well.
  EXPECT_EQ(log_, std::vector<std::string>{"AdManagement SDK version:1.7.0"});
}

TEST_F(KRSessionManagerTest, InitialisationStateFollowsTheUrlsFound) {
  struct Case {
    bool livePause;
    const char* path;
    std::int64_t state;
  };
  // A live load needs only the analytics URL to reach state 1. Live pause needs both: /both.m3u8
  // gives 1, /analytics.m3u8 lacks the pause URL and gives 3, and /plain.m3u8, without analytics,
  // gives 2 for either kind.
  const Case cases[] = {
      {false, "/both.m3u8", 1},     {false, "/plain.m3u8", 2}, {true, "/both.m3u8", 1},
      {true, "/analytics.m3u8", 3}, {true, "/plain.m3u8", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh observer for each case keeps index 0 pointing at this case's manager.
    auto observer = std::make_shared<RecordingSessionObserver>();
    auto url = URL::fromString(server_.url(c.path));
    if (c.livePause) {
      KRSessionManager::createForLivePause(url, {}, observer);
    } else {
      KRSessionManager::createForLive(url, {}, observer);
    }
    ASSERT_TRUE(observer->waitForCalls());
    ASSERT_EQ(observer->managers.size(), 1u);
    EXPECT_EQ(observer->managers[0]->initialisationState(), c.state);
    // On this path the mode follows the creation call and not the URLs found: live pause without a
    // pause URL ends in state 3 but stays in mode 3. The adapter path below falls back to mode 1
    // instead.
    EXPECT_EQ(observer->managers[0]->playbackMode(), c.livePause ? 3 : 1);
    observer->release();
  }
}

TEST_F(KRSessionManagerTest, AFailedLoadReportsTheErrorAndLetsTheManagerGo) {
  // Only a weak pointer is kept, so the test does not prolong the manager's life; it has to stay
  // alive by itself until the load has failed.
  std::weak_ptr<KLSessionManager> manager = KLSessionManager::initWithLiveURL(
      URL::fromString(server_.url("/missing.m3u8")), {}, observer_);
  ASSERT_TRUE(observer_->waitForCalls());
  ASSERT_EQ(observer_->errors.size(), 1u);
  EXPECT_EQ(observer_->errors[0]->code(), KRErrorBadStatus);
  EXPECT_EQ(observer_->errors[0]->value(kKlExtraErrorKey), "404");
  EXPECT_TRUE(observer_->allOnMainThread);
  // The manager may outlast the error callback for a moment, so the loop runs until it is gone or
  // five seconds pass; the check that follows decides the result.
  RunLoop::main().runUntil([&] { return manager.expired(); }, std::chrono::seconds(5));
  EXPECT_TRUE(manager.expired());
}

TEST_F(KRSessionManagerTest, FailoverIsReportedAsSuccessAndPlaysTheFailoverUrl) {
  KRSessionProperties properties;
  const std::string failover = server_.url("/backup/master.m3u8");
  properties.setFailoverURL(URL::fromString(failover));
  KRSessionManager::createForLive(URL::fromString(server_.url("/missing.m3u8")), properties,
                                  observer_);
  ASSERT_TRUE(observer_->waitForCalls());
  ASSERT_EQ(observer_->managers.size(), 1u);
  auto manager = observer_->managers[0];
  // The failover playlist is never fetched, as the request count at the end shows, so no analytics
  // URL can be found in it.
  EXPECT_EQ(manager->initialisationState(), KRSessionManager::kStateInitialisedWithoutAnalytics);
  auto stream = observer_->streams[0];
  EXPECT_TRUE(stream->isFailover());
  EXPECT_EQ(manager->session()->source()->absoluteString(), failover);
  EXPECT_EQ(stream->streamSource()->absoluteString(), failover);
  // The failover URL is cleared in the manager's own copy of the properties only; the host's
  // object keeps it.
  EXPECT_FALSE(manager->sessionLoadProperties()->failoverURL());
  EXPECT_TRUE(properties.failoverURL());
  EXPECT_EQ(server_.requestCount("/backup/master.m3u8"), 0u);
}

TEST_F(KRSessionManagerTest, TheInitProxyPathGivesAnAdapterAndLoadsNothingItself) {
  KRSessionProperties properties;
  properties.setUseProxy(true);
  auto url = URL::fromString(server_.url("/both.m3u8"));
  auto live = KRSessionManager::createForLive(url, properties, observer_);
  auto livePause = KRSessionManager::createForLivePause(url, properties, observer_);
  ASSERT_NE(live, nullptr);
  ASSERT_NE(livePause, nullptr);
  EXPECT_NE(live->playerURL(), livePause->playerURL());
  // Draining the loop first makes the zero counts meaningful: a callback already queued would have
  // been delivered by now.
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(observer_->calls(), 0u);
  EXPECT_EQ(server_.requestCount("/both.m3u8"), 0u);

  // Start-over streams do not consult the flag: they load at once.
  auto startOver = std::make_shared<RecordingSessionObserver>();
  KRSessionManager::createForNonLinearStartOver(url, properties, startOver);
  ASSERT_TRUE(startOver->waitForCalls());
  EXPECT_EQ(server_.requestCount("/both.m3u8"), 1u);
  startOver->release();
}

TEST_F(KRSessionManagerTest, AdapterPathBuildsTheSessionWithoutLoading) {
  struct Case {
    std::int64_t mode;
    const char* analytics;
    const char* pause;
    std::int64_t state;
    std::int64_t managerMode;  // -1: no stream
  };
  // State and mode are settled separately. Mode 3 with analytics but no pause URL gives state 3
  // and falls back to mode 1, while mode 3 with only a pause URL gives state 2 and stays in mode
  // 3. Modes 0 and 2 build no session, yet their state still follows the analytics URL.
  const Case cases[] = {
      {1, "http://a/p", "", 1, 1},
      {1, "", "", 2, 1},
      {3, "http://a/p", "http://a/z", 1, 3},
      {3, "http://a/p", "", 3, 1},
      {3, "", "http://a/z", 2, 3},
      {0, "http://a/p", "", 1, -1},
      {2, "", "", 2, -1},
  };
  const auto playlist = *URL::fromString(server_.url("/live/master.m3u8"));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " analytics '" << c.analytics << "'");
    auto observer = std::make_shared<RecordingSessionObserver>();
    KLSessionManager::createForLiveWithAdapter(playlist, c.analytics, c.pause, {}, observer,
                                               nullptr, c.mode);
    EXPECT_EQ(observer->calls(), 0u);
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(observer->managers.size(), 1u);
    auto manager = observer->managers[0];
    EXPECT_EQ(manager->initialisationState(), c.state);
    if (c.managerMode < 0) {
      EXPECT_EQ(observer->streams[0], nullptr);
      EXPECT_EQ(manager->session(), nullptr);
    } else {
      ASSERT_NE(observer->streams[0], nullptr);
      EXPECT_EQ(manager->playbackMode(), c.managerMode);
      EXPECT_EQ(manager->session()->analyticUrl(), c.analytics);
      // The pause URL reaches the session only when the manager ends up in mode 3; after the
      // fallback to mode 1 it is empty.
      EXPECT_EQ(manager->session()->pauseUrl(), c.managerMode == 3 ? c.pause : "");
      EXPECT_EQ(observer->streams[0]->streamSource(), playlist);
    }
    observer->release();
  }
  // Counted over all cases together: the adapter path takes its URLs as arguments and requests
  // nothing.
  EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(KRSessionManagerTest, ACapturedRedirectIsLoadedByASecondManager) {
  server_.redirect("/start", "/analytics.m3u8?s=9");
  KRSessionProperties properties;
  properties.setIsRedirectURL(true);
  std::weak_ptr<KLSessionManager> redirectManager = KLSessionManager::initWithRedirectUrl(
      URL::fromString(server_.url("/start")), properties, observer_, 1);
  ASSERT_TRUE(observer_->waitForCalls());
  ASSERT_EQ(observer_->managers.size(), 1u);
  auto manager = observer_->managers[0];
  // This also holds if the capturing manager has already gone, since lock() then gives null.
  EXPECT_NE(manager, redirectManager.lock());
  // The capturing manager, which the host never sees, goes away with its broker.
  EXPECT_TRUE(
      RunLoop::main().runUntil([&] { return redirectManager.expired(); }, std::chrono::seconds(5)));
  EXPECT_EQ(manager->session()->source()->absoluteString(), server_.url("/analytics.m3u8?s=9"));
  EXPECT_FALSE(manager->sessionLoadProperties()->isRedirectURL());
  EXPECT_EQ(manager->initialisationState(), 1);
  EXPECT_EQ(manager->redirect(), nullptr);
  EXPECT_EQ(server_.requestCount("/start"), 1u);
  // One request in total means that the capture did not follow the redirect itself; the second
  // manager's load accounts for it.
  EXPECT_EQ(server_.requestCount("/analytics.m3u8"), 1u);
  EXPECT_TRUE(properties.isRedirectURL());
}

TEST_F(KRSessionManagerTest, AFailedRedirectCaptureReportsOnTheMainThread) {
  KRSessionProperties properties;
  properties.setIsRedirectURL(true);
  KRSessionManager::createForVoD(URL::fromString(server_.url("/missing.m3u8")), properties,
                                 observer_);
  KRSessionManager::createForLive(std::nullopt, properties, observer_);
  ASSERT_TRUE(observer_->waitForCalls(2));
  ASSERT_EQ(observer_->errors.size(), 2u);
  EXPECT_TRUE(observer_->allOnMainThread);
  std::vector<std::int64_t> codes = {observer_->errors[0]->code(), observer_->errors[1]->code()};
  // The two failures may arrive in either order, so the codes are sorted, and the expected list
  // has to be in ascending order too.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::int64_t>{platform::kTransferErrorBadURL,
                                              KRErrorRedirectNotCaptured}));
}

// Overrides nothing; it only serves as a subscriber whose presence shows in the size of the
// subscriber list.
class CountingAnalyticObserver : public KRAnalyticObserver {};

TEST_F(KRSessionManagerTest, AnswersForItsProvidersAndShutsDown) {
  KRSessionProperties properties;
  // The fraction is cut off, not rounded: 15.9 is answered as 15.
  properties.setTimeout(15.9);
  properties.setVastUrlIgnorePatterns(std::vector<std::string>{"x"});
  KLSessionManager::createForLiveWithAdapter(*URL::fromString("http://h/m.m3u8"), "http://a/p", "",
                                             properties, observer_, nullptr, 1);
  RunLoop::main().runUntilIdle();
  ASSERT_EQ(observer_->managers.size(), 1u);
  auto manager = observer_->managers[0];
  EXPECT_EQ(manager->requestTimeout(), 15);
  // Time-outs without a whole-second value (an unbounded wait, say) saturate; a positive one
  // under a second stays a limit rather than truncating to none.
  const std::pair<double, std::int64_t> timeouts[] = {
      {-0.9, 0},
      {0.5, 1},
      {1.9, 1},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {std::nan(""), 0},
  };
  for (auto [timeout, expected] : timeouts) {
    KRSessionProperties limited;
    limited.setTimeout(timeout);
    EXPECT_EQ(KLSessionManager::initWithProxyURL(*URL::fromString("http://h/m.m3u8"), "", "",
                                                 limited, nullptr, nullptr, 0)
                  ->requestTimeout(),
              expected)
        << timeout;
  }
  // Lets whatever the managers made in the loop have queued run out before the checks go on.
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(manager->vastUrlIgnoreList(), std::vector<std::string>{"x"});

  auto analytic = std::make_shared<CountingAnalyticObserver>();
  manager->subscribeToAnalyticEvents(analytic);
  // A null observer is ignored, so the list holds one subscriber and not two.
  manager->subscribeToAnalyticEvents(nullptr);
  EXPECT_EQ(manager->publishAndSubscribe()->subscribers().size(), 1u);
  manager->shutdown();
  EXPECT_TRUE(manager->publishAndSubscribe()->subscribers().empty());
  EXPECT_EQ(manager->context(), 0);
}

TEST_F(KRSessionManagerTest, ShutdownLetsAnObserverThatKeepsItsManagerGo) {
  auto observer = std::make_shared<RecordingSessionObserver>();
  std::weak_ptr<RecordingSessionObserver> watched = observer;
  // The observer is moved in, leaving the manager as its only owner; the observer in turn stores
  // the manager, which closes the cycle that shutdown() must break.
  KLSessionManager::createForLiveWithAdapter(*URL::fromString("http://h/m.m3u8"), "http://a/p", "",
                                             KRSessionProperties(), std::move(observer), nullptr,
                                             1);
  RunLoop::main().runUntilIdle();
  ASSERT_FALSE(watched.expired());
  std::weak_ptr<KLSessionManager> manager = watched.lock()->managers.at(0);

  // The temporary from lock() keeps the manager alive until shutdown() has returned; it is gone by
  // the end of the statement, before expiry is checked.
  manager.lock()->shutdown();
  EXPECT_TRUE(watched.expired()) << "the observer is no longer kept by its manager";
  EXPECT_TRUE(manager.expired()) << "and the manager it kept goes with it";
}

// An observer that only its manager keeps, and that shuts the manager down from its callback.
class ShuttingDownObserver : public KRSessionManagerObserver {
 public:
  ~ShuttingDownObserver() override { destroyed = true; }
  void sessionDidInitialise(std::shared_ptr<KRSessionManager> manager,
                            std::shared_ptr<KRStream>) override {
    // Shutting down drops the manager's reference, the last lasting one to this observer, so the
    // caller has to hold its own until the callback returns.
    manager->shutdown();
    destroyedDuringTheCall = destroyed;  // a static: nothing of this object is touched
  }
  void operationDidFailWithError(platform::ErrorPtr) override {}

  // Static, so that the test can still read the results after the observer has been destroyed.
  static inline bool destroyed = false;
  static inline bool destroyedDuringTheCall = false;
};

TEST_F(KRSessionManagerTest, AnObserverMayShutItsManagerDownWhileItIsCalled) {
  KLSessionManager::createForLiveWithAdapter(*URL::fromString("http://h/m.m3u8"), "http://a/p", "",
                                             KRSessionProperties(),
                                             std::make_shared<ShuttingDownObserver>(), nullptr, 1);
  RunLoop::main().runUntilIdle();
  EXPECT_FALSE(ShuttingDownObserver::destroyedDuringTheCall);
  EXPECT_TRUE(ShuttingDownObserver::destroyed) << "released once the call has returned";
}

}  // namespace
}  // namespace kalvora
