// Live loading against the ad-service simulator, over real HTTP, from the host's entry points.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kalvora/KRError.h"
#include "kalvora/KRSessionManager.h"
#include "kalvora/platform/RunLoop.h"
#include "manager/recording_session_observer.h"
#include "platform/HTTPSession.h"
#include "session/KLSession.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora {
namespace {

using ::kalvora::testing::RecordingSessionObserver;
using platform::URL;
using simulator::AdServiceSimulator;
using simulator::Fault;
using simulator::FaultTarget;
using simulator::Route;

// Each test gets its own simulator, so faults and recorded requests do not carry over. Tests that
// load several streams replace the observer, because start() expects exactly one call on it.
class LiveLoadEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(simulator_.start()); }
  void TearDown() override { observer_->release(); }

  // Starts a live (or live-pause) stream and waits for the observer's one call.
  void start(const std::string& url, const KRSessionProperties& properties = {},
             bool livePause = false) {
    if (livePause) {
      KRSessionManager::createForLivePause(URL::fromString(url), properties, observer_);
    } else {
      KRSessionManager::createForLive(URL::fromString(url), properties, observer_);
    }
    // A failed ASSERT returns from start() alone, so tests check the number of managers or errors
    // before they use one.
    ASSERT_TRUE(observer_->waitForCalls());
    EXPECT_EQ(observer_->calls(), 1u);
    EXPECT_TRUE(observer_->allOnMainThread);
  }

  std::shared_ptr<KLSession> session() const {
    return observer_->managers.empty() ? nullptr : observer_->managers[0]->session();
  }

  // What the player gets from the stream's source.
  std::optional<std::string> fetchStreamSource() {
    auto source = observer_->streams.at(0)->streamSource();
    if (!source) return std::nullopt;
    std::optional<std::string> body;
    bool done = false;
    // The callback writes to locals by reference, so this method must not return before the flag
    // is set. Posting the flag to the main loop keeps it on one thread and sets it after the body
    // is stored. A transport error or a status other than 200 leaves the result empty.
    platform::HTTPSession::create(platform::HTTPSessionConfiguration::defaultConfiguration())
        ->dataTask(*source, [&](std::optional<std::string> b, platform::HTTPResponsePtr response,
                                platform::ErrorPtr error) {
          if (!error && response && response->statusCode == 200) body = std::move(b);
          platform::RunLoop::main().post([&] { done = true; });
        });
    platform::RunLoop::main().runUntil([&] { return done; });
    return body;
  }

  AdServiceSimulator simulator_;
  std::shared_ptr<RecordingSessionObserver> observer_ =
      std::make_shared<RecordingSessionObserver>();
};

TEST_F(LiveLoadEndToEnd, TheLiveStreamPlaysFromTheAnalyticsHostWithItsSessionId) {
  start(simulator_.masterURL("live", "device=tv"));
  ASSERT_EQ(observer_->managers.size(), 1u);
  EXPECT_EQ(observer_->managers[0]->initialisationState(), 1);
  const std::string analytics = session()->analyticUrl();
  // Takes the id from ";jsessionid=" to the end of the URL. Without that marker find gives npos
  // and substr throws, which fails the test.
  const auto id = analytics.substr(analytics.find(";jsessionid="));
  EXPECT_EQ(analytics, simulator_.analyticsURL("live") + id);
  // The id goes between the path and the query: master.m3u8, then ;jsessionid=..., then
  // ?device=tv.
  EXPECT_EQ(session()->playerUrl(),
            simulator_.baseURL() + "/live/live/master.m3u8" + id + "?device=tv");
  // The simulator listens on a port of its own: the player must reach it there.
  auto playlist = fetchStreamSource();
  ASSERT_TRUE(playlist);
  EXPECT_NE(playlist->find("#EXT-X-STREAM-INF:"), std::string::npos);

  auto requests = simulator_.requestsMatching("/live/live/master.m3u8");
  // At least one, because fetching the stream source above may request the same path again; the
  // first request is the manager's own load.
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "KalvoraSDK/2.0");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
}

TEST_F(LiveLoadEndToEnd, KindsOfPlaylistGiveTheirStates) {
  struct Case {
    const char* scenario;
    bool livePause;
    std::int64_t state;
    bool pauseUrl;
  };
  // The expected state is 2 for the stream without analytics and 3 when live pause is asked of a
  // stream that gives no pause URL; the other two cases give 1.
  for (const Case& c : {Case{"live-pause", true, 1, true}, Case{"live", true, 3, false},
                        Case{"no-analytics", false, 2, false}, Case{"gzip", false, 1, false}}) {
    SCOPED_TRACE(c.scenario);
    observer_->release();
    observer_ = std::make_shared<RecordingSessionObserver>();
    start(simulator_.masterURL(c.scenario), {}, c.livePause);
    ASSERT_EQ(observer_->managers.size(), 1u);
    EXPECT_EQ(observer_->managers[0]->initialisationState(), c.state);
    EXPECT_EQ(!session()->pauseUrl().empty(), c.pauseUrl);
    EXPECT_TRUE(fetchStreamSource());
  }
}

TEST_F(LiveLoadEndToEnd, RedirectsFollowedByTheTransferGiveTheFinalUrl) {
  start(simulator_.redirectURL("live") + "?from=redirect");
  ASSERT_EQ(observer_->managers.size(), 1u);
  const std::string player = session()->playerUrl();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // player URL names the redirect's target, yet keeps the query given to the redirecting URL.
  EXPECT_EQ(player.rfind(simulator_.baseURL() + "/live/live/master.m3u8;jsessionid=", 0), 0u)
      << player;
  EXPECT_NE(player.find("?from=redirect"), std::string::npos);
}

TEST_F(LiveLoadEndToEnd, ACapturedRedirectIsLoadedByTheSecondManagerOnly) {
  KRSessionProperties properties;
  properties.setIsRedirectURL(true);
  start(simulator_.redirectURL("live"), properties);
  ASSERT_EQ(observer_->managers.size(), 1u);
  EXPECT_EQ(observer_->managers[0]->initialisationState(), 1);
  // The source is the redirect's target, and one request to each address shows that the redirect
  // was read once and the target loaded once. The observer still gets a single call.
  EXPECT_EQ(session()->source()->absoluteString(), simulator_.masterURL("live"));
  EXPECT_EQ(simulator_.requestsMatching("/redirect/live").size(), 1u);
  EXPECT_EQ(simulator_.requestsMatching("/live/live/master.m3u8").size(), 1u);
}

TEST_F(LiveLoadEndToEnd, FailuresReachTheObserver) {
  // Faults are set per scenario, so one simulator can give a different failure for different URLs
  // in the table below.
  simulator_.setFault(FaultTarget::forRoute(Route::Master, "live"), Fault::withStatus(404));
  // The delay of 4 seconds outlasts the 1.9 second timeout this scenario gets below, so the load
  // ends by timing out.
  simulator_.setFault(FaultTarget::forRoute(Route::Master, "gzip"),
                      Fault::delayed(std::chrono::seconds(4)));
  simulator_.setFault(FaultTarget::forRoute(Route::Master, "empty-vast"), Fault::htmlPage());
  // Started to get a real address and port, then stopped, so that a connection to it is refused.
  AdServiceSimulator stopped;
  ASSERT_TRUE(stopped.start());
  const std::string refused = stopped.masterURL("live");
  stopped.stop();

  struct Case {
    std::string url;
    double timeout;
    std::string domain;
    std::int64_t code;
  };
  const std::string library(kKRErrorDomain);
  const std::string transfer(platform::kTransferErrorDomain);
  const Case cases[] = {
      {simulator_.masterURL("live"), 15, library, KRErrorBadStatus},
      {simulator_.masterURL("not-master"), 15, library, KRErrorNoUsableBody},
      {simulator_.masterURL("empty-vast"), 15, library, KRErrorNoUsableBody},
      {refused, 15, transfer, platform::kTransferErrorCannotConnectToHost},
      {simulator_.masterURL("gzip"), 1.9, transfer, platform::kTransferErrorTimedOut},
      {"http://[malformed", 15, transfer, platform::kTransferErrorBadURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    observer_ = std::make_shared<RecordingSessionObserver>();
    KRSessionProperties properties;
    properties.setTimeout(c.timeout);
    start(c.url, properties);
    ASSERT_EQ(observer_->errors.size(), 1u);
    EXPECT_EQ(observer_->errors[0]->domain(), c.domain);
    EXPECT_EQ(observer_->errors[0]->code(), c.code);
    if (c.code == KRErrorBadStatus) {
      EXPECT_EQ(observer_->errors[0]->value(kKlExtraErrorKey), "404");
    }
  }
}

TEST_F(LiveLoadEndToEnd, AFailedLoadFallsOverToThePlayableFailoverUrl) {
  // The fault covers the "live" scenario alone, so the failover URL can still load.
  simulator_.setFault(FaultTarget::forRoute(Route::Master, "live"), Fault::withStatus(503));
  KRSessionProperties properties;
  properties.setFailoverURL(URL::fromString(simulator_.masterURL("no-analytics")));
  start(simulator_.masterURL("live"), properties);
  ASSERT_EQ(observer_->managers.size(), 1u);
  EXPECT_EQ(observer_->managers[0]->initialisationState(), 2);
  EXPECT_TRUE(observer_->streams[0]->isFailover());
  // The failover URL is played as given, with no session id added, and state 2 is the one a stream
  // without analytics gets.
  EXPECT_EQ(observer_->streams[0]->streamSource()->absoluteString(),
            simulator_.masterURL("no-analytics"));
  EXPECT_TRUE(fetchStreamSource());
}

}  // namespace
}  // namespace kalvora
