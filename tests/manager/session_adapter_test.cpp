/*
 * Tests the adapter that stands between a player and the session manager when the proxy is used:
 * it hands out a player URL, learns the master playlist from the player's own request, and then
 * gives the observer a manager or an error. Some tests feed captured tags or errors straight into
 * the proxy and drain the main loop; others open the player URL through the loopback endpoint,
 * against a local server or the simulator. Either way the outcome is read from the recording
 * observer, which must let go of its managers because they hold it in turn. Once a capture is
 * over, the proxy goes unless it was asked to stay.
 */
#include "manager/KLSessionAdapter.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "kalvora/KRError.h"
#include "kalvora/KRSessionManager.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KlInitProxy.h"
#include "manager/recording_session_observer.h"
#include "platform/HTTPSession.h"
#include "platform/LoopbackEndpoint.h"
#include "session/KLSession.h"
#include "support/LocalServer.h"
#include "support/MainLoopFixture.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora {
namespace {

using ::kalvora::testing::LocalServer;
using ::kalvora::testing::RecordingSessionObserver;
using platform::URL;

// Marks requests made in the player's name, so that the service's record can show whose request it
// received.
constexpr const char* kPlayerAgent = "test-player/1";

// A status of 0 means that no response came at all.
struct PlayerAnswer {
  int status = 0;
  std::string body;
  platform::HTTPHeaders headers;
};

class SessionAdapterTest : public ::kalvora::testing::ManualClockTest {
 protected:
  // The observer and its managers hold each other, so they are let go before the base fixture is
  // torn down.
  void TearDown() override {
    observer_->release();
    ManualClockTest::TearDown();
  }

  // Uses the implementation class rather than the public entry point, because the tests need its
  // proxy() to report captures by hand.
  std::shared_ptr<KLSessionAdapter> adapterFor(const std::string& url,
                                               const KRSessionProperties& properties,
                                               std::int64_t mode = kPlaybackModeLive) {
    return KLSessionAdapter::initWithMasterPlaylistURL(*URL::fromString(url), properties, mode,
                                                       observer_);
  }

  // What a player that loads URLs itself does: it opens the loopback URL of the player URL.
  PlayerAnswer play(const KRSessionAdapter& adapter) {
    const auto mapped =
        platform::LoopbackEndpoint::mapPlayerURL(adapter.playerURL()->absoluteString());
    // Remembered so that a test can open the same address again when the proxy is gone and the
    // mapping gives nothing any more.
    if (mapped) loopbackURL_ = *mapped;
    return get(loopbackURL_);
  }

  PlayerAnswer get(const std::string& url) {
    auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
    configuration.additionalHeaders = {{"User-Agent", kPlayerAgent}};
    auto answer = std::make_shared<PlayerAnswer>();
    bool done = false;
    platform::HTTPSession::create(configuration)
        ->dataTask(*URL::fromString(url),
                   [&, answer](std::optional<std::string> body, platform::HTTPResponsePtr response,
                               platform::ErrorPtr) {
                     // The result is stored from a block on the main loop, the same thread that
                     // waits in runUntil, so answer and done need no lock. done is set last, when
                     // the answer is complete.
                     platform::RunLoop::main().post([&, answer, body, response] {
                       if (response) {
                         answer->status = static_cast<int>(response->statusCode);
                         answer->headers = response->headers;
                       }
                       answer->body = body.value_or("");
                       done = true;
                     });
                   });
    EXPECT_TRUE(runUntil([&] { return done; }));
    return *answer;
  }

  std::string loopbackURL_;
  std::shared_ptr<RecordingSessionObserver> observer_ =
      std::make_shared<RecordingSessionObserver>();
};

// By default the proxy is given up after the first report; passing true keeps it for as long as
// its adapter lives.
KRSessionProperties proxyProperties(bool keepProxyAlive = false) {
  KRSessionProperties properties;
  properties.setUseProxy(true);
  properties.setKeepProxyAlive(keepProxyAlive);
  return properties;
}

TEST_F(SessionAdapterTest, CapturedTagsMakeTheManagerWithUnquotedURLs) {
  // analytics and pause are tag values as written in a playlist, quotes included. analyticUrl and
  // pauseUrl are what the session must hold afterwards, and state is 1 with analytics and 2
  // without.
  struct Case {
    std::int64_t mode;
    const char* analytics;
    const char* pause;
    const char* analyticUrl;
    const char* pauseUrl;
    std::int64_t state;
  };
  const Case cases[] = {
      {kPlaybackModeLivePause, "\"http://a/x\"", "\"http://a/p\"", "http://a/x", "http://a/p", 1},
      {kPlaybackModeLive, "\"http://a/x\"", "", "http://a/x", "", 1},
      // Without an analytics value the pause value is passed on as written.
      {kPlaybackModeLivePause, "", "\"http://a/p\"", "", "\"http://a/p\"", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.analytics);
    // A fresh observer for each row, so that the expected single manager counts this row alone.
    observer_ = std::make_shared<RecordingSessionObserver>();
    auto adapter = adapterFor("http://h/live/master.m3u8", proxyProperties(), c.mode);
    KLPlaylistParser::Tags tags = {{"#EXT-X-VERSION", "4"}};
    // An empty entry in the table leaves the tag out altogether, rather than adding it with an
    // empty value.
    if (*c.analytics) tags["#EXT-X-KALVORA-ANALYTICS-URL"] = c.analytics;
    if (*c.pause) tags["#EXT-X-KALVORA-PAUSE"] = c.pause;
    KlInitProxy::dispatchMasterPlaylistMetadata(tags, adapter->proxy());
    // The report reaches the observer through the main loop, which therefore has to run before
    // anything can be checked.
    runUntilIdle();
    ASSERT_EQ(observer_->managers.size(), 1u);
    const auto& manager = observer_->managers[0];
    EXPECT_EQ(manager->initialisationState(), c.state);
    EXPECT_EQ(manager->session()->analyticUrl(), c.analyticUrl);
    EXPECT_EQ(manager->session()->pauseUrl(), c.pauseUrl);
    // The manager holds on to the adapter, which keeps the adapter alive after the host drops its
    // own pointer.
    EXPECT_EQ(manager->proxyDelegate(), adapter);
    observer_->release();
  }
}

TEST_F(SessionAdapterTest, KeepsACopyOfTheHostsProperties) {
  auto properties = proxyProperties();
  properties.setTargetDuration(7);
  auto adapter = adapterFor("http://h/live/master.m3u8", properties);
  // Changed after the adapter was made: neither the adapter nor the manager built from it may see
  // the 30.
  properties.setTargetDuration(30);
  properties.setKeepProxyAlive(true);
  EXPECT_EQ(adapter->sessionProperties()->targetDuration(), 7);
  // Even a playlist without tags leads to a manager.
  KlInitProxy::dispatchMasterPlaylistMetadata({}, adapter->proxy());
  runUntilIdle();
  ASSERT_EQ(observer_->managers.size(), 1u);
  EXPECT_EQ(observer_->managers[0]->sessionLoadProperties()->targetDuration(), 7);
  EXPECT_EQ(adapter->proxy(), nullptr);  // the host's later keepProxyAlive did not count
}

TEST_F(SessionAdapterTest, OnlyTheFirstReportCountsAndNothingOutlivesItsHolder) {
  for (bool keepProxyAlive : {false, true}) {
    SCOPED_TRACE(keepProxyAlive);
    observer_ = std::make_shared<RecordingSessionObserver>();
    auto adapter = adapterFor("http://h/live/master.m3u8", proxyProperties(keepProxyAlive));
    // Weak pointers, so that watching the lifetimes does not extend them.
    std::weak_ptr<KLSessionAdapter> weakAdapter = adapter;
    std::weak_ptr<KlInitProxy> weakProxy = adapter->proxy();
    // A copy, because the adapter that owns the URL is gone by the last check.
    const auto player = *adapter->playerURL();
    // Two loads of the player URL in flight (a player's retry) both report.
    KlInitProxy::dispatchMasterPlaylistMetadata({}, adapter->proxy());
    // This error comes second and must be swallowed: the manager from the first report stands, and
    // the observer hears of no failure.
    KlInitProxy::dispatchError(platform::makeError("test", 1), adapter->proxy());
    KlInitProxy::dispatchMasterPlaylistMetadata({}, adapter->proxy());
    runUntilIdle();
    EXPECT_EQ(observer_->managers.size(), 1u);
    EXPECT_TRUE(observer_->errors.empty());
    // Requests for the player URL are intercepted only while a proxy is there, which after the
    // first report depends on keepProxyAlive. The adapter goes on naming the same URL in both
    // cases.
    EXPECT_EQ(KlInitProxy::shouldInterceptRequestForURL(player), keepProxyAlive);
    EXPECT_EQ(adapter->playerURL(), player);
    // The manager holds the adapter, which holds no manager: dropping both frees everything.
    adapter.reset();
    EXPECT_FALSE(weakAdapter.expired());
    observer_->release();
    EXPECT_TRUE(weakAdapter.expired());
    // Even a proxy that is kept alive belongs to its adapter and ends with it.
    EXPECT_TRUE(weakProxy.expired());
    EXPECT_FALSE(KlInitProxy::shouldInterceptRequestForURL(player));
  }
}

TEST_F(SessionAdapterTest, AnAdapterDroppedBeforeTheCaptureTakesItsProxyWithIt) {
  auto adapter = KRSessionManager::createForLive(URL::fromString("http://h/live/master.m3u8"),
                                                 proxyProperties(true), observer_);
  ASSERT_NE(adapter, nullptr);
  const auto player = *adapter->playerURL();
  std::weak_ptr<KRSessionAdapter> weakAdapter = adapter;
  // Nothing has been captured, so no manager holds the adapter and this is its last reference.
  adapter.reset();
  EXPECT_TRUE(weakAdapter.expired());
  EXPECT_FALSE(KlInitProxy::shouldInterceptRequestForURL(player));
  EXPECT_FALSE(platform::LoopbackEndpoint::mapPlayerURL(player.absoluteString()));
  runUntilIdle();
  // Dropping the adapter is silent: the observer hears neither of a manager nor of an error.
  EXPECT_EQ(observer_->calls(), 0u);
}

TEST_F(SessionAdapterTest, ACapturedRedirectIsLoadedWithoutTheProxyThatNoHostHolds) {
  LocalServer server;
  ASSERT_TRUE(server.start());
  server.redirect("/start", "/live/master.m3u8");
  server.serve("/live/master.m3u8", 200,
               "#EXTM3U\n#EXT-X-KALVORA-ANALYTICS-URL:http://ads/a\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  auto properties = proxyProperties();
  properties.setIsRedirectURL(true);
  // Null is the expected answer here. The redirect setting outweighs the proxy setting, so the
  // host gets no adapter and the manager arrives through the observer alone.
  EXPECT_EQ(
      KRSessionManager::createForLive(URL::fromString(server.url("/start")), properties, observer_),
      nullptr);
  ASSERT_TRUE(observer_->waitForCalls());
  ASSERT_EQ(observer_->managers.size(), 1u);
  // This address stands only in the playlist behind the redirect, so finding it shows that the
  // redirect was followed.
  EXPECT_EQ(observer_->managers[0]->session()->analyticUrl(), "http://ads/a");
}

class SessionAdapterSimulatorTest : public SessionAdapterTest {
 protected:
  void SetUp() override {
    SessionAdapterTest::SetUp();
    ASSERT_TRUE(simulator_.start());
  }
  // Matches the master playlist's path alone, so that other requests to the simulator do not
  // disturb the count.
  std::vector<simulator::RecordedRequest> masterRequests() const {
    return simulator_.requestsMatching("/live/live-break/master.m3u8");
  }

  simulator::AdServiceSimulator simulator_;
};

TEST_F(SessionAdapterSimulatorTest, ThePlayersOwnRequestInitialisesTheSession) {
  auto adapter = KRSessionManager::createForLive(
      URL::fromString(simulator_.masterURL("live-break")), proxyProperties(), observer_);
  ASSERT_NE(adapter, nullptr);
  EXPECT_TRUE(simulator_.requests().empty());  // nothing is loaded before the player asks

  const auto answer = play(*adapter);
  EXPECT_EQ(answer.status, 200);
  ASSERT_TRUE(observer_->waitForCalls());
  ASSERT_EQ(observer_->managers.size(), 1u);
  const auto& manager = observer_->managers[0];
  EXPECT_EQ(manager->initialisationState(), KRSessionManager::kStateInitialisedWithAnalytics);
  // Only the beginning is compared, which leaves room for whatever the service appends to the
  // address.
  EXPECT_TRUE(manager->session()->analyticUrl().starts_with(simulator_.analyticsURL("live-break")))
      << manager->session()->analyticUrl();

  // One request for the master playlist, the player's own.
  const auto requests = masterRequests();
  ASSERT_EQ(requests.size(), 1u);
  // The player's agent on the single request shows that it was passed on, and that the library
  // made no load of its own.
  EXPECT_EQ(requests[0].header("User-Agent"), kPlayerAgent);
  // The variants are named absolutely, so the player fetches them from the service directly.
  const std::size_t variant = answer.body.find("\n" + simulator_.baseURL() + "/live/live-break/");
  ASSERT_NE(variant, std::string::npos) << answer.body;
  // Cuts out one line. variant is the position of the newline before the URL: with newlines at 10
  // and 50 the text starts at 11 and is 50 - 10 - 1 = 39 characters long.
  const std::string variantURL =
      answer.body.substr(variant + 1, answer.body.find('\n', variant + 1) - variant - 1);
  // A variant address has no loopback form, so the player's later requests do not pass through the
  // proxy.
  EXPECT_FALSE(platform::LoopbackEndpoint::mapPlayerURL(variantURL));

  // The capture is over: the player URL leads nowhere any more.
  EXPECT_EQ(get(loopbackURL_).status, 404);
  // The 404 was answered locally; the service saw no second request.
  EXPECT_EQ(masterRequests().size(), 1u);
  EXPECT_EQ(observer_->calls(), 1u);
}

TEST_F(SessionAdapterSimulatorTest, AFailingMasterPlaylistFailsThePlayerAndReachesTheObserver) {
  // The player's status and the observer's error are judged separately: a bad status is passed
  // through as it is, while a media playlist reaches the player with 200 but gives the session
  // nothing to work with.
  struct Case {
    simulator::Fault fault;
    int playerStatus;
    std::int64_t code;
  };
  const Case cases[] = {
      {simulator::Fault::withStatus(503), 503, KRErrorBadStatus},
      {simulator::Fault::mediaPlaylist(), 200, KRErrorNoUsableBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Set before the player asks, since the playlist is fetched only when the player URL is
    // opened.
    simulator_.setFault(simulator::FaultTarget::forRoute(simulator::Route::Master), c.fault);
    observer_ = std::make_shared<RecordingSessionObserver>();
    auto adapter = KRSessionManager::createForLive(
        URL::fromString(simulator_.masterURL("live-break")), proxyProperties(true), observer_);
    EXPECT_EQ(play(*adapter).status, c.playerStatus);
    ASSERT_TRUE(observer_->waitForCalls());
    ASSERT_EQ(observer_->errors.size(), 1u);
    EXPECT_EQ(observer_->errors[0]->code(), c.code);
    EXPECT_TRUE(observer_->managers.empty());
    // A failure releases the proxy even with keepProxyAlive.
    EXPECT_EQ(get(loopbackURL_).status, 404);
  }
}

TEST_F(SessionAdapterTest, ACompressedUpstreamReachesThePlayerDecodedWithItsOwnLength) {
  LocalServer upstream;
  ASSERT_TRUE(upstream.start());
  const std::string master =
      "#EXTM3U\n#EXT-X-KALVORA-ANALYTICS-URL:http://ads/a\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n";
  upstream.handle("/live/master.m3u8", [&](const httplib::Request&, httplib::Response& response) {
    // The playlist is compressed on its way from the upstream server, so its tags cannot be read
    // and its URLs cannot be rewritten until it is unpacked.
    response.set_header("Content-Encoding", "gzip");
    response.set_content(::kalvora::testing::gzipCompress(master), "application/x-mpegURL");
  });
  auto adapter = adapterFor(upstream.url("/live/master.m3u8"), proxyProperties());
  const auto mapped =
      platform::LoopbackEndpoint::mapPlayerURL(adapter->playerURL()->absoluteString());
  ASSERT_TRUE(mapped);
  // A bare client in place of get(), because the headers and the length have to be seen as they
  // were sent.
  httplib::Client player("127.0.0.1", *platform::LoopbackEndpoint::port());
  // Otherwise the client would unpack a compressed answer itself and hide the difference this test
  // looks for.
  player.set_decompress(false);
  auto answer = player.Get(mapped->substr(mapped->find('/', 7)),
                           {{"Accept-Encoding", "gzip"}, {"User-Agent", kPlayerAgent}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_FALSE(answer->has_header("Content-Encoding"));
  // The length must be that of the decoded and rewritten body; the compressed upstream length
  // would cut the answer short or leave the player waiting.
  EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(answer->body.size()));
  // The relative v.m3u8 has become an absolute address on the upstream server.
  EXPECT_NE(answer->body.find("\n" + upstream.url("/live/v.m3u8") + "\n"), std::string::npos)
      << answer->body;
  ASSERT_TRUE(observer_->waitForCalls());
  EXPECT_EQ(observer_->managers.size(), 1u);
}

}  // namespace
}  // namespace kalvora
