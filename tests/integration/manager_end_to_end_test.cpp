// A live stream end to end, in one process: the ad-service simulator serves the stream and its
// break of two adverts, the simulated player plays it under the manual clock and delivers the
// adverts' ID3 tags at their times, and the integration manager ties them to the library.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kalvora/integration/OrvKalvoraManager.h"
#include "orvcore/OrvPlayerView.h"
#include "orvcore/OrvSimulatedPlayer.h"
#include "orvcore/OrvURLOpener.h"
#include "platform/HTTPSession.h"
#include "platform/OperationQueue.h"
#include "support/MainLoopFixture.h"
#include "tests/integration/fake_orv_player.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora {
namespace {

using Lines = std::vector<std::string>;
using orvcore::OrvMetadataItem;
using orvcore::OrvSimulatedEvent;

bool networkIdle() {
  return platform::OperationQueue::operationsInFlight() == 0 &&
         platform::HTTPSession::transfersInFlight() == 0;
}

// The tags of live-break's adverts (media 1001 and 1002), two segments of an S, an M and an E
// tag each, from 10 s on.
std::vector<OrvSimulatedEvent> liveBreakTags() {
  std::vector<OrvSimulatedEvent> events;
  double at = 10;
  for (const char* media : {"1001", "1002"}) {
    for (const char* sequence : {"1:2", "2:2"}) {
      for (const char* type : {"S", "M", "E"}) {
        events.push_back(OrvSimulatedEvent::tag(
            at,
            {OrvMetadataItem::id3Text("KMID", media), OrvMetadataItem::id3Text("KSEQ", sequence),
             OrvMetadataItem::id3Text("KTYP", type), OrvMetadataItem::id3Text("KDUR", "12")}));
        if (*type != 'E') at += 3;
      }
    }
  }
  return events;
}

class ManagerEndToEndTest : public testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    ASSERT_TRUE(simulator_.start());
    orvcore::OrvURLOpener::shared().setHandler(
        [this](const std::string& url) { opened_.push_back(url); });
  }
  void TearDown() override {
    orvcore::OrvURLOpener::shared().setHandler(nullptr);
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
  // Moves to the virtual time a second at a time, the network settled at every step.
  void playUntil(double seconds) {
    while (elapsedSeconds() + 1e-9 < seconds) {
      advance(std::min(1.0, seconds - elapsedSeconds()));
      settle();
    }
  }

  simulator::AdServiceSimulator simulator_;
  Lines opened_;
};

TEST_F(ManagerEndToEndTest, ALiveBreakReachesTheHostThePlayerAndTheAdService) {
  orvcore::OrvSimulatedStream stream;
  stream.events = liveBreakTags();
  auto player = std::make_shared<orvcore::OrvSimulatedPlayer>(stream);
  auto view = std::make_shared<orvcore::OrvPlayerView>();
  player->setPlayerView(view);
  auto playerObserver = std::make_shared<testing::AdInfoRecorder>();
  player->registerObserver(playerObserver);
  auto delegate = std::make_shared<testing::RecordingDelegate>();

  auto manager =
      OrvKalvoraManager::create(simulator_.masterURL("live-break"), player, KRSessionProperties(),
                                KalvoraStreamType::live, delegate, false);
  settle();
  ASSERT_NE(manager->krVideoPlayer(), nullptr);
  EXPECT_EQ(player->url().rfind(simulator_.masterURL("live-break") + ";jsessionid=", 0), 0u)
      << player->url();

  playUntil(12);
  EXPECT_EQ(view->subviews().size(), 1u) << "the More button shows during the first advert";
  playUntil(25);
  ASSERT_EQ(manager->moreButton()->superview(), view) << "and again during the second";
  manager->moreButton()->tap();
  playUntil(40);
  EXPECT_EQ(manager->moreButton()->superview(), nullptr);

  Lines adCalls;
  for (const auto& call : delegate->calls) {
    if (call.rfind("advert", 0) == 0) adCalls.push_back(call);
  }
  EXPECT_EQ(adCalls,
            (Lines{"advertBreakDidStart " + adCalls.front().substr(20), "advertDidStart sim-ad-1",
                   "advertDidEnd sim-ad-1", "advertDidStart sim-ad-2", "advertDidEnd sim-ad-2",
                   "advertBreakDidEnd " + adCalls.front().substr(20)}));
  ASSERT_EQ(playerObserver->calls.size(), 6u);
  EXPECT_EQ(playerObserver->calls[0], "breakStart ads=2 duration=30 index=1");
  EXPECT_EQ(playerObserver->calls[1], "adStart KalvoraAd sim-ad-1 position=1 duration=15 KALVORA");
  EXPECT_EQ(playerObserver->calls[3], "adStart KalvoraAd sim-ad-2 position=2 duration=15 KALVORA");
  EXPECT_EQ(playerObserver->calls[2], "adEnd KalvoraAd sim-ad-1 position=1 duration=15 KALVORA");
  EXPECT_EQ(playerObserver->calls[4], "adEnd KalvoraAd sim-ad-2 position=2 duration=15 KALVORA");
  EXPECT_EQ(playerObserver->calls[5].rfind("breakEnd ", 0), 0u) << playerObserver->calls[5];

  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_NE(opened_[0].find("/beacon/live-break/landing?ad=sim-ad-2&"), std::string::npos)
      << opened_[0];

  // Every beacon of the break, each once.
  std::map<std::string, int> beacons;
  for (const auto& request : simulator_.requestsMatching("/beacon/live-break/")) {
    const std::string kind = request.path.substr(std::string("/beacon/live-break/").size());
    const std::string ad = request.query.substr(0, request.query.find('&'));
    ++beacons[kind + " " + ad];
  }
  std::map<std::string, int> expected;
  for (const char* ad : {"ad=sim-ad-1", "ad=sim-ad-2"}) {
    for (const char* kind :
         {"impression", "start", "firstQuartile", "midpoint", "thirdQuartile", "complete"}) {
      expected[std::string(kind) + " " + ad] = 1;
    }
  }
  expected["click ad=sim-ad-2"] = 1;
  EXPECT_EQ(beacons, expected);

  player->stop();
  settle();
  EXPECT_TRUE(manager->isStopped());
  EXPECT_EQ(manager->krSessionManager(), nullptr);
}

}  // namespace
}  // namespace kalvora
