// The integration manager with the library's own session manager, against the ad-service
// simulator: which kind of session each stream type starts, and the debug flags of logging.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kalvora/KRSessionProperties.h"
#include "kalvora/KRStream.h"
#include "kalvora/integration/OrvKalvoraManager.h"
#include "orvcore/OrvSimulatedPlayer.h"
#include "support/MainLoopFixture.h"
#include "tests/integration/fake_orv_player.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora {
namespace {

// Runs the manager against a simulator that is started afresh for each test. The tests drive the
// main loop themselves, so a result that arrives later is seen only after runUntil, runUntilIdle
// or advance.
class ManagerSessionTest : public testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    // A fatal failure here makes gtest skip the test body, so no test runs without its service.
    ASSERT_TRUE(simulator_.start());
  }
  void TearDown() override {
    simulator_.stop();
    ManualClockTest::TearDown();
  }

  simulator::AdServiceSimulator simulator_;
};

TEST_F(ManagerSessionTest, EachStreamTypeStartsItsKindOfSession) {
  // The live case opens a master playlist, the other two a VMAP URL. The playback mode is what
  // tells the three sessions apart.
  const struct {
    KalvoraStreamType type;
    std::string url;
    std::int64_t playbackMode;
  } cases[] = {
      {KalvoraStreamType::live, simulator_.masterURL("live-break"), kPlaybackModeLive},
      {KalvoraStreamType::vod, simulator_.vmapURL("vod"), kPlaybackModeVoD},
      {KalvoraStreamType::nonLinear, simulator_.vmapURL("start-over"), kPlaybackModeVLive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto player = std::make_shared<orvcore::OrvSimulatedPlayer>();
    auto delegate = std::make_shared<testing::RecordingDelegate>();
    auto manager =
        OrvKalvoraManager::create(c.url, player, KRSessionProperties(), c.type, delegate, false);
    // The session appears some time after create returns. The assertion also guards the
    // dereference below.
    ASSERT_TRUE(runUntil([&] { return manager->krSessionManager() != nullptr; }));
    EXPECT_EQ(manager->krSessionManager()->playbackMode(), c.playbackMode);
    for (const auto& call : delegate->calls) {
      EXPECT_EQ(call.find("operationDidFailWithError"), std::string::npos) << call;
    }
    // The main loop is drained after the stop, before the manager is asked and the next case
    // begins.
    player->stop();
    runUntilIdle();
    EXPECT_TRUE(manager->isStopped());
  }
}

// One log capture spans both cases, so their order matters: the case that expects no "Invalid URL"
// must run before the one that logs it.
TEST_F(ManagerSessionTest, NoTargetTypeAndAnUnusableURLStartNoSession) {
  testing::LogCapture log;
  const struct {
    KalvoraStreamType type;
    std::string url;
    bool invalid;
  } cases[] = {
      {KalvoraStreamType::noTargetType, simulator_.masterURL("live-break"), false},
      {KalvoraStreamType::live, "not a URL", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto delegate = std::make_shared<testing::RecordingDelegate>();
    auto manager = OrvKalvoraManager::create(c.url, std::make_shared<testing::FakeOrvPlayer>(),
                                             KRSessionProperties(), c.type, delegate, false);
    // Gives a session that should not start a second of virtual time to show itself.
    advance(1.0);
    EXPECT_EQ(manager->krSessionManager(), nullptr);
    // An unusable URL is only logged; the delegate hears nothing of it.
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_EQ(log.contains("Invalid URL"), c.invalid);
  }
  EXPECT_TRUE(simulator_.requests().empty());
}

TEST_F(ManagerSessionTest, AFailedLoadReachesTheDelegate) {
  auto delegate = std::make_shared<testing::RecordingDelegate>();
  auto manager = OrvKalvoraManager::create(
      simulator_.baseURL() + "/nothing-here.m3u8", std::make_shared<testing::FakeOrvPlayer>(),
      KRSessionProperties(), KalvoraStreamType::live, delegate, false);
  // The wait ends at the first delegate call of whatever kind, and that call must be the failure.
  ASSERT_TRUE(runUntil([&] { return !delegate->calls.empty(); }));
  EXPECT_EQ(delegate->calls.front().rfind("operationDidFailWithError", 0), 0u)
      << delegate->calls.front();
  EXPECT_EQ(manager->krSessionManager(), nullptr);
  EXPECT_EQ(manager->krVideoPlayer(), nullptr);
}

// The debug flags are static and outlive a manager, so this holds only while nothing earlier in
// the process has changed them. The first expectation checks that.
TEST_F(ManagerSessionTest, LoggingAddsTheLibrarysDebugFlagsInAFreshProcess) {
  EXPECT_EQ(KRSessionProperties::debugFlags(), KRSessionProperties::kInitialDebugFlags);
  // With noTargetType no session starts, so the change in the flags comes from creating the
  // manager with logging on.
  auto manager = OrvKalvoraManager::create(simulator_.masterURL("live-break"),
                                           std::make_shared<testing::FakeOrvPlayer>(),
                                           KRSessionProperties(), KalvoraStreamType::noTargetType,
                                           std::make_shared<testing::RecordingDelegate>(), true);
  EXPECT_EQ(KRSessionProperties::debugFlags(), 0x62AB0u);
}

}  // namespace
}  // namespace kalvora
