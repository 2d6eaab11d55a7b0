// kalvora play, run as a program against the simulator in this process: its errors and exit
// statuses, the demo's live break end to end, and byte-identical repeated runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/simulator/AdServiceSimulator.h"
#include "tools/simulator/ScenarioLoader.h"

// Spawns the built command line tool as a child process and checks its exit status, its two output
// streams and the requests it made to an ad service simulator running inside the test process. The
// fixture starts that simulator before a test body and stops it afterwards, so URLs handed to the
// tool are valid only within one test. runTool carries a test's arguments to the child and brings
// back everything it printed. Scenarios are added to the simulator before the tool runs, because
// the child asks for them over HTTP while the test waits.
extern char** environ;

namespace kalvora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Three steps up strip the file name, then tools, then tests, which leaves the source root. Moving
// this file to another depth breaks the scenario paths.
const fs::path kSourceRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();
const fs::path kDemoScenario = kSourceRoot / "tools/scenarios/demo-live-break";

struct RunResult {
  int status = -1;  // exit status; -1 when the tool did not exit by itself
  std::string out;
  std::string err;
};

// Finds the tool relative to the running test binary, so the working directory does not matter:
// build/tests/x leads to build/tools/kalvora. If the link cannot be read the path is empty, which
// SetUp treats like a tool that does not exist.
fs::path toolPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().parent_path() / "tools" / "kalvora";
}

// Runs the tool and collects both outputs; one that runs past a minute is killed.
RunResult runTool(const std::vector<std::string>& args) {
  RunResult result;
  const std::string tool = toolPath().string();
  // The array only borrows the characters of tool and args, so both must stay unchanged until the
  // spawn call returns.
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child. The copies made by dup2 below
  // lose that flag, so they survive as its outputs 1 and 2.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading standard input gives the child end of file at once instead of waiting on the terminal
  // of the test run.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends: a pipe reports end of file only when every writer has
  // closed it, so otherwise the loop below would wait until the deadline.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << tool;
    close(out[0]);
    close(err[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Both pipes are watched together. Draining one to its end first could leave the child blocked
  // on the other once that pipe is full.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    // The time left is computed again on each pass, so steady output cannot extend the minute. The
    // cast rounds down, so less than a millisecond left counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed and drained pipe may report only POLLHUP. Without that flag here, its end of file
      // would never be read and the loop would spin until the deadline.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, and the cleanup after the loop uses the same mark to
        // avoid closing one twice.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // Collects the child even after a kill, so that no zombie process remains.
  waitpid(pid, &status, 0);
  // A child ended by a signal or by the timeout keeps the status -1, which no real exit status can
  // equal.
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PlayCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
    ASSERT_TRUE(simulator_.start(0));
    // The process id and the test name keep tests that run in parallel out of each other's
    // directories.
    dir_ = fs::temp_directory_path() /
           ("kalvora-play-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    simulator_.stop();
    std::error_code ignored;
    // TearDown also runs after a skipped SetUp, when dir_ is still empty. The error code overload
    // keeps a failed removal from throwing.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  std::string writeScript(const std::string& content) {
    const fs::path path = dir_ / "play.script";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before its path is returned. A second call in the same test overwrites the first
    // script.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // The demo scenario without session ids in its URLs, under the name "repeatable": re-adding
  // it restarts its poll sequence, so that every run sees the same answers.
  void addRepeatableDemo() {
    std::string error;
    auto scenario = simulator::ScenarioLoader::loadScenario(kDemoScenario, error);
    ASSERT_TRUE(scenario) << error;
    scenario->name = "repeatable";
    auto master = simulator::TextTemplate::parse(
        "#EXTM3U\n#EXT-X-KALVORA-ANALYTICS-URL:\"{{BASE}}/analytics/{{SCENARIO}}\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1200000\nvideo/480p/index.m3u8\n",
        error);
    ASSERT_TRUE(master) << error;
    scenario->master = *master;
    std::string vast = readText(kDemoScenario / "vast.xml");
    // 11 is the length of {{SESSION}}. The replacement holds no placeholder, so the search from
    // the start comes to an end.
    for (std::size_t at; (at = vast.find("{{SESSION}}")) != std::string::npos;) {
      vast.replace(at, 11, "fixed");
    }
    auto document = simulator::TextTemplate::parse(vast, error);
    ASSERT_TRUE(document) << error;
    scenario->analytics.front().body = *document;
    simulator_.addScenario(std::move(*scenario));
  }

  simulator::AdServiceSimulator simulator_;
  fs::path dir_;
};

TEST_F(PlayCommandTest, BadArgumentsAndScriptsExitWith2AndNameTheProblem) {
  const std::string good = writeScript("at 0 start\n");
  const std::string url = simulator_.masterURL("live");
  const fs::path bad = dir_ / "bad.script";
  std::ofstream(bad) << "set timeout=2\n\nat 0 start\nat 5 pause twice\n";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"play", "--script", good}, "name the stream to play with --live"},
      {{"play", "--live", url, "--vod", url, "--script", good}, "only one stream"},
      {{"play", "--live", url}, "--script FILE"},
      {{"play", "--live", "not a url", "--script", good}, "takes an absolute http or https URL"},
      {{"play", "--live", url, "--script", (dir_ / "missing").string()}, "missing"},
      {{"play", "--live", url, "--script", good, "--set", "nope=1"}, "nope"},
      {{"play", "--live", url, "--script", bad.string()},
       "bad.script: line 4: pause takes no arguments"},
      {{"play", "--live", url, "--script", good, "--seed", "x"}, "seed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult run = runTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  const RunResult machine = runTool({"play", "--live", url, "--script", bad.string(), "--json"});
  EXPECT_EQ(machine.status, 2);
  // With exceptions turned off, bad JSON gives a discarded value, which fails the object check and
  // prints the output.
  const json error = json::parse(machine.out, nullptr, false);
  ASSERT_TRUE(error.is_object()) << machine.out;
  ASSERT_TRUE(error["error"]["message"].is_string()) << machine.out;
  EXPECT_NE(error["error"]["message"].get<std::string>().find("line 4"), std::string::npos)
      << machine.out;
  // The simulator is shared by all the runs above, so an empty list covers every case and the JSON
  // run.
  EXPECT_TRUE(simulator_.requests().empty()) << "a bad script loads nothing";
}

TEST_F(PlayCommandTest, AStreamThatDoesNotLoadExitsWith1) {
  simulator_.setFault(simulator::Route::Master, simulator::Fault::withStatus(503));
  const RunResult run = runTool(
      {"play", "--live", simulator_.masterURL("live"), "--script", writeScript("at 0 start\n")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the stream did not load"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
}

TEST_F(PlayCommandTest, RepeatedRunsPrintTheSameBytes) {
  const std::string script = (kDemoScenario / "play.script").string();
  std::vector<std::string> outputs;
  // Text and JSON runs alternate, so indexes 0 and 2 hold text, and 1 and 3 hold JSON.
  for (const bool asJSON : {false, true, false, true}) {
    addRepeatableDemo();
    std::vector<std::string> args = {
        "play", "--live", simulator_.masterURL("repeatable"), "--script", script, "--seed", "42"};
    if (asJSON) args.push_back("--json");
    const RunResult run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    outputs.push_back(run.out);
  }
  EXPECT_EQ(outputs[0], outputs[2]);
  EXPECT_EQ(outputs[1], outputs[3]);
  // rfind with position 0 matches only at the very start. The number is the script's own line, so
  // adding lines above its first action changes this text.
  EXPECT_EQ(outputs[0].rfind("     0.000  action    start  (line 11)\n", 0), 0u) << outputs[0];
  EXPECT_NE(outputs[0].find("\nfinal: inAdvert=false inAdBreak=false"), std::string::npos);
  const json parsed = json::parse(outputs[1], nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << outputs[1];
  EXPECT_TRUE(parsed["timeline"].is_array());
  EXPECT_TRUE(parsed["final"].is_object());
}

// The session's side of this test (break and advert callbacks, the beacons) comes from the live
// session and the manager's player observation.
TEST_F(PlayCommandTest, TheDemoBreakGivesItsCallbacksAndBeaconsInVirtualTime) {
  addRepeatableDemo();
  const RunResult run = runTool({"play", "--live", simulator_.masterURL("repeatable"), "--script",
                                 (kDemoScenario / "play.script").string(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json result = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << run.out;

  std::vector<json> polls;
  std::vector<std::string> callbacks;
  std::vector<std::string> beacons;
  for (const json& entry : result["timeline"]) {
    const double t = entry["t"];
    if (entry["kind"] == "poll") polls.push_back(entry);
    if (entry["kind"] == "callback" && entry["name"] != "trackingEventDidOccur" &&
        entry["name"] != "vastPayloadReceived") {
      // The conditional yields a temporary whose life the reference extends. The contains check
      // comes first because a const object must not be indexed with an absent key.
      const json& item = entry.contains("advert") ? entry["advert"] : json();
      // dump keeps the quotes of a string, which is why the identifiers below are quoted.
      callbacks.push_back(json(t).dump() + " " + entry["name"].get<std::string>() +
                          (item.is_object() ? " " + item["klAdId"].dump() : ""));
    }
    if (entry["kind"] == "beacon") {
      beacons.push_back(json(t).dump() + " " + entry["type"].get<std::string>() + " " +
                        entry["advert"].get<std::string>());
    }
  }
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls[0]["t"], 0.0);
  EXPECT_EQ(polls[0]["poll"], "VAST");
  EXPECT_EQ(polls[0]["url"], simulator_.analyticsURL("repeatable"));
  EXPECT_EQ(polls[0]["status"], 200);
  EXPECT_EQ(polls[0]["outcome"], "parsed");
  EXPECT_EQ(polls[0]["added"], 2);
  EXPECT_EQ(polls[0]["retry"], 30);

  const std::vector<std::string> expectedCallbacks = {
      "10.0 advertBreakDidStart",     "10.0 advertDidStart \"3001\"", "22.0 advertDidEnd \"3001\"",
      "22.0 advertDidStart \"3002\"", "34.0 advertDidEnd \"3002\"",   "34.0 advertBreakDidEnd",
  };
  EXPECT_EQ(callbacks, expectedCallbacks);
  // Each advert lasts 12 s, so its quarters are 3 s apart: 10, 13, 16, 19 and 22 for the first
  // one.
  const std::vector<std::string> expectedBeacons = {
      "10.0 impression demo-advert-1",    "10.0 start demo-advert-1",
      "13.0 firstQuartile demo-advert-1", "16.0 midpoint demo-advert-1",
      "19.0 thirdQuartile demo-advert-1", "22.0 complete demo-advert-1",
      "22.0 impression demo-advert-2",    "22.0 start demo-advert-2",
      "25.0 firstQuartile demo-advert-2", "28.0 midpoint demo-advert-2",
      "31.0 thirdQuartile demo-advert-2", "34.0 complete demo-advert-2",
  };
  EXPECT_EQ(beacons, expectedBeacons);
  // The timeline shows what the tool reports, this count what arrived: a lost or doubled request
  // would make them differ.
  EXPECT_EQ(simulator_.requestsMatching("/beacon/").size(), expectedBeacons.size());

  const json& final = result["final"];
  EXPECT_EQ(final["inAdvert"], false);
  EXPECT_EQ(final["inAdBreak"], false);
  EXPECT_TRUE(final["pendingTag"].is_null());
  EXPECT_EQ(final["adverts"], json::array());
}

}  // namespace
}  // namespace kalvora
