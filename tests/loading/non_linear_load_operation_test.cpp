// On-demand and start-over loads against a local service: breaks and their positions, the
// player URL, the start-over playlist request, and what makes a load fail.
#include "loading/KLNonLinearSessionLoadOperation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "documents/vast_test_support.h"
#include "documents/vmap_test_support.h"
#include "kalvora/KRAdBreak.h"
#include "kalvora/KRError.h"
#include "kalvora/platform/URL.h"
#include "loading/KLSessionProvider.h"
#include "loading/vmap_recording_delegate.h"
#include "model/KLAdBreak.h"
#include "session/KLNonLinearSession.h"
#include "session/KLVLiveSession.h"
#include "support/LocalServer.h"
#include "support/MainLoopFixture.h"

namespace kalvora {
namespace {

using testing::vmapBreak;
using testing::vmapDocument;
using testing::vmapInlineVAST;
using testing::vmapURLStream;

class NonLinearLoadTest : public testing::ManualClockTest {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no test runs against a server that did
  // not start. The base fixture is set up first, and the base URL is read only after start() has
  // succeeded.
  void SetUp() override {
    ManualClockTest::SetUp();
    ASSERT_TRUE(server_.start());
    host_ = server_.baseURL().substr(std::string("http://").size());
  }

  // Three breaks: a pre-roll, a mid-roll at 600 and one that ends with the hour-long stream.
  std::string threeBreaks(const std::string& thirdVAST = vmapInlineVAST("c")) const {
    // The third break starts at 3570 seconds and lasts 30, so it ends at 3600, exactly the
    // stream's duration. That makes it a post-roll on demand, so changing the duration or this
    // break alone changes the positions that the tests expect. Only the third break's VAST can be
    // replaced, which lets a test spoil one break and keep two good ones.
    return vmapDocument(vmapURLStream("01:00:00", host_, "/vod/master.m3u8?s=1"),
                        vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a")) +
                            vmapBreak("00:10:00", "00:00:30", vmapInlineVAST("b")) +
                            vmapBreak("00:59:30", "00:00:30", thirdVAST));
  }

  // Runs one whole load and returns the delegate that recorded its outcome. The checks in here are
  // EXPECTs, so a load that never reports still returns a delegate, with a null error and zero
  // reports.
  std::shared_ptr<testing::VMAPRecordingDelegate> load(
      const std::shared_ptr<KLNonLinearSession>& session, const std::string& path) {
    session->setSource(platform::URL::fromString(server_.url(path)));
    auto delegate = std::make_shared<testing::VMAPRecordingDelegate>();
    {
      // The provider is destroyed at the end of this scope, before the run loop turns. The load
      // therefore has to finish and report without the object that started it.
      KLSessionProvider provider(delegate);
      // A KLVLiveSession is a KLNonLinearSession too, so the derived type has to be tried first.
      // Otherwise a start-over session would be loaded as on demand.
      if (auto vlive = std::dynamic_pointer_cast<KLVLiveSession>(session)) {
        provider.loadVLiveSession(vlive);
      } else {
        provider.loadVoDSession(session);
      }
    }
    EXPECT_TRUE(runUntil([&] { return delegate->reports > 0; }));
    // Stopping at the first report would hide a second one. Letting the loop run until it is idle
    // gives a duplicate time to arrive, and the exact count below then catches it.
    runUntilIdle();
    EXPECT_EQ(delegate->reports, 1);
    EXPECT_TRUE(delegate->onMainThread);
    return delegate;
  }

  static std::vector<std::int64_t> positions(const KLSession& session) {
    std::vector<std::int64_t> result;
    for (const auto& adBreak : session.adBreakArray())
      result.push_back(adBreak->positionInStream());
    return result;
  }

  testing::LocalServer server_;
  std::string host_;
};

TEST_F(NonLinearLoadTest, OnDemandLoadBuildsTheTimelineAndThePlayerUrl) {
  server_.serve("/vmap", 200, threeBreaks(), "application/xml");
  auto session = std::make_shared<KLNonLinearSession>();
  auto delegate = load(session, "/vmap");
  // The streamed message is evaluated only when the assertion fails, which is when the error is
  // not null, so the dereference cannot hit a null pointer.
  ASSERT_EQ(delegate->error, nullptr) << delegate->error->localizedDescription();
  EXPECT_EQ(positions(*session),
            (std::vector<std::int64_t>{kAdBreakPositionPreRoll, kAdBreakPositionMidRoll,
                                       kAdBreakPositionPostRoll}));
  for (const auto& adBreak : session->adBreakArray()) EXPECT_EQ(adBreak->advertArray().size(), 1u);
  EXPECT_EQ(session->playerUrl(), "http://" + host_ + "/vod/master.m3u8?s=1");
  EXPECT_EQ(session->analyticUrl(), "");
  EXPECT_EQ(server_.requestCount("/vod/master.m3u8"), 0u) << "on demand needs no playlist";
  auto requests = server_.requestsFor("/vmap");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(requests[0].header("User-Agent"), "KalvoraSDK/2.0");
}

TEST_F(NonLinearLoadTest, ABreakWhoseVASTIsRefusedIsDroppedAndTheLoadGoesOn) {
  testing::HeldBeacons beacons;
  // The replacement VAST goes into the break at 00:59:30 alone. The breaks at 0 and 600 seconds
  // stay, so the count falls from three to two and the last break left is the one at 600.
  server_.serve("/vmap", 200, threeBreaks("<VAST><Ad><InLine><Expires/></InLine></Ad></VAST>"));
  auto session = std::make_shared<KLNonLinearSession>();
  auto delegate = load(session, "/vmap");
  EXPECT_EQ(delegate->error, nullptr);
  ASSERT_EQ(session->adBreakCount(), 2u);
  EXPECT_EQ(session->lastAdBreak()->start(), 600);
}

TEST_F(NonLinearLoadTest, StartOverLoadAsksThePlaylistForTheAnalyticsUrl) {
  server_.serve("/vmap", 200, threeBreaks());
  // The session id after the semicolon matters: the load has to carry ";jsessionid=J7" over into
  // the player URL, between its path and its query.
  const std::string analytics = server_.url("/poll;jsessionid=J7?x=1");
  server_.serve("/vod/master.m3u8", 200,
                "#EXTM3U\n#EXT-X-KALVORA-ANALYTICS-URL:\"" + analytics +
                    "\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  auto session = std::make_shared<KLVLiveSession>();
  auto delegate = load(session, "/vmap");
  ASSERT_EQ(delegate->error, nullptr) << delegate->error->localizedDescription();
  EXPECT_EQ(positions(*session),
            (std::vector<std::int64_t>{kAdBreakPositionPreRoll, kAdBreakPositionMidRoll,
                                       kAdBreakPositionMidRoll}))
      << "start-over streams have no post-roll";
  EXPECT_EQ(session->analyticUrl(), analytics);
  EXPECT_EQ(session->playerUrl(), "http://" + host_ + "/vod/master.m3u8;jsessionid=J7?s=1");
  // The playlist is asked for once, with its query intact. The session id cannot be part of that
  // request, because it is known only from the playlist's answer.
  ASSERT_EQ(server_.requestsFor("/vod/master.m3u8").size(), 1u);
  EXPECT_EQ(server_.requestsFor("/vod/master.m3u8")[0].query, "s=1");
}

// A master playlist without the analytics tag is no failure: the load succeeds, the player URL
// gains no session id and the analytics URL stays empty.
TEST_F(NonLinearLoadTest, StartOverPlaylistWithoutAnalyticsKeepsTheBuiltPlayerUrl) {
  server_.serve("/vmap", 200, threeBreaks());
  server_.serve("/vod/master.m3u8", 200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  auto session = std::make_shared<KLVLiveSession>();
  auto delegate = load(session, "/vmap");
  EXPECT_EQ(delegate->error, nullptr);
  EXPECT_EQ(session->playerUrl(), "http://" + host_ + "/vod/master.m3u8?s=1");
  EXPECT_EQ(session->analyticUrl(), "");
}

struct FailureCase {
  const char* name;
  // Chooses the session type, and with it whether the playlist is requested at all. The playlist
  // columns do not affect on-demand cases.
  bool startOver;
  int vmapStatus;
  std::string vmap;    // served at /vmap
  int playlistStatus;  // served at /vod/master.m3u8
  std::string playlist;
  std::int64_t code;
  std::string description;  // expected description; "source" and "player" stand for the URLs
  // Expected value under kKlExtraErrorKey; nullopt means that the error must carry no such value.
  std::optional<std::string> extra;
};

TEST_F(NonLinearLoadTest, FailuresReportTheirError) {
  const std::string good = threeBreaks();
  const std::string sourcePath = "/vmap";
  const std::string player = "http://" + host_ + "/vod/master.m3u8?s=1";
  // The error names the URL that failed, except for the unusable playlist: there the master
  // playlist is at fault, yet the description is the source URL and there is no extra value.
  const FailureCase cases[] = {
      {"VMAP status", false, 404, good, 200, "", KRErrorBadStatus, "source", "404"},
      {"playlist status", true, 200, good, 503, "", KRErrorBadStatus, "player", "503"},
      {"playlist that is no master playlist", true, 200, good, 200, "#EXTM3U\n",
       KRErrorNoUsableBody, "source", std::nullopt},
      // A stream without a host would hand the player a URL it cannot play.
      {"player URL without host", false, 200,
       vmapDocument("duration=\"01:00:00\" urlSuffix=\"/vod/x.m3u8\"", ""), 200, "",
       KRErrorNoUsableBody, "source", "http:///vod/x.m3u8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve("/vmap", c.vmapStatus, c.vmap);
    server_.serve("/vod/master.m3u8", c.playlistStatus, c.playlist);
    // Each case gets a new session, so nothing stored by an earlier load can reach the next one.
    std::shared_ptr<KLNonLinearSession> session;
    if (c.startOver) {
      session = std::make_shared<KLVLiveSession>();
    } else {
      session = std::make_shared<KLNonLinearSession>();
    }
    auto delegate = load(session, sourcePath);
    ASSERT_NE(delegate->error, nullptr);
    EXPECT_EQ(delegate->error->domain(), kKRErrorDomain);
    EXPECT_EQ(delegate->error->code(), c.code);
    const std::string expected = c.description == "source" ? server_.url(sourcePath) : player;
    EXPECT_EQ(delegate->error->value(platform::kErrorDescriptionKey), expected);
    EXPECT_EQ(delegate->error->value(kKlExtraErrorKey), c.extra);
  }
}

TEST_F(NonLinearLoadTest, RefusedVMAPReportsTheParserErrorAndATransportErrorStaysAsItIs) {
  server_.serve("/vmap", 200, vmapDocument(vmapURLStream(), "<vmap:Unknown/>"));
  auto refused = load(std::make_shared<KLNonLinearSession>(), "/vmap");
  ASSERT_NE(refused->error, nullptr);
  EXPECT_EQ(refused->error->domain(), platform::kXMLErrorDomain);
  EXPECT_NE(refused->error->localizedDescription().find("<vmap:Unknown>"), std::string::npos);

  // Has to come after the refused document, which needs a running server. From here on the same
  // source address no longer answers, so the error comes from the transfer and keeps its own
  // domain.
  server_.stop();
  auto unreachable = load(std::make_shared<KLNonLinearSession>(), "/vmap");
  ASSERT_NE(unreachable->error, nullptr);
  EXPECT_EQ(unreachable->error->domain(), platform::kTransferErrorDomain);
}

}  // namespace
}  // namespace kalvora
