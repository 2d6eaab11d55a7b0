// The real player through the init proxy: the demuxing player opens the session adapter's
// player URL through the loopback endpoint itself, so the one request for the simulator's
// master playlist is FFmpeg's, and the session is built from it. Real time, bounded waits.

#include "real_player_fixture.h"

#include <optional>

#include "kalvora/KRError.h"
#include "platform/HTTPSession.h"
#include "platform/LoopbackEndpoint.h"
#include "tools/simulator/Fault.h"

namespace kalvora::simulator {
// Names the parameter of a failure case in the test list.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.describe(); }
}  // namespace kalvora::simulator

namespace kalvora::testing {
namespace {

constexpr const char* kScenario = "live-stream";

class RealPlayerProxyTest : public RealPlayerTest {
 protected:
  void playThroughProxy() {
    KRSessionProperties properties;
    properties.setTimeout(5);
    properties.setUseProxy(true);
    manager_ = OrvKalvoraManager::create(
        simulator_.masterURL(kScenario), player_, properties, KalvoraStreamType::live,
        std::make_shared<StampingDelegate>(player_, events_), false);
    ASSERT_NE(manager_->krSessionAdapter(), nullptr);
    const auto playerURL = manager_->krSessionAdapter()->playerURL();
    ASSERT_TRUE(playerURL);
    // The main loop has not run, so the capture still waits: this is the URL the player opened.
    loopbackURL_ = platform::LoopbackEndpoint::mapPlayerURL(playerURL->absoluteString());
    ASSERT_TRUE(loopbackURL_);
  }

  std::vector<simulator::RecordedRequest> masterRequests() {
    return simulator_.requestsMatching("/live/" + std::string(kScenario) + "/master.m3u8");
  }

  // The status of one more GET of the URL, 0 without an answer.
  static std::int64_t statusOf(const std::string& url) {
    auto status = std::make_shared<std::optional<std::int64_t>>();
    platform::HTTPSession::create(platform::HTTPSessionConfiguration::defaultConfiguration())
        ->dataTask(*platform::URL::fromString(url),
                   [status](std::optional<std::string>, platform::HTTPResponsePtr response,
                            platform::ErrorPtr) {
                     const std::int64_t code = response ? response->statusCode : 0;
                     platform::RunLoop::main().post([status, code] { *status = code; });
                   });
    EXPECT_TRUE(waitFor([&] { return status->has_value(); }, std::chrono::seconds(10)));
    return status->value_or(0);
  }

  std::optional<std::string> loopbackURL_;
};

TEST_F(RealPlayerProxyTest, ThePlayersRequestStartsTheSessionAndEveryBeaconComesOnce) {
  playThroughProxy();
  const std::size_t expected = 2 * kAdvertBeacons.size();
  ASSERT_TRUE(waitFor(
      [&] {
        return events_->has("advertBreakDidEnd") && recordedBeaconCount(kScenario) >= expected;
      },
      std::chrono::seconds(40)))
      << "break ended: " << events_->has("advertBreakDidEnd")
      << ", beacons recorded: " << recordedBeaconCount(kScenario);

  ASSERT_NE(manager_->krSessionManager(), nullptr);
  EXPECT_EQ(manager_->krSessionManager()->initialisationState(),
            KRSessionManager::kStateInitialisedWithAnalytics);
  const auto masters = masterRequests();
  ASSERT_EQ(masters.size(), 1u);
  EXPECT_EQ(masters[0].header("User-Agent").value_or("").rfind("Lavf/", 0), 0u)
      << masters[0].header("User-Agent").value_or("(none)");
  // The variant straight from the service, by the player, in the session the capture answered.
  const auto variants = simulator_.requestsMatching("/live/live-stream/stream.m3u8");
  ASSERT_FALSE(variants.empty());
  for (const auto& variant : variants) {
    EXPECT_EQ(variant.header("User-Agent"), masters[0].header("User-Agent"));
  }
  const auto polls = simulator_.requestsMatching("/analytics/live-stream;jsessionid=");
  ASSERT_FALSE(polls.empty());
  EXPECT_NE(variants[0].path.find(polls[0].path.substr(polls[0].path.find(';'))), std::string::npos)
      << variants[0].path << " vs " << polls[0].path;

  for (const char* advert : {"sim-ad-ls-1", "sim-ad-ls-2"}) {
    EXPECT_TRUE(events_->has("advertDidStart", advert)) << advert;
    EXPECT_TRUE(events_->has("advertDidEnd", advert)) << advert;
  }
  expectEveryBeaconOnce(kScenario, {"sim-ad-ls-1", "sim-ad-ls-2"});

  EXPECT_EQ(statusOf(*loopbackURL_), 404) << "the capture answers once";
  EXPECT_EQ(masterRequests().size(), 1u);
}

// A capture that fails: the host hears the library's error and the player's load fails. The
// media playlist in place of the master one reaches the player as it came, and its relative
// segment URIs lead back to the loopback endpoint, which has nothing for them.
class RealPlayerProxyFailureTest : public RealPlayerProxyTest,
                                   public ::testing::WithParamInterface<simulator::Fault> {};

TEST_P(RealPlayerProxyFailureTest, ReachesTheDelegateAndFailsThePlayer) {
  simulator_.setFault(simulator::FaultTarget::forRoute(simulator::Route::Master, kScenario),
                      GetParam());
  // Its retries of the open meet 404 once the capture is over: fewer of them, sooner.
  orvcore::OrvDemuxPlayer::Options options;
  options.openAttempts = 3;
  options.retryDelay = std::chrono::milliseconds(100);
  player_ = std::make_shared<orvcore::OrvDemuxPlayer>(options);
  playThroughProxy();
  ASSERT_TRUE(waitFor(
      [&] {
        return events_->has("operationDidFail") &&
               player_->playbackState() == orvcore::OrvPlaybackState::failed;
      },
      std::chrono::seconds(20)))
      << "delegate heard: " << events_->has("operationDidFail")
      << ", player state: " << static_cast<int>(player_->playbackState());
  EXPECT_EQ(manager_->krSessionManager(), nullptr);
  EXPECT_EQ(manager_->krVideoPlayer(), nullptr);
  EXPECT_TRUE(simulator_.requestsMatching("/live/live-stream/stream.m3u8").empty());
  EXPECT_TRUE(simulator_.requestsMatching("/analytics/").empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, RealPlayerProxyFailureTest,
                         ::testing::Values(simulator::Fault::withStatus(503),
                                           simulator::Fault::mediaPlaylist()),
                         [](const auto& info) {
                           return info.index == 0 ? "ServerError" : "NotAMasterPlaylist";
                         });

}  // namespace
}  // namespace kalvora::testing
