// kalvora serve with a folder of scenarios that holds other things too, and with a seed that
// makes the session ids it draws repeat.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/simulator_fixture.h"
#include "tools/tool_process.h"

namespace kalvora::tooltest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Checks serve's --scenario and --seed options by running the tool against a temporary folder made
// for each test. The serve helper drives a whole run: start, read the listing, fetch master
// playlists, stop by SIGINT and collect the result, so tests only compare what came back. Commands
// expected to refuse go through runTool instead, as they end without a signal.
class ServeOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping comes before root_ is set, and TearDown still runs after a skip; the empty path
    // tells it that there is nothing to remove.
    if (!fs::exists(toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
    root_ = fs::temp_directory_path() /
            ("kalvora-serve-options-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  void write(const fs::path& relative, const std::string& content) {
    fs::create_directories((root_ / relative).parent_path());
    // Binary mode writes the content byte for byte, and the parent folders made above let a test
    // name nested files directly.
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }

  // Starts serve with the arguments, reads its JSON listing and stops it with SIGINT.
  struct Served {
    json listing;
    std::vector<std::string> sessions;  // the session id of each master playlist fetched
    ToolResult result;
  };
  Served serve(std::vector<std::string> args, int masterFetches = 0) {
    Served served;
    // The command goes in front of the caller's options: {"--seed", "7"} becomes serve --json
    // --seed 7.
    args.insert(args.begin(), {"serve", "--json"});
    ToolProcess process(args);
    EXPECT_TRUE(process.started());
    if (const auto line = process.readLine(30s)) {
      // With exceptions turned off, bad JSON gives a discarded value. Like the null listing left
      // when no line came, it has no baseURL, so the requests and the signal below are skipped.
      served.listing = json::parse(*line, nullptr, false);
    }
    if (served.listing.contains("baseURL")) {
      httplib::Client client(served.listing["baseURL"].get<std::string>());
      for (int i = 0; i < masterFetches; ++i) {
        const auto answer = client.Get("/live/live/master.m3u8");
        // A failed fetch adds an empty id rather than nothing, so positions still match the
        // fetches and the length check in the test exposes it.
        served.sessions.push_back(answer ? simulator::sessionOf(simulator::tagValue(
                                               answer->body, "#EXT-X-KALVORA-ANALYTICS-URL"))
                                         : "");
      }
      // Sent after the last fetch, since the server has to be alive to answer them.
      process.signal(SIGINT);
    }
    served.result = process.finish(30s);
    return served;
  }

  fs::path root_;
};

TEST_F(ServeOptionsTest, EntriesBesideTheScenarioFoldersAreSkippedAndNamed) {
  write("good/scenario.json", R"({"description": "kept"})");
  write("scripts/run.sh", "#!/bin/sh\n");
  write("notes.txt", "not a scenario\n");
  // Content that cannot load, on purpose: if hidden folders were read, the command would refuse
  // instead of ending with 0.
  write(".hidden/scenario.json", "not even JSON");

  const Served served = serve({"--scenario", root_.string()});
  EXPECT_EQ(served.result.status, 0) << served.result.err;
  std::vector<std::string> names;
  for (const json& scenario : served.listing["scenarios"]) names.push_back(scenario["name"]);
  // Searched by name, so the listing may hold other scenarios as well.
  EXPECT_NE(std::find(names.begin(), names.end(), "good"), names.end()) << served.listing;
  EXPECT_EQ(std::find(names.begin(), names.end(), "scripts"), names.end()) << served.listing;
  // The exact comparison also fixes the order, notes.txt before scripts, and shows that the hidden
  // folder is passed over without a warning.
  EXPECT_EQ(served.result.err, "kalvora: warning: skipping " + (root_ / "notes.txt").string() +
                                   ": not a scenario folder (no scenario.json)\n"
                                   "kalvora: warning: skipping " +
                                   (root_ / "scripts").string() +
                                   ": not a scenario folder (no scenario.json)\n");

  // A folder that has a scenario file but does not load still refuses the whole command.
  write("broken/scenario.json", R"({"analytics": ["missing.xml"]})");
  // The good folder is still there, so one scenario that fails to load is enough to refuse them
  // all.
  const ToolResult refused = runTool({"serve", "--json", "--scenario", root_.string()});
  EXPECT_EQ(refused.status, 2);
  const json error = json::parse(refused.out, nullptr, false);
  EXPECT_NE(error["error"]["message"].get<std::string>().find("broken: "), std::string::npos)
      << refused.out;
}

TEST_F(ServeOptionsTest, TheSameSeedDrawsTheSameSessionIds) {
  // Each run is a new process, so equal ids can come only from the seed and not from state kept
  // between runs.
  const Served first = serve({"--seed", "7"}, 2);
  const Served again = serve({"--seed", "7"}, 2);
  const Served other = serve({"--seed", "8"}, 2);
  for (const Served* run : {&first, &again, &other}) {
    EXPECT_EQ(run->result.status, 0) << run->result.err;
    // Guards the indexing here and after the loop; a run that printed no URL has no sessions.
    ASSERT_EQ(run->sessions.size(), 2u);
    EXPECT_EQ(run->sessions[0].size(), 16u) << run->sessions[0];
  }
  EXPECT_NE(first.sessions[0], first.sessions[1]) << "every load still gets a session of its own";
  // Compares both ids in order: the seed repeats the sequence, not just its first draw.
  EXPECT_EQ(first.sessions, again.sessions);
  EXPECT_NE(first.sessions, other.sessions);

  // A seed that is not a number must be refused with status 2 and a message naming the option.
  const ToolResult bad = runTool({"serve", "--seed", "many"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--seed"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace kalvora::tooltest
