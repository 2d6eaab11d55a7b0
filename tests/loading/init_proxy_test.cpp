/*
 * Drives the playlist proxy from both ends: a test makes a proxy for a playlist URL, loads the
 * player URL it hands out, and compares the answer the requester gets with the report the delegate
 * gets. The playlists come from a local HTTP server, which sets the status, content type or
 * redirect of each case. Answers are moved to the main run loop and reports arrive there too, so a
 * test has to run that loop before it looks at either. The tests keep the proxy in a local
 * variable throughout, because its player URL stops being intercepted once its last owner lets go.
 */
#include "loading/KlInitProxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Encoding.h"
#include "kalvora/KRError.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KlInitProxyDelegate.h"
#include "loading/KlInitProxyURLProtocol.h"
#include "platform/HTTPSession.h"
#include "support/LocalServer.h"
#include "support/MainLoopFixture.h"

namespace kalvora {
namespace {

using ::kalvora::testing::LocalServer;
using platform::URL;

// Records the proxy's reports, on the main thread where they arrive.
class RecordingProxyDelegate final : public KlInitProxyDelegate {
 public:
  void klInitProxy(std::shared_ptr<KlInitProxy> proxy,
                   const KLPlaylistParser::Tags& metadata) override {
    // The flag is and-ed with its old value, so a single report off the main thread leaves it
    // false for the rest of the delegate's life.
    onMainThread = onMainThread && platform::RunLoop::onMainThread();
    proxies.push_back(std::move(proxy));
    tags.push_back(metadata);
  }
  void klInitProxy(std::shared_ptr<KlInitProxy> proxy, platform::ErrorPtr error) override {
    onMainThread = onMainThread && platform::RunLoop::onMainThread();
    proxies.push_back(std::move(proxy));
    errors.push_back(std::move(error));
  }
  // Tags and errors are counted together, so a proxy that reported both for one load would show 2
  // where 1 is expected.
  std::size_t reports() const { return tags.size() + errors.size(); }

  std::vector<std::shared_ptr<KlInitProxy>> proxies;
  std::vector<KLPlaylistParser::Tags> tags;
  std::vector<platform::ErrorPtr> errors;
  bool onMainThread = true;
};

// The analytics value keeps its quotes and the variant URI is relative, so the tests can tell that
// tags are reported verbatim and that URIs are made absolute.
constexpr const char* kMaster =
    "#EXTM3U\n"
    "#EXT-X-KALVORA-ANALYTICS-URL:\"http://ads/a;jsessionid=1\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000\n"
    "video/720.m3u8\n";

// An absent body means the load failed, which differs from a body that is present but empty.
struct Fetched {
  bool done = false;
  std::optional<std::string> body;
  platform::HTTPResponsePtr response;
  platform::ErrorPtr error;
};

class InitProxyTest : public ::kalvora::testing::ManualClockTest {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test runs without a server.
  // The proxy and its URL protocol are set up before the first fetch, which relies on the
  // interception.
  void SetUp() override {
    ManualClockTest::SetUp();
    ASSERT_TRUE(server_.start());
    KlInitProxy::loadProxy();
    KlInitProxyURLProtocol::loadProtocol();
  }

  // The proxy is given the delegate held at the moment of the call, so a test that wants fresh
  // records must replace delegate_ first.
  std::shared_ptr<KlInitProxy> proxyFor(const std::string& path) {
    return KlInitProxy::initWithPlaylistURL(*URL::fromString(server_.url(path)), delegate_);
  }

  // Loads the URL as the library's own loading does, through the interceptors.
  Fetched fetch(const URL& url, platform::HTTPHeaders headers = {}) {
    auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
    configuration.additionalHeaders = std::move(headers);
    // Shared with the completion because that may still run after this method has given up
    // waiting; references to locals would then dangle.
    auto fetched = std::make_shared<Fetched>();
    platform::HTTPSession::create(configuration)
        ->dataTask(url, [fetched](std::optional<std::string> body,
                                  platform::HTTPResponsePtr response, platform::ErrorPtr error) {
          // The result is written on the main thread, the same one that reads it in the wait
          // below, so no lock is needed. The copies keep the values alive until the loop gets to
          // them.
          platform::RunLoop::main().post([=] {
            fetched->body = body;
            fetched->response = response;
            fetched->error = error;
            fetched->done = true;
          });
        });
    EXPECT_TRUE(runUntil([&] { return fetched->done; }));
    return *fetched;
  }

  LocalServer server_;
  std::shared_ptr<RecordingProxyDelegate> delegate_ = std::make_shared<RecordingProxyDelegate>();
};

TEST_F(InitProxyTest, PlayerURLCarriesThePlaylistURLUnderASchemeOfItsOwn) {
  struct Case {
    const char* playlist;
    const char* authorityAndPath;  // what follows "://" up to the query
  };
  // Port, IPv6 brackets and percent escapes must come through unchanged. The playlist's own query
  // is left out of the visible part: for the second case the player URL reads
  // h.example/live/master.m3u8, then "?" and the whole encoded playlist URL, token included.
  const Case cases[] = {
      {"https://h.example:8443/live/master.m3u8", "h.example:8443/live/master.m3u8"},
      {"https://h.example/live/master.m3u8?token=a&b=c", "h.example/live/master.m3u8"},
      {"http://[::1]:8080/a%20b/master.m3u8", "[::1]:8080/a%20b/master.m3u8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playlist);
    const auto playlist = *URL::fromString(c.playlist);
    auto proxy = KlInitProxy::initWithPlaylistURL(playlist, delegate_);
    ASSERT_TRUE(proxy->customURLScheme().starts_with("klplayer"));
    // The prefix has 8 characters, so the scheme is 44 long.
    EXPECT_EQ(proxy->customURLScheme().size(), std::string("klplayer").size() + 36);
    const auto player = proxy->playerURL();
    ASSERT_TRUE(player);
    // The URL's text shows the scheme in lower case while the proxy's own string may hold
    // capitals, so the expected text is lowered before comparing.
    std::string lowerScheme = proxy->customURLScheme();
    for (char& ch : lowerScheme) ch = static_cast<char>(std::tolower(ch));
    EXPECT_EQ(player->absoluteString(), lowerScheme + "://" + c.authorityAndPath + "?" +
                                            kl_urlEncode(playlist.absoluteString()));
    // The way back must be exact: the original URL is recovered with its query, and the lookup
    // finds this very proxy rather than an equal one.
    EXPECT_EQ(KlInitProxy::originalURLForProxiedURL(*player), playlist);
    EXPECT_EQ(KlInitProxy::instanceForProxiedURL(*player), proxy);
  }
  // Ordinary URLs are not proxied, whatever their query says.
  const auto playlist = *URL::fromString(server_.url("/live/master.m3u8"));
  // A live proxy exists for this playlist, so the refusal below is down to the plain http scheme
  // and not to a missing entry.
  auto proxy = KlInitProxy::initWithPlaylistURL(playlist, delegate_);
  EXPECT_FALSE(KlInitProxy::shouldInterceptRequestForURL(
      *URL::fromString("http://h/x?" + kl_urlEncode(playlist.absoluteString()))));
}

TEST_F(InitProxyTest, AReplacedProxyGoesWithoutTakingTheNewerOnesEntry) {
  // Both proxies are for the same playlist, so the second takes over from the first although the
  // first is still held here.
  auto older = proxyFor("/live/master.m3u8");
  auto newer = proxyFor("/live/master.m3u8");
  EXPECT_NE(older->customURLScheme(), newer->customURLScheme());
  const auto olderPlayer = *older->playerURL();
  const auto newerPlayer = *newer->playerURL();
  // The older player URL reaches nobody rather than the newer proxy.
  EXPECT_EQ(KlInitProxy::instanceForProxiedURL(olderPlayer), nullptr);
  EXPECT_EQ(KlInitProxy::instanceForProxiedURL(newerPlayer), newer);
  // If the weak pointer expires after the reset, this variable was the last owner and nothing else
  // keeps a replaced proxy alive.
  std::weak_ptr<KlInitProxy> gone = older;
  older.reset();
  EXPECT_TRUE(gone.expired());
  // The older proxy's destruction must leave the entry alone, since it belongs to the newer one by
  // now.
  EXPECT_EQ(KlInitProxy::instanceForProxiedURL(newerPlayer), newer);
  newer.reset();
  EXPECT_FALSE(KlInitProxy::shouldInterceptRequestForURL(newerPlayer));
}

TEST_F(InitProxyTest, PlaylistAnswersAreServedAbsoluteAndTheirTagsReported) {
  // The type has to be recognised in either case and with a charset parameter behind it.
  const char* types[] = {"application/vnd.apple.mpegurl; charset=UTF-8", "APPLICATION/X-MPEGURL",
                         "audio/x-mpegurl"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    server_.serve("/live/master.m3u8", 200, kMaster, type);
    // A new delegate for each type starts the count at 0, so the wait for one report cannot be met
    // by the previous pass.
    delegate_ = std::make_shared<RecordingProxyDelegate>();
    auto proxy = proxyFor("/live/master.m3u8");
    const auto answer = fetch(*proxy->playerURL(), {{"User-Agent", "test-player/1"}});
    ASSERT_EQ(answer.error, nullptr);
    EXPECT_EQ(answer.response->statusCode, 200);
    // The variant is resolved against /live/, and the line breaks on both sides show that the
    // absolute URL fills its line, with nothing left of the relative one.
    EXPECT_NE(answer.body->find("\n" + server_.url("/live/video/720.m3u8") + "\n"),
              std::string::npos)
        << *answer.body;
    ASSERT_TRUE(runUntil([&] { return delegate_->reports() == 1; }));
    ASSERT_EQ(delegate_->tags.size(), 1u);
    EXPECT_EQ(delegate_->tags[0].at("#EXT-X-KALVORA-ANALYTICS-URL"),
              "\"http://ads/a;jsessionid=1\"");
    EXPECT_EQ(delegate_->proxies[0], proxy);
    EXPECT_TRUE(delegate_->onMainThread);
  }
  // The upstream request was the requester's, with its User-Agent and no cached answer.
  const auto requests = server_.requestsFor("/live/master.m3u8");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("User-Agent"), "test-player/1");
}

TEST_F(InitProxyTest, FailuresReachTheRequesterAndTheDelegate) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* type;
    std::int64_t reported;      // 0: nothing reported
    bool requesterGetsTheBody;  // otherwise the load fails
  };
  // The media playlist is the mixed case: the delegate hears an error while the requester still
  // gets the body. The HTML page passes through with no report at all.
  const Case cases[] = {
      {"server error", 503, "busy", "text/plain", KRErrorBadStatus, false},
      {"empty", 200, "", "application/x-mpegurl", KRErrorNoUsableBody, false},
      {"media playlist", 200, "#EXTM3U\n#EXTINF:6,\ns.ts\n", "application/x-mpegurl",
       KRErrorNoUsableBody, true},
      {"not a playlist type", 200, "<html></html>", "text/html", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve("/live/master.m3u8", c.status, c.body, c.type);
    delegate_ = std::make_shared<RecordingProxyDelegate>();
    auto proxy = proxyFor("/live/master.m3u8");
    const auto answer = fetch(*proxy->playerURL());
    if (c.requesterGetsTheBody) {
      EXPECT_EQ(answer.error, nullptr);
      EXPECT_EQ(answer.body, c.body);
    } else {
      ASSERT_NE(answer.error, nullptr);
      // One failure has one code, seen alike by the requester here and by the delegate below.
      EXPECT_EQ(answer.error->code(), c.reported);
      EXPECT_FALSE(answer.body);
    }
    // The report is posted before the answer, so it has arrived by now if it was made.
    runUntilIdle();
    if (c.reported == 0) {
      EXPECT_EQ(delegate_->reports(), 0u);
      continue;
    }
    ASSERT_EQ(delegate_->errors.size(), 1u);
    EXPECT_EQ(delegate_->errors[0]->code(), c.reported);
    if (c.reported == KRErrorBadStatus) {
      EXPECT_EQ(delegate_->errors[0]->value(kKlExtraErrorKey), "503");
    }
  }
}

TEST_F(InitProxyTest, RedirectsAreFollowedAndTheProxyOfTheStartIsReported) {
  server_.redirect("/start.m3u8", "/moved/master.m3u8");
  server_.serve("/moved/master.m3u8", 200, kMaster, "application/x-mpegurl");
  auto proxy = proxyFor("/start.m3u8");
  const auto player = *proxy->playerURL();
  const auto answer = fetch(player);
  ASSERT_TRUE(answer.body);
  // Relative URIs are resolved where the playlist was found.
  EXPECT_NE(answer.body->find(server_.url("/moved/video/720.m3u8")), std::string::npos);
  runUntilIdle();
  ASSERT_EQ(delegate_->tags.size(), 1u);
  // The report must name the proxy made for /start.m3u8, although the playlist came from
  // /moved/master.m3u8.
  EXPECT_EQ(delegate_->proxies[0], proxy);
  EXPECT_EQ(server_.requestCount("/start.m3u8"), 1u);
}

}  // namespace
}  // namespace kalvora
