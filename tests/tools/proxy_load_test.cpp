// "kalvora load" and "kalvora play" with useProxy: the tool is the player that opens the
// adapter's player URL through the loopback endpoint, and the session comes from that request.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/tool_process.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora::tooltest {
namespace {

using json = nlohmann::ordered_json;

// Starts a fresh simulator for each test and drives the tool against it: run() checks the exit
// status and parses the JSON output, while masterRequests() shows from the server's side who
// fetched the playlist.
class ProxyLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here, like a fatal failure on the next line, keeps the test body from running.
    if (!fs::exists(toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
    ASSERT_TRUE(simulator_.start(0));
  }

  json run(const std::vector<std::string>& args, int expectedStatus) {
    const ToolResult result = runTool(args);
    EXPECT_EQ(result.status, expectedStatus) << result.out << result.err;
    // With exceptions turned off, output that is not JSON gives a discarded value, so the check
    // below reports that output instead of a parse exception ending the test.
    json parsed = json::parse(result.out, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << result.out;
    return parsed;
  }

  std::vector<simulator::RecordedRequest> masterRequests() const {
    return simulator_.requestsMatching("/live/live-break/master.m3u8");
  }

  simulator::AdServiceSimulator simulator_;
};

TEST_F(ProxyLoadTest, LoadGoesThroughThePlayersOwnRequest) {
  const std::string master = simulator_.masterURL("live-break");
  const json result = run({"load", "--json", "--live", master, "--set", "useProxy=true"}, 0);
  EXPECT_EQ(result["outcome"], "initialised");
  EXPECT_EQ(result["initialisationState"], 1);
  // A search from position 0 backwards can match only at the front, so 0 means that the URL begins
  // with the analytics address, whatever follows it.
  EXPECT_EQ(
      result["analyticUrl"].get<std::string>().rfind(simulator_.analyticsURL("live-break"), 0), 0u);
  const json& proxy = result["proxy"];
  EXPECT_TRUE(proxy["playerURL"].get<std::string>().starts_with("klplayer"));
  EXPECT_TRUE(proxy["opened"].get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(proxy["playerStatus"], 200);
  EXPECT_GT(proxy["playlistBytes"].get<int>(), 0);
  const auto requests = masterRequests();
  // A single request means that the library took the playlist from the player's own fetch and made
  // no second load beside it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].header("User-Agent")->starts_with("kalvora-player/"));

  // Without the flag the library loads the playlist itself and nothing says "proxy".
  const json plain = run({"load", "--json", "--live", master}, 0);
  EXPECT_FALSE(plain.contains("proxy"));
  // The simulator still lists the first load's request, so the plain load's is the last one.
  EXPECT_EQ(masterRequests().back().header("User-Agent"), "KalvoraSDK/2.0");
}

TEST_F(ProxyLoadTest, AFailingMasterPlaylistFailsTheLoadAndThePlayer) {
  simulator_.setFault(simulator::FaultTarget::forRoute(simulator::Route::Master),
                      simulator::Fault::withStatus(503));
  const json result = run(
      {"load", "--json", "--live", simulator_.masterURL("live-break"), "--set", "useProxy=true"},
      1);
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_EQ(result["error"]["code"], 7012);
  EXPECT_EQ(result["error"]["extra"], "503");
  EXPECT_EQ(result["proxy"]["playerStatus"], 503);
}

TEST_F(ProxyLoadTest, PlayRunsTheScriptOnTheSessionThatTheProxyCaptured) {
  const fs::path script =
      fs::temp_directory_path() / ("kalvora-proxy-play-" + std::to_string(getpid()) + ".script");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // tool reads it. The advert starts at 10 s and lasts 15 s, up to 25 s; the stop at 12 s falls
  // inside it, hence inAdBreak is true below.
  std::ofstream(script) << "at 0 start\nat 10 id3 KMID=1001 KSEQ=1:1 KTYP=S KDUR=15\nat 12 stop\n";
  const json result = run({"play", "--json", "--live", simulator_.masterURL("live-break"), "--set",
                           "useProxy=true", "--script", script.string()},
                          0);
  // Removed before the checks, so that a failing assertion leaves no file behind.
  fs::remove(script);
  EXPECT_EQ(result["final"]["proxy"]["playerStatus"], 200);
  EXPECT_EQ(result["final"]["inAdBreak"], true);
  ASSERT_EQ(masterRequests().size(), 1u);
  EXPECT_FALSE(simulator_.requestsMatching("/analytics/live-break").empty());
}

}  // namespace
}  // namespace kalvora::tooltest
