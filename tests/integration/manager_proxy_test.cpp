// The integration manager through the init proxy, end to end in one process: the ad-service
// simulator serves live-stream, the simulated player opens the session adapter's player URL
// through the loopback endpoint as a real player would, and the session is built from that one
// request. The player delivers the stream's own ID3 cues at their stream times under the manual
// clock.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kalvora/KRError.h"
#include "kalvora/integration/OrvKalvoraManager.h"
#include "orvcore/OrvSimulatedPlayer.h"
#include "platform/HTTPSession.h"
#include "platform/LoopbackEndpoint.h"
#include "platform/OperationQueue.h"
#include "support/MainLoopFixture.h"
#include "tests/integration/fake_orv_player.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora {
namespace {

using Lines = std::vector<std::string>;
using orvcore::OrvMetadataItem;
using orvcore::OrvSimulatedEvent;
using orvcore::OrvSimulatedPlayer;
using Initialised = OrvKalvoraVideoPlayer::Initialised;

constexpr const char* kScenario = "live-stream";

bool networkIdle() {
  return platform::OperationQueue::operationsInFlight() == 0 &&
         platform::HTTPSession::transfersInFlight() == 0;
}

// Remembers, when the player calls the stream ready, whether the session was there already.
class ReadyWitness : public orvcore::OrvPlayerEventObserver {
 public:
  void streamReadyToPlay(orvcore::OrvPlayer&) override {
    auto manager = manager_.lock();
    sessionAtReady = manager && manager->krSessionManager() != nullptr;
    ++readies;
  }
  void onOrvError(orvcore::OrvPlayer&, std::int64_t code) override { errors.push_back(code); }
  void watch(const std::shared_ptr<OrvKalvoraManager>& manager) { manager_ = manager; }

  std::optional<bool> sessionAtReady;
  int readies = 0;
  std::vector<std::int64_t> errors;

 private:
  std::weak_ptr<OrvKalvoraManager> manager_;
};

class ErrorRecordingDelegate : public testing::RecordingDelegate {
 public:
  void operationDidFailWithError(platform::ErrorPtr error) override {
    errors.push_back(error);
    RecordingDelegate::operationDidFailWithError(std::move(error));
  }
  std::vector<platform::ErrorPtr> errors;
};

class ManagerProxyTest : public testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    ASSERT_TRUE(simulator_.start());
    properties_.setUseProxy(true);
  }
  void TearDown() override {
    if (player_) player_->stop();
    settle();
    simulator_.stop();
    ManualClockTest::TearDown();
  }

  // Lets every transfer in flight finish and its results reach the main thread, without moving
  // the clock.
  void settle() {
    for (;;) {
      const bool idle = networkIdle();
      const std::size_t ran = runUntilIdle();
      if (idle && ran == 0) return;
      if (ran == 0) {
        ASSERT_TRUE(runUntil(networkIdle));
      }
    }
  }
  void playUntil(double seconds) {
    while (elapsedSeconds() + 1e-9 < seconds) {
      advance(std::min(1.0, seconds - elapsedSeconds()));
      settle();
    }
  }

  // The stream's own ID3 cues, at their stream times.
  std::vector<OrvSimulatedEvent> streamTags() {
    std::vector<OrvSimulatedEvent> events;
    const auto plan = simulator_.streams().plan(kScenario);
    if (!plan) return events;
    for (std::int64_t sequence = 0; sequence < plan->plannedSegments(); ++sequence) {
      const auto segment = plan->segment(sequence);
      if (!segment) continue;
      for (const auto& cue : segment->cues) {
        std::vector<OrvMetadataItem> items;
        for (const auto& frame : cue.frames) {
          items.push_back(OrvMetadataItem::id3Text(frame.id, frame.text));
        }
        events.push_back(OrvSimulatedEvent::tag(cue.time, std::move(items)));
      }
    }
    return events;
  }

  void start(orvcore::OrvSimulatedStream stream = {}) {
    player_ = std::make_shared<OrvSimulatedPlayer>(std::move(stream));
    player_->registerObserver(witness_);
    manager_ = OrvKalvoraManager::create(simulator_.masterURL(kScenario), player_, properties_,
                                         KalvoraStreamType::live, delegate_, false);
    witness_->watch(manager_);
    ASSERT_NE(manager_->krSessionAdapter(), nullptr);
    const auto playerURL = manager_->krSessionAdapter()->playerURL();
    ASSERT_TRUE(playerURL);
    playerURL_ = playerURL->absoluteString();
    // Asked while the capture still waits: the same loopback URL that the player was given.
    loopbackURL_ = platform::LoopbackEndpoint::mapPlayerURL(playerURL_).value_or("");
  }

  std::vector<simulator::RecordedRequest> masterRequests() {
    return simulator_.requestsMatching("/live/" + std::string(kScenario) + "/master.m3u8");
  }

  // One GET as another player would make it; the status, 0 without an answer.
  std::int64_t fetchStatus(const std::string& url) {
    auto status = std::make_shared<std::optional<std::int64_t>>();
    auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
    configuration.bypassInterception = true;
    platform::HTTPSession::create(configuration)
        ->dataTask(*platform::URL::fromString(url),
                   [status](std::optional<std::string>, platform::HTTPResponsePtr response,
                            platform::ErrorPtr) {
                     const std::int64_t code = response ? response->statusCode : 0;
                     platform::RunLoop::main().post([status, code] { *status = code; });
                   });
    EXPECT_TRUE(runUntil([&] { return status->has_value(); }));
    return status->value_or(0);
  }

  // The delegate's ad calls, breaks without their generated identifiers.
  Lines adCalls() const {
    Lines calls;
    for (const auto& call : delegate_->calls) {
      if (call.rfind("advertBreak", 0) == 0) {
        calls.push_back(call.substr(0, call.find(' ')));
      } else if (call.rfind("advert", 0) == 0) {
        calls.push_back(call);
      }
    }
    return calls;
  }

  simulator::AdServiceSimulator simulator_;
  KRSessionProperties properties_;
  std::shared_ptr<testing::RecordingDelegate> delegate_ =
      std::make_shared<ErrorRecordingDelegate>();
  std::shared_ptr<ReadyWitness> witness_ = std::make_shared<ReadyWitness>();
  std::shared_ptr<OrvSimulatedPlayer> player_;
  std::shared_ptr<OrvKalvoraManager> manager_;
  std::string playerURL_;
  std::string loopbackURL_;
};

TEST_F(ManagerProxyTest, APlayerReadyBeforeTheSessionStillStarts) {
  testing::LogCapture log;
  start();
  // The main loop holds back the capture's report and the player's outcome until the network is
  // done; the report then makes the session only after the player has called the stream ready.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!networkIdle() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  settle();
  ASSERT_EQ(witness_->sessionAtReady, false) << "the case this test is for";

  ASSERT_NE(manager_->krSessionManager(), nullptr);
  ASSERT_NE(manager_->krVideoPlayer(), nullptr);
  EXPECT_EQ(manager_->krVideoPlayer()->initialised(), Initialised::initialisedPlaying);
  EXPECT_EQ(log.count("Kalvora Ad tracks loaded - video item ready"), 1u);
  EXPECT_FALSE(simulator_.requestsMatching("/analytics/live-stream;jsessionid=").empty())
      << "the start reached the session, which polls";
  EXPECT_EQ(masterRequests().size(), 1u);
}

// A capture that fails: the host hears the library's error and the player's load fails.
TEST_F(ManagerProxyTest, AFailingMasterPlaylistReachesTheDelegateAndFailsTheLoad) {
  struct Case {
    const char* name;
    simulator::Fault fault;
    std::int64_t code;
    const char* description;  // a part of the error's description
    // A failed status reaches the player as it is. A media playlist is handed over as received:
    // whether the player then plays depends on whether its next request reaches the proxy
    // before the manager, told of the failure on the main thread, has let the proxy go.
    bool playerFails;
  };
  const Case cases[] = {
      {"server error", simulator::Fault::withStatus(503), KRErrorBadStatus, " 503 ", true},
      {"not a master playlist", simulator::Fault::mediaPlaylist(), KRErrorNoUsableBody, "klplayer",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulator_.setFault(simulator::FaultTarget::forRoute(simulator::Route::Master, kScenario),
                        c.fault);
    delegate_ = std::make_shared<ErrorRecordingDelegate>();
    witness_ = std::make_shared<ReadyWitness>();
    start();
    settle();

    const auto& errors = static_cast<ErrorRecordingDelegate&>(*delegate_).errors;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->domain(), kKRErrorDomain);
    EXPECT_EQ(errors[0]->code(), c.code);
    EXPECT_NE(errors[0]->localizedDescription().find(c.description), std::string::npos)
        << errors[0]->localizedDescription();
    if (c.playerFails) {
      EXPECT_EQ(witness_->errors, std::vector<std::int64_t>{orvcore::kOrvErrorFatal});
      EXPECT_EQ(witness_->readies, 0);
      EXPECT_EQ(player_->playbackState(), orvcore::OrvPlaybackState::failed);
      EXPECT_EQ(masterRequests().size(), 1u);
    }
    // Either way no session is made, and the delegate hears the failure once (above).
    EXPECT_EQ(manager_->krSessionManager(), nullptr);
    EXPECT_EQ(manager_->krSessionAdapter(), nullptr);
    EXPECT_EQ(manager_->krVideoPlayer(), nullptr);
    EXPECT_FALSE(masterRequests().empty());

    player_->stop();
    settle();
    simulator_.clearFaults();
    simulator_.clearRequests();
  }
}

// The capture holds the manager as its observer until it reports, and a player that never
// requests the player URL makes it wait for good: the player's stop must end that.
TEST_F(ManagerProxyTest, APlayerStoppedBeforeItsRequestLetsGoOfTheManager) {
  auto player = std::make_shared<testing::FakeOrvPlayer>();
  auto manager = OrvKalvoraManager::create(simulator_.masterURL(kScenario), player, properties_,
                                           KalvoraStreamType::live, delegate_, false);
  ASSERT_NE(manager->krSessionAdapter(), nullptr);
  EXPECT_EQ(player->openedUrls, Lines{manager->krSessionAdapter()->playerURL()->absoluteString()});
  manager->willStop(*player);
  settle();

  EXPECT_EQ(manager->krSessionAdapter(), nullptr);
  EXPECT_TRUE(delegate_->calls.empty());
  std::weak_ptr<OrvKalvoraManager> weak = manager;
  manager.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(masterRequests().empty());
}

TEST_F(ManagerProxyTest, ThePlayersOwnRequestStartsTheSessionAndTheBreakPlays) {
  testing::LogCapture log;
  orvcore::OrvSimulatedStream stream;
  stream.events = streamTags();
  ASSERT_FALSE(stream.events.empty());
  start(std::move(stream));
  EXPECT_EQ(playerURL_.rfind("klplayer", 0), 0u) << playerURL_;
  EXPECT_EQ(player_->url(), playerURL_) << "the player opens the adapter's player URL";
  ASSERT_EQ(loopbackURL_.rfind("http://127.0.0.1:", 0), 0u) << loopbackURL_;

  settle();
  ASSERT_NE(manager_->krSessionManager(), nullptr);
  EXPECT_EQ(manager_->krSessionAdapter(), nullptr) << "the session manager holds it now";
  EXPECT_EQ(manager_->krSessionManager()->initialisationState(),
            KRSessionManager::kStateInitialisedWithAnalytics);
  ASSERT_NE(manager_->krVideoPlayer(), nullptr);
  EXPECT_EQ(manager_->krVideoPlayer()->streamSource(), playerURL_);
  // Opened once: a second open of the player URL would fail the stream, the capture being over.
  EXPECT_EQ(witness_->readies, 1);
  EXPECT_TRUE(witness_->errors.empty());
  EXPECT_EQ(manager_->krVideoPlayer()->initialised(), Initialised::initialisedPlaying);
  EXPECT_EQ(log.count("Kalvora Ad tracks loaded - video item ready"), 1u);

  // One request for the master playlist, the player's; the variant straight from the service.
  const auto masters = masterRequests();
  ASSERT_EQ(masters.size(), 1u);
  EXPECT_EQ(masters[0].header("User-Agent"), std::string(OrvSimulatedPlayer::kUserAgent));
  const auto variants = simulator_.requestsMatching("/live/live-stream/stream.m3u8");
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0].header("User-Agent"), std::string(OrvSimulatedPlayer::kUserAgent));
  // The analytics URL came from the captured playlist: its session id is the one answered.
  const auto polls = simulator_.requestsMatching("/analytics/live-stream;jsessionid=");
  ASSERT_FALSE(polls.empty()) << "the start reached the session, which polls";
  EXPECT_NE(variants[0].path.find(polls[0].path.substr(polls[0].path.find(';'))), std::string::npos)
      << variants[0].path << " vs " << polls[0].path;

  EXPECT_EQ(fetchStatus(loopbackURL_), 404) << "the capture answers once";
  EXPECT_EQ(masterRequests().size(), 1u);

  playUntil(15);
  EXPECT_EQ(adCalls(),
            (Lines{"advertBreakDidStart", "advertDidStart sim-ad-ls-1", "advertDidEnd sim-ad-ls-1",
                   "advertDidStart sim-ad-ls-2", "advertDidEnd sim-ad-ls-2", "advertBreakDidEnd"}));

  std::map<std::string, int> beacons;
  for (const auto& request : simulator_.requestsMatching("/beacon/live-stream/")) {
    const std::string kind = request.path.substr(std::string("/beacon/live-stream/").size());
    ++beacons[kind + " " + request.query.substr(0, request.query.find('&'))];
  }
  std::map<std::string, int> expected;
  for (const char* ad : {"ad=sim-ad-ls-1", "ad=sim-ad-ls-2"}) {
    for (const char* kind :
         {"impression", "start", "firstQuartile", "midpoint", "thirdQuartile", "complete"}) {
      expected[std::string(kind) + " " + ad] = 1;
    }
  }
  EXPECT_EQ(beacons, expected);
}

}  // namespace
}  // namespace kalvora
