// A scripted run against a seeded simulator repeats byte for byte, session ids and all: the
// simulator draws them from its seed, the play harness everything else from its own.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/simulator/AdServiceSimulator.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/tool_process.h"

namespace kalvora::tooltest {
namespace {

const fs::path kDemoScenario = fs::path(__FILE__).parent_path().parent_path().parent_path() /
                               "tools" / "scenarios" / "demo-live-break";

// Plays the demo break against a fresh simulator with the seed, on the port (0: a free one,
// which `port` is then set to). The URLs in the output carry the port, so runs that are to
// compare equal share it.
std::optional<std::string> playAgainstSimulator(std::uint64_t seed, int& port) {
  simulator::AdServiceSimulator simulator({.builtinScenarios = false, .seed = seed});
  std::string error;
  auto scenario = simulator::ScenarioLoader::loadScenario(kDemoScenario, error);
  if (!scenario) {
    ADD_FAILURE() << error;
    return std::nullopt;
  }
  simulator.addScenario(std::move(*scenario));
  if (!simulator.start(port)) {
    ADD_FAILURE() << "cannot listen on port " << port;
    return std::nullopt;
  }
  port = simulator.port();
  const ToolResult run =
      runTool({"play", "--live", simulator.masterURL("demo-live-break"), "--script",
               (kDemoScenario / "play.script").string(), "--seed", "1"});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

TEST(RepeatableRunTest, TwoSimulatorsWithTheSameSeedGiveTheSameBytes) {
  if (!fs::exists(toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
  int port = 0;
  const auto first = playAgainstSimulator(7, port);
  const auto second = playAgainstSimulator(7, port);
  const auto otherSeed = playAgainstSimulator(8, port);
  ASSERT_TRUE(first && second && otherSeed);
  EXPECT_NE(first->find(";jsessionid="), std::string::npos) << *first;
  EXPECT_NE(first->find("&session="), std::string::npos) << "the beacons carry the session too";
  EXPECT_EQ(*first, *second);
  EXPECT_NE(*first, *otherSeed);
}

}  // namespace
}  // namespace kalvora::tooltest
