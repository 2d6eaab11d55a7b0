/*
 * Checks how a live session gets its analytics, player and pause URLs from a master playlist. The
 * first tests call the URL functions directly, without a network. The others load a playlist from
 * a local server through a session provider, run the main loop until the delegate is told, and
 * then read the URLs from the session. A load ends in exactly one report, and a null error in the
 * delegate stands for success.
 */
#include "loading/KLLiveSessionLoadOperation.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kalvora/KRError.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KLSessionProvider.h"
#include "loading/KLSessionProviderDelegate.h"
#include "session/KLLivePauseSession.h"
#include "session/KLLiveSession.h"
#include "support/LocalServer.h"

namespace kalvora {
namespace {

using ::kalvora::testing::LocalServer;
using platform::ErrorPtr;
using platform::RunLoop;
using platform::URL;

// A port on which nothing listens: bound once by the system's choice, then released.
int unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the address leaves the port at 0, which asks the system to choose one; getsockname
  // then reads back its choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Only the two live-session callbacks are expected. Every polling or non-linear callback fails the
// test, so a load that ends in the wrong kind of report is noticed.
class RecordingProviderDelegate : public KLSessionProviderDelegate {
 public:
  void requestingLiveSessionDidParseData() override { record(nullptr); }
  void requestingLiveSessionDidFailWithError(ErrorPtr error) override {
    record(error ? error : platform::makeError("null", 0));
  }
  void requestingNonLinearSessionDidParseData() override { ADD_FAILURE(); }
  void requestingNonLinearSessionDidFailWithError(ErrorPtr) override { ADD_FAILURE(); }
  void pollingForVASTResponseDidParseData(std::optional<std::string>, std::int64_t) override {
    ADD_FAILURE();
  }
  void pollingForVASTResponseDidFailWithError(ErrorPtr) override { ADD_FAILURE(); }
  void pollingForVMAPResponseDidParseData(std::optional<std::string>, std::int64_t) override {
    ADD_FAILURE();
  }
  void pollingForVMAPResponseDidFailWithError(ErrorPtr) override { ADD_FAILURE(); }
  void pollingLivePauseDidComplete(std::int64_t) override { ADD_FAILURE(); }
  void pollingLivePauseDidFailWithError(ErrorPtr) override { ADD_FAILURE(); }
  std::optional<std::vector<std::string>> vastUrlIgnoreList() override { return std::nullopt; }
  std::int64_t requestTimeout() override { return timeout; }

  bool finished() const { return reports > 0; }

  std::int64_t timeout = 15;
  // Counted rather than flagged, so that a second report for the same load shows up.
  int reports = 0;
  bool onMainThread = true;
  ErrorPtr error;

 private:
  // Keeps the latest error only, while the thread flag stays false after one report off the main
  // thread.
  void record(ErrorPtr e) {
    ++reports;
    onMainThread = onMainThread && RunLoop::onMainThread();
    error = std::move(e);
  }
};

TEST(KLLiveSessionLoadOperation, PlayerUrlGoesToTheAnalyticsHost) {
  struct Case {
    const char* analytics;
    const char* playlist;
    std::optional<std::string> expected;
  };
  // The scheme, path and query come from the playlist, the host and port from the analytics URL,
  // and the session identifier goes between path and query. In the first case https, a.example,
  // /live/master.m3u8, ;jsessionid=ABC and ?a=1 are joined in that order, and the analytics query
  // x=1 is dropped. Percent escapes stay as written, an empty query loses its question mark, and
  // an empty identifier adds nothing. No value means that no player URL can be made.
  const Case cases[] = {
      {"http://a.example/poll;jsessionid=ABC?x=1", "https://p.example/live/master.m3u8?a=1",
       "https://a.example/live/master.m3u8;jsessionid=ABC?a=1"},
      {"http://a.example/poll", "http://p.example:8080/live/m.m3u8",
       "http://a.example/live/m.m3u8"},
      // The analytics service's own port is kept; the playlist's is not.
      {"http://a.example:8443/p;jsessionid=Z9", "http://p.example:81/m.m3u8?",
       "http://a.example:8443/m.m3u8;jsessionid=Z9"},
      {"http://a.example/x;jsessionid=A-b.c_d~9?y=1", "http://p.example/m%20x.m3u8?q=%41",
       "http://a.example/m%20x.m3u8;jsessionid=A-b.c_d~9?q=%41"},
      // An identifier that is not one plain token would change the player's path.
      {"http://a.example/x;jsessionid=A/B?y=1", "http://p.example/m.m3u8", std::nullopt},
      {"http://a.example/x;jsessionid=ID/../../x", "http://p.example/live/m.m3u8", std::nullopt},
      {"http://a.example/x;jsessionid=A%2FB", "http://p.example/m.m3u8", std::nullopt},
      {"http://a.example/x;jsessionid=", "http://p.example/m.m3u8", "http://a.example/m.m3u8"},
      // Only absolute http(s) URLs with a host are analytics URLs.
      {"not a url", "http://p.example/m.m3u8", std::nullopt},
      {"ftp://a.example:2121/poll", "http://p.example/m.m3u8", std::nullopt},
      {"file:///etc/passwd", "http://p.example/m.m3u8", std::nullopt},
      {"http://a.example/po ll", "http://p.example/m.m3u8", std::nullopt},
      {"http://a.example/poll\x01", "http://p.example/m.m3u8", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KLLiveSessionLoadOperation::playerURL(c.analytics, *URL::fromString(c.playlist)),
              c.expected)
        << c.analytics;
  }
}

TEST(KLLiveSessionLoadOperation, AnalyticsUrlIsUnquotedAndCanBeForcedToHttps) {
  KLLiveSession session;
  auto properties = std::make_shared<KRSessionProperties>();
  properties->setForceHttpsPolling(true);
  session.setProperties(properties);
  KLLiveSessionLoadOperation::applyAnalyticsURL(session,
                                                "\"http://a.example/poll?next=http://b.example/\"",
                                                *URL::fromString("http://p.example/m.m3u8"));
  // The quotes are gone and both "http:" have become "https:", the one inside the query included.
  EXPECT_EQ(session.analyticUrl(), "https://a.example/poll?next=https://b.example/");
  // Forcing https applies to the analytics URL alone; the player URL keeps the playlist's http.
  EXPECT_EQ(session.playerUrl(), "http://a.example/m.m3u8");

  // A tag of megabytes full of "http:" is rewritten in one pass, not in quadratic time. It stays
  // under libcurl's 8 MB limit on URL text, past which no analytics URL can be used.
  constexpr std::size_t kCount = 1'000'000;
  std::string huge = "http://a.example/poll?";
  for (std::size_t i = 0; i < kCount; ++i) huge += "http:";
  KLLiveSessionLoadOperation::applyAnalyticsURL(session, huge,
                                                *URL::fromString("http://p.example/m.m3u8"));
  // The text holds one "http:" at its start and kCount repeated ones, and each grows by one
  // letter: 5,000,022 characters become 6,000,023.
  ASSERT_EQ(session.analyticUrl().size(), huge.size() + kCount + 1);
  // The last match starts 12 characters from the end, the length of two "https:", so the rewriting
  // reached the very end of the text.
  EXPECT_EQ(session.analyticUrl().rfind("https:https:"), session.analyticUrl().size() - 12);
}

class LiveLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  // Extra tags must bring their own line break, or the stream tag would be joined to the last of
  // them.
  std::string masterPlaylist(const std::string& extraTags) const {
    return "#EXTM3U\n#EXT-X-VERSION:4\n" + extraTags +
           "#EXT-X-STREAM-INF:BANDWIDTH=1280000\nvideo/720.m3u8\n";
  }

  // Loads the session through a provider and waits for the one report.
  std::shared_ptr<RecordingProviderDelegate> load(const std::shared_ptr<KLSession>& session,
                                                  const std::string& url,
                                                  std::int64_t timeout = 15) {
    session->setSource(URL::fromString(url));
    auto delegate = std::make_shared<RecordingProviderDelegate>();
    // Set before the provider exists, so the load cannot start with the default timeout by
    // mistake.
    delegate->timeout = timeout;
    {
      // The provider lives only in this block and is destroyed before the loop runs, so the load
      // and its report must not depend on it.
      KLSessionProvider provider(delegate);
      // The session's dynamic type picks the call. Live-pause is tried first; anything else is
      // expected to be a live session.
      if (auto livePause = std::dynamic_pointer_cast<KLLivePauseSession>(session)) {
        provider.loadLivePauseSession(livePause);
      } else {
        provider.loadLiveSession(std::dynamic_pointer_cast<KLLiveSession>(session));
      }
    }
    // These checks are non-fatal because googletest's fatal ones can only be used in functions
    // that return void.
    EXPECT_TRUE(
        RunLoop::main().runUntil([&] { return delegate->finished(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(delegate->onMainThread);
    EXPECT_EQ(delegate->reports, 1);
    return delegate;
  }

  LocalServer server_;
};

TEST_F(LiveLoadTest, SetsTheSessionUrlsFromTheMasterPlaylist) {
  const std::string analytics = server_.url("/poll;jsessionid=S1?x=1");
  server_.serve("/live/master.m3u8", 200,
                masterPlaylist("#EXT-X-KALVORA-ANALYTICS-URL:\"" + analytics + "\"\n"),
                "application/vnd.apple.mpegurl");
  auto session = std::make_shared<KLLiveSession>();
  auto delegate = load(session, server_.url("/live/master.m3u8?a=1"));
  EXPECT_FALSE(delegate->error);
  EXPECT_EQ(session->analyticUrl(), analytics);
  // The identifier S1 is taken from the analytics URL and put before the playlist's own query,
  // while the analytics query x=1 is left out.
  EXPECT_EQ(session->playerUrl(), server_.url("/live/master.m3u8;jsessionid=S1?a=1"));
  EXPECT_EQ(session->pauseUrl(), "");

  auto requests = server_.requestsFor("/live/master.m3u8");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(requests[0].header("User-Agent"), "KalvoraSDK/2.0");
}

TEST_F(LiveLoadTest, FollowsRedirectsAndPlaysTheFinalUrlWithoutAnalytics) {
  server_.redirect("/start", "/live/final.m3u8?t=2");
  server_.serve("/live/final.m3u8", 200, masterPlaylist(""));
  auto session = std::make_shared<KLLiveSession>();
  auto delegate = load(session, server_.url("/start"));
  EXPECT_FALSE(delegate->error);
  EXPECT_EQ(session->analyticUrl(), "");
  // The player gets the address the redirect led to, with its query, and not /start.
  EXPECT_EQ(session->playerUrl(), server_.url("/live/final.m3u8?t=2"));
}

TEST_F(LiveLoadTest, ReadsGzipCompressedPlaylists) {
  const std::string body = masterPlaylist("#EXT-X-KALVORA-ANALYTICS-URL:http://a.example/p\n");
  // The text is copied into the handler, which then compresses it for each request.
  server_.handle("/gz.m3u8", [body](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(::kalvora::testing::gzipCompress(body), "application/x-mpegurl");
  });
  auto session = std::make_shared<KLLiveSession>();
  auto delegate = load(session, server_.url("/gz.m3u8"));
  EXPECT_FALSE(delegate->error);
  // The tag's value has no quotes here, and is read just the same as a quoted one.
  EXPECT_EQ(session->analyticUrl(), "http://a.example/p");
}

TEST_F(LiveLoadTest, OnlyLivePauseReadsThePauseTag) {
  server_.serve("/m.m3u8", 200,
                masterPlaylist("#EXT-X-KALVORA-ANALYTICS-URL:http://a.example/p\n"
                               "#EXT-X-KALVORA-PAUSE:\"http://a.example/pause\"\n"));
  // Both sessions load the same playlist, so only their type can explain the different pause URLs.
  auto live = std::make_shared<KLLiveSession>();
  load(live, server_.url("/m.m3u8"));
  EXPECT_EQ(live->pauseUrl(), "");
  auto livePause = std::make_shared<KLLivePauseSession>();
  load(livePause, server_.url("/m.m3u8"));
  EXPECT_EQ(livePause->pauseUrl(), "http://a.example/pause");
  EXPECT_EQ(livePause->analyticUrl(), "http://a.example/p");
}

TEST_F(LiveLoadTest, AnUnusableAnalyticsUrlCountsAsNone) {
  // Three ways to be unusable: a scheme other than http(s), a URL without a host, and an
  // identifier that would add steps to the player's path.
  for (const char* tag : {"\"ftp://127.0.0.1:2121/poll\"", "file:///tmp/poll",
                          "http://a.example/poll;jsessionid=ID/../../x"}) {
    SCOPED_TRACE(tag);
    server_.serve("/live/master.m3u8", 200,
                  masterPlaylist(std::string("#EXT-X-KALVORA-ANALYTICS-URL:") + tag +
                                 "\n#EXT-X-KALVORA-PAUSE:\"http://a.example/pause\"\n"));
    auto session = std::make_shared<KLLivePauseSession>();
    auto delegate = load(session, server_.url("/live/master.m3u8?a=1"));
    EXPECT_FALSE(delegate->error);
    EXPECT_EQ(session->analyticUrl(), "");
    // The pause URL is well formed in itself but is dropped along with the analytics URL.
    EXPECT_EQ(session->pauseUrl(), "");
    // Without analytics the player gets the loaded URL unchanged, with no identifier from the
    // refused tag.
    EXPECT_EQ(session->playerUrl(), server_.url("/live/master.m3u8?a=1"));
  }
}

TEST_F(LiveLoadTest, ReportsEachKindOfFailure) {
  server_.serve("/missing", 404, "not here");
  server_.serve("/media.m3u8", 200, "#EXTM3U\n#EXTINF:10,\nseg.ts\n");
  server_.serve("/empty", 200, "");
  // The length is given because the text contains zero bytes; a string built from the pointer
  // alone would stop at the first, after 8 of the 11.
  server_.serve("/binary", 200, std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), "image/png");
  // The answer is held back for 5 seconds, so the case with a timeout of 1 gives up long before it
  // comes.
  server_.handle("/slow", [this](const httplib::Request&, httplib::Response& response) {
    server_.pause(std::chrono::seconds(5));
    response.set_content(masterPlaylist(""), "application/x-mpegurl");
  });
  const std::string refused = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/m.m3u8";

  struct Case {
    std::string url;
    std::int64_t timeout;
    std::string domain;
    std::int64_t code;
    std::optional<std::string> extra;
  };
  const std::string library(kKRErrorDomain);
  const std::string transfer(platform::kTransferErrorDomain);
  // A bad status, a media playlist, an empty body and binary data fail with the library's own
  // errors; a refused connection and a timeout keep the transfer layer's domain and code.
  const Case cases[] = {
      {server_.url("/missing"), 15, library, KRErrorBadStatus, "404"},
      {server_.url("/media.m3u8"), 15, library, KRErrorNoUsableBody, std::nullopt},
      {server_.url("/empty"), 15, library, KRErrorNoUsableBody, std::nullopt},
      {server_.url("/binary"), 15, library, KRErrorNoUsableBody, std::nullopt},
      {refused, 15, transfer, platform::kTransferErrorCannotConnectToHost, std::nullopt},
      {server_.url("/slow"), 1, transfer, platform::kTransferErrorTimedOut, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto session = std::make_shared<KLLiveSession>();
    auto delegate = load(session, c.url, c.timeout);
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->domain(), c.domain);
    EXPECT_EQ(delegate->error->code(), c.code);
    // Only the library's own errors are checked for the URL and the extra value; the extra is the
    // status text for 404 and absent for an unusable body.
    if (c.domain == library) {
      EXPECT_EQ(delegate->error->value(platform::kErrorDescriptionKey), c.url);
      EXPECT_EQ(delegate->error->value(kKlExtraErrorKey), c.extra);
    }
    // A failed load must leave the session without a player URL, so that nobody can take it for a
    // loaded one.
    EXPECT_EQ(session->playerUrl(), "");
  }
}

TEST_F(LiveLoadTest, ASessionWithoutSourceFailsLikeABadUrl) {
  auto session = std::make_shared<KLLiveSession>();
  auto delegate = std::make_shared<RecordingProviderDelegate>();
  // The load helper sets a source on every session, so this test calls the provider itself. The
  // missing source must still come back as a report.
  KLSessionProvider(delegate).loadLiveSession(session);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->finished(); }));
  ASSERT_TRUE(delegate->error);
  EXPECT_EQ(delegate->error->code(), platform::kTransferErrorBadURL);
}

}  // namespace
}  // namespace kalvora
