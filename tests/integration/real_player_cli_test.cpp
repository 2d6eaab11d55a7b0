// "kalvora play --player real", run as a program against the in-process simulator: how it is
// asked for, how a run ends (time limit, end of stream, player failure, Ctrl-C), what it prints
// as JSON, and that its progress line shows on a terminal only.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/simulator/AdServiceSimulator.h"
#include "tools/simulator/SimulatedDocuments.h"
#include "tools/simulator/StreamDocuments.h"
#include "tools/simulator/TextTemplate.h"

// Each test starts the tool as a child process against a simulator living in the test process,
// then checks three things from outside: the exit status, the two captured output streams, and the
// requests the simulator recorded. The runner spawns the child, drains both streams until they
// close or a deadline passes, may send one interrupt on the way, and reaps the child before
// returning. The simulator's record is therefore read only after the tool is gone.
extern char** environ;

namespace kalvora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tool of the same build: <build>/tools/kalvora beside <build>/tests/<this test>.
fs::path toolPath() {
  // With the test at /b/tests/x, two parent steps give /b, and so /b/tools/kalvora. If the link
  // can't be read the path is empty, which does not exist, so the fixture skips its tests.
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path().parent_path() / "tools" / "kalvora";
}

struct ToolRun {
  // It also stays -1 when the tool could not be started or was ended by a signal, so comparing
  // with 0, 1 or 2 proves a normal exit.
  int status = -1;  // exit status; -1 when killed at the deadline
  std::string out;
  std::string err;

  std::vector<json> jsonLines() const {
    // Parsing runs with exceptions off: a line that is not JSON becomes a discarded value in its
    // place, which callers notice through is_object().
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      lines.push_back(json::parse(line, nullptr, false));
    return lines;
  }
};

struct RunOptions {
  // Standard error on a pseudo-terminal instead of a pipe.
  bool terminalErr = false;
  // Called with the standard output so far; true sends SIGINT (once).
  std::function<bool(const std::string&)> interruptWhen;
  // Covers the whole run, so a test's --for value has to stay below it or the tool is killed
  // first.
  std::chrono::seconds deadline{60};
};

// Opens a pseudo-terminal; gives the controller and the device's descriptor.
bool openTerminal(int& controller, int& device) {
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
  controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) return false;
  const char* name = ptsname(controller);
  device = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  return device >= 0;
}

ToolRun runTool(const std::vector<std::string>& args, const RunOptions& options = {}) {
  ToolRun run;
  const std::string tool = toolPath().string();
  // The pointers refer to the strings in tool and args, which outlive the spawn call. The
  // const_cast only satisfies its signature, and the list has to end in a null pointer.
  std::vector<char*> argv{const_cast<char*>(tool.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  // Either way err[0] is the end to read and err[1] the end the child writes to, so the code below
  // needs no second path.
  if (options.terminalErr ? !openTerminal(err[0], err[1]) : pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe or terminal for standard error";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates on 1 and 2 lose the close-on-exec flag, while the original descriptors keep it
  // and vanish in the child.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own writing ends: while one is open, the pipe never reports its end
  // and the loop below would run to the deadline.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << tool;
    close(out[0]);
    close(err[0]);
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  bool interrupted = false;
  bool killed = false;
  // A terminal's controller does not see the end of its last writer: standard output closing
  // means the tool is done.
  while (fds[0].fd >= 0 || (!options.terminalErr && fds[1].fd >= 0)) {
    // Recomputed on each pass, so a tool that keeps printing cannot extend its time. Less than a
    // whole millisecond left counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // A stream already closed has descriptor -1, which poll ignores. On a timeout nothing is
    // ready, and the next pass finds the deadline reached.
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN; it still has to be read, since that read
      // is what discovers the end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      // One read per wake-up, because a second could block; whatever exceeds the buffer is picked
      // up on the next pass.
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    // Tested against all output so far, not just the latest piece, so a marker split between two
    // reads is still found. The child has not been reaped yet, so the pid is still its own.
    if (!interrupted && options.interruptWhen && options.interruptWhen(run.out)) {
      interrupted = true;
      kill(pid, SIGINT);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // What the terminal still holds of standard error.
  if (fds[1].fd >= 0) {
    // Non-blocking, because an empty terminal would otherwise hold the read forever; here the read
    // fails and the loop ends. After a kill at the deadline this also collects what a pipe still
    // holds.
    fcntl(fds[1].fd, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t count; (count = read(fds[1].fd, buffer, sizeof buffer)) > 0;) {
      run.err.append(buffer, static_cast<std::size_t>(count));
    }
    close(fds[1].fd);
  }
  if (!killed && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

class RealPlayCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
    ASSERT_TRUE(simulator_.start(0));
  }

  std::string liveURL() { return simulator_.masterURL("live-stream"); }

  // GoogleTest builds a new fixture for each test, so recorded requests, faults and added
  // scenarios never carry over.
  simulator::AdServiceSimulator simulator_;
};

TEST_F(RealPlayCommandTest, UsageErrors) {
  // Each case's arguments are appended to a valid "play --live URL". The nan case matters because
  // every ordered comparison with nan is false, so a plain "not above zero" test written as value
  // <= 0 would let it through.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--player", "real", "--script", "play.script"}, "--player real plays without a script"},
      {{"--player", "simulated"}, "--script is required (--script FILE)"},
      {{"--player", "real", "--for", "0"}, "--for takes a positive number of seconds"},
      {{"--player", "real", "--for", "nan"}, "--for takes a positive number of seconds"},
      {{"--script", "play.script", "--for", "5"}, "--for works only with --player real"},
      {{"--player", "fast"}, "--player"},
  };
  for (const auto& each : cases) {
    std::vector<std::string> args = {"play", "--live", liveURL()};
    args.insert(args.end(), each.args.begin(), each.args.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 2) << each.message << "\n" << run.err;
    EXPECT_NE(run.err.find(each.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // Nothing was loaded for any of them.
  EXPECT_TRUE(simulator_.requestsMatching("/live/").empty());
}

TEST_F(RealPlayCommandTest, JsonLinesUpToTheTimeLimit) {
  const ToolRun run =
      runTool({"play", "--live", liveURL(), "--player", "real", "--for", "2", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = run.jsonLines();
  ASSERT_GE(lines.size(), 2u) << run.out;
  // Stops before the last line, which is the summary with "ended" and "final" rather than an
  // event.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    // An assertion, not an expectation: indexing a line that is no object would throw below.
    ASSERT_TRUE(lines[i].is_object() && lines[i].contains("kind")) << run.out;
    const double t = lines[i]["t"].get<double>();
    // The limit is 2 seconds; the extra 0.2 allows for events stamped as the run is winding down.
    EXPECT_TRUE(t >= 0 && t < 2.2) << lines[i].dump();
  }
  EXPECT_EQ(lines.front()["kind"], "poll") << run.out;
  EXPECT_EQ(lines.back()["ended"], "time limit");
  EXPECT_FALSE(lines.back()["final"]["inAdBreak"].get<bool>());
  // No progress line when standard error is no terminal.
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
}

TEST_F(RealPlayCommandTest, InterruptEndsTheRunCleanly) {
  RunOptions options;
  // Once the break has begun, so that a beacon may well be under way.
  options.interruptWhen = [](const std::string& out) {
    return out.find("advertDidStart") != std::string::npos;
  };
  const auto started = std::chrono::steady_clock::now();
  const ToolRun run =
      runTool({"play", "--live", liveURL(), "--player", "real", "--for", "50"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  // Well short of the 50 seconds asked for, so the signal and not the time limit must have ended
  // the run.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_NE(run.out.find("\nfinal: inAdvert=true inAdBreak=true"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("ended: interrupted\n")) << run.out;
  // Every beacon printed as sent reached the simulator.
  std::size_t printed = 0;
  // Stepping one character past each match is enough to find the next, as the pattern cannot
  // overlap itself at that distance.
  for (std::size_t at = 0; (at = run.out.find("  beacon  ", at)) != std::string::npos; ++at) {
    ++printed;
  }
  EXPECT_GE(printed, 2u);
  // Equality catches both directions: a beacon printed but lost in the shutdown, and one sent
  // without being printed.
  EXPECT_EQ(simulator_.requestsMatching("/beacon/live-stream/").size(), printed);
}

TEST_F(RealPlayCommandTest, OnDemandPlaysToItsEnd) {
  // Three seconds: a one-second pre-roll and two of content.
  simulator::Scenario scenario = simulator::Scenario::withStream("short-vod", false, {1, 6, 0, 2});
  const std::string attributes =
      "urlDomain=\"{{HOST}}\" urlSuffix=\"/live/short-vod/stream.m3u8;jsessionid={{SESSION}}\"";
  scenario.vmap =
      simulator::ScenarioDocument{"vmap.xml",
                                  simulator::TextTemplate::literal(simulator::simulatedVMAP(
                                      3, attributes, {{0, 1, {{"sv-1", 9001, 1}}}})),
                                  simulator::kXMLContentType};
  simulator_.addScenario(std::move(scenario));

  // No --for here, so the run has to end by itself; if it hung, the kill at the deadline would
  // leave status -1.
  const ToolRun run =
      runTool({"play", "--vod", simulator_.vmapURL("short-vod"), "--player", "real"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("callback  contentDidEnd"), std::string::npos) << run.out;
  // Event kinds are padded to ten columns, hence four spaces after "beacon" but two after
  // "callback".
  EXPECT_NE(run.out.find("beacon    complete advert=sim-ad-sv-1"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("ended: stream ended\n")) << run.out;
}

TEST_F(RealPlayCommandTest, PlayerFailureExitsWithOne) {
  // The stream loads, but none of its media can be fetched.
  simulator_.setFault(simulator::FaultTarget::forRoute(simulator::Route::Media, "live-stream"),
                      simulator::Fault::withStatus(404));
  // The 40 seconds are only a cap; the last line checked below shows that the failure ended the
  // run before it.
  const ToolRun run = runTool({"play", "--live", liveURL(), "--player", "real", "--for", "40"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("playback failed"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.ends_with("ended: player failed\n")) << run.out;
}

TEST_F(RealPlayCommandTest, ThroughTheInitProxyThePlayersRequestIsTheOneMasterRequest) {
  RunOptions options;
  options.interruptWhen = [](const std::string& out) {
    return out.find("advertBreakDidEnd") != std::string::npos;
  };
  const ToolRun run = runTool(
      {"play", "--live", liveURL(), "--player", "real", "--set", "useProxy=true", "--for", "40"},
      options);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("callback  advertDidEnd advert={\"identifier\":\"sim-ad-ls-2\""),
            std::string::npos)
      << run.out;
  const auto masters = simulator_.requestsMatching("/live/live-stream/master.m3u8");
  // A second request would mean that the session had fetched the playlist for itself besides the
  // player.
  ASSERT_EQ(masters.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test; a missing header
  // gives npos and fails. "Lavf/" opens the default user agent of FFmpeg's libavformat.
  EXPECT_EQ(masters[0].header("User-Agent").value_or("").rfind("Lavf/", 0), 0u)
      << masters[0].header("User-Agent").value_or("(none)");
  // Both adverts' six beacons, each once.
  std::set<std::string> beacons;
  // The key is the path and the first query parameter only, so two sends that differ in later
  // parameters still count as a repeat.
  for (const auto& request : simulator_.requestsMatching("/beacon/live-stream/")) {
    EXPECT_TRUE(
        beacons.insert(request.path + "?" + request.query.substr(0, request.query.find('&')))
            .second)
        << request.path << "?" << request.query;
  }
  // Two adverts times six beacons.
  EXPECT_EQ(beacons.size(), 12u);
}

TEST_F(RealPlayCommandTest, ProgressLineOnATerminalOnly) {
  RunOptions options;
  options.terminalErr = true;
  const ToolRun people =
      runTool({"play", "--live", liveURL(), "--player", "real", "--for", "1.5"}, options);
  ASSERT_EQ(people.status, 0) << people.err;
  // Carriage return plus the erase-to-end-of-line sequence: the line is redrawn in place.
  EXPECT_NE(people.err.find("\r\033[K"), std::string::npos) << people.err;
  EXPECT_NE(people.err.find("playhead"), std::string::npos) << people.err;
  EXPECT_EQ(people.out.find('\r'), std::string::npos);

  // Standard error is still a terminal here, so it is --json alone that silences the progress
  // line.
  const ToolRun json =
      runTool({"play", "--live", liveURL(), "--player", "real", "--for", "1", "--json"}, options);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err.find("playhead"), std::string::npos) << json.err;
}

}  // namespace
}  // namespace kalvora
