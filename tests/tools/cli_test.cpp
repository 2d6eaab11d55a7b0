// The kalvora tool, run as a program: its output, its JSON and its exit statuses.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/SharedData.h"
#include "tools/simulator/AdServiceSimulator.h"

// Handed to posix_spawn so that the tool runs with the test's own environment.
extern char** environ;

namespace kalvora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct RunResult {
  int status = -1;  // exit status; -1 when the tool did not exit by itself
  std::string out;
  std::string err;

  // Output that is not JSON gives a discarded value instead of an exception; callers check
  // is_object() to report it with the raw text.
  json parsedOut() const { return json::parse(out, nullptr, false); }
};

// The tool of the same build: <build>/tools/kalvora beside <build>/tests/<this test>.
fs::path toolPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  // The empty path does not exist, so the fixture's SetUp skips the test.
  if (error) return {};
  return self.parent_path().parent_path() / "tools" / "kalvora";
}

// Runs the tool with the arguments, feeding it `input`, and collects both outputs. A tool that
// runs past the limit is killed and reported with status -1.
RunResult runTool(const std::vector<std::string>& args, const std::string& input = {}) {
  RunResult result;
  // argv holds bare pointers into this string and into args, so both must stay alive and unchanged
  // until the spawn call returns.
  const std::string tool = toolPath().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's pipe ends out of the tool. If the tool inherited the write
  // end of its own standard input, it would never see end of file there. The duplicates made below
  // as descriptors 0, 1 and 2 do not carry the flag, so they stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, with 0 for success, rather than setting errno.
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here whether or not the spawn worked. While the parent still held
  // a write end of out or err, reading them would never reach end of file and the loop below would
  // run to its deadline.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << tool;
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return result;
  }
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "write";
  // Closing the write end gives the tool end of file on standard input, also when there is no
  // input at all.
  close(in[1]);

  // One deadline covers the whole run. The time left is worked out anew in each round, so a tool
  // that keeps printing cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Entry i of fds belongs to entry i of sinks. Both outputs are read in turn because a tool
  // blocked on a full error pipe would never finish its standard output.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // A timeout returns 0 and leaves no events set, so the loop comes round again and the deadline
    // check above ends the run.
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well, because bytes may still be waiting in the pipe after the tool
      // has closed its end. The descriptor is given up only when read returns no more.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the finished output drops out while the other one
        // is still read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // After the deadline or a failed poll, outputs may still be open; those that reached their end
  // are already -1.
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // The child is reaped even after a kill, so that no zombie process is left behind.
  waitpid(pid, &status, 0);
  // A tool ended by a signal keeps the initial -1, so it cannot be mistaken for one that exited
  // with a status of its own.
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Gives each test a private folder for its input files and removes it afterwards. TearDown also
// runs after a skipped SetUp, when dir_ is still empty and there is nothing to remove.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
    dir_ = fs::temp_directory_path() /
           ("kalvora-cli-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  std::string writeFile(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
};

TEST_F(CliTest, UsageErrorsNameWhatWasWrongWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The cases go from no command, through a mistyped one, to a missing and a mistyped document
  // kind. The message may stand anywhere in the error output.
  const Case cases[] = {
      {{}, "name a command (demo, load, parse, play, policy, serve)"},
      {{"lod"}, "not expected: lod"},
      {{"parse"}, "name a document kind"},
      {{"parse", "vst"}, "not expected: vst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult run = runTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// ---- parse playlist ----

TEST_F(CliTest, ParsePlaylistShowsTagsAndTheAdaptedPlaylist) {
  // The macro declares the path variable and may return from the enclosing function to skip, so it
  // has to stand directly in the test body.
  KALVORA_REQUIRE_SHARED_DIR(shared);
  const std::string file =
      (shared / "cases/real/hls/hls-master-fmp4-audio-subs-cc-iframes-independent.m3u8").string();
  const std::string base = "http://cdn.example.com/live/master.m3u8";

  const RunResult machine = runTool({"parse", "playlist", file, "--base", base, "--json"});
  ASSERT_EQ(machine.status, 0) << machine.err;
  const json result = machine.parsedOut();
  ASSERT_TRUE(result.is_object()) << machine.out;
  EXPECT_EQ(result["tags"], json({{"#EXT-X-VERSION", "6"}}));
  const std::string adapted = result["adaptedPlaylist"];
  // The newlines on both sides make sure that the address fills its line, while the next check
  // covers an address inside a tag's URI attribute.
  EXPECT_NE(adapted.find("\nhttp://cdn.example.com/live/v4/prog_index.m3u8\n"), std::string::npos);
  EXPECT_NE(adapted.find("URI=\"http://cdn.example.com/live/a1/prog_index.m3u8\""),
            std::string::npos);
  EXPECT_EQ(adapted.find("\n\n"), std::string::npos) << "blank lines are dropped";

  const RunResult people = runTool({"parse", "playlist", file, "--base", base});
  ASSERT_EQ(people.status, 0);
  EXPECT_NE(people.out.find("tags:\n  #EXT-X-VERSION: 6\nadapted playlist:\n  #EXTM3U\n"),
            std::string::npos)
      << people.out;
}

// The tool reads its arguments as UTF-8, so a host name in another script reaches the URL
// library, which gives its ASCII form, whatever the locale the tool was started in.
TEST_F(CliTest, HostNamesInOtherScriptsAreTakenInTheirASCIIForm) {
  const std::string master =
      writeFile("idn.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  // The literal is split after \xbc because a hex escape takes in every hex digit that follows,
  // and the c of "cher" is one. The two bytes C3 BC are the UTF-8 form of u with an umlaut, which
  // the ASCII form spells as xn--bcher-kva.
  const RunResult run = runTool({"parse", "playlist", master, "--base",
                                 "http://b\xc3\xbc"
                                 "cher.example/live/master.m3u8"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("http://xn--bcher-kva.example/live/v.m3u8"), std::string::npos) << run.out;
}

TEST_F(CliTest, ParsePlaylistRefusesWhatItCannotUseWithStatus2) {
  KALVORA_REQUIRE_SHARED_DIR(shared);
  const std::string media = (shared / "cases/real/hls/hls-media-vod-basic.m3u8").string();
  // A usable playlist, so that in the cases that name it only the base can be at fault.
  const std::string master =
      writeFile("master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"parse", "playlist", media, "--base", "http://h/"}, "not an HLS master playlist"},
      {{"parse", "playlist", (dir_ / "missing.m3u8").string(), "--base", "http://h/"},
       "no such file"},
      {{"parse", "playlist", dir_.string(), "--base", "http://h/"}, "not a regular file"},
      {{"parse", "playlist", master, "--base", "relative/path"}, "--base is not an absolute URL"},
      {{"parse", "playlist", master}, "--base is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.message);
    const RunResult run = runTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Scripts get the reason on standard output too, as JSON, also for a file name that is not
  // UTF-8 and for a usage error that the option parser finds.
  const std::vector<std::string> machineCases[] = {
      {"parse", "playlist", media, "--base", "http://h/", "--json"},
      {"parse", "playlist", (dir_ / "\xff.m3u8").string(), "--base", "http://h/", "--json"},
      {"parse", "playlist", master, "--json"},
  };
  for (const auto& args : machineCases) {
    SCOPED_TRACE(args[2] + " " + args.back());
    const RunResult machine = runTool(args);
    EXPECT_EQ(machine.status, 2);
    // JSON text must be valid UTF-8, and the byte FF never occurs in that. Had the tool copied the
    // file name as it is, this parse would fail and the object check below with it.
    const json result = machine.parsedOut();
    ASSERT_TRUE(result.is_object()) << machine.out;
    EXPECT_TRUE(result["error"]["message"].is_string()) << machine.out;
  }
}

// Every command reports a failure on standard error and, with --json, as one object on standard
// output whose "error" has exactly a code, a name and a message.
TEST_F(CliTest, EveryCommandReportsFailuresInOneShape) {
  const std::string master = writeFile("m.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na\n");
  // Each list needs at least two entries, since the trace below prints the first two.
  const std::vector<std::string> cases[] = {
      {"lod", "--json"},
      {"parse", "playlist", master, "--base", "relative", "--json"},
      {"parse", "vast", (dir_ / "missing.xml").string(), "--json"},
      {"load", "--json"},
      {"serve", "--scenario", dir_.string(), "--json"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const RunResult run = runTool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(run.err.empty());
    const json result = run.parsedOut();
    ASSERT_TRUE(result.is_object()) << run.out;
    ASSERT_TRUE(result["error"].is_object()) << run.out;
    std::vector<std::string> keys;
    // The json type keeps object keys sorted, so the expected list is alphabetical whatever order
    // the tool prints them in.
    for (const auto& [key, value] : result["error"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "message", "name"}));
    EXPECT_FALSE(result["error"]["message"].get<std::string>().empty());
  }
}

TEST_F(CliTest, ErrorTextsEscapeUnprintableBytesOfTheInput) {
  const std::string master = writeFile("m.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na\n");
  // Inside the loop the name json means this flag, not the JSON type. Standard error must look the
  // same with and without --json.
  for (const bool json : {false, true}) {
    // The value holds a line break followed by text that imitates the tool's own prefix, then
    // control bytes and a byte that is not UTF-8. Each must come out in visible form: CR as \r, LF
    // as \n, 01 as \x01, 1B as \x1B and FF as \xFF.
    std::vector<std::string> args = {"parse", "playlist", master, "--base",
                                     "bad\r\nkalvora: forged\x01\x1b[2J\xff"};
    if (json) args.push_back("--json");
    const RunResult run = runTool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("bad\\r\\nkalvora: forged\\x01\\x1B[2J\\xFF\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find_first_of("\r\x01\x1b"), std::string::npos) << run.err;
    // One newline in all means that the imitated second line did not become a line of its own.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// ---- load ----

class CliLoadTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before a simulator is started for nothing.
    if (IsSkipped()) return;
    ASSERT_TRUE(simulator_.start());
  }
  // gtest builds a new fixture for every test, so each one has its own simulator, which lives
  // until the test is over.
  simulator::AdServiceSimulator simulator_;
};

TEST_F(CliLoadTest, LoadReportsWhatTheHostWouldGet) {
  const std::string failover = simulator_.masterURL("no-analytics");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Looks at the fields that matter for one case. The functions capture by reference, which
    // works because they are called within the same test body.
    std::function<void(const json&)> check;
  };
  const Case cases[] = {
      {"live",
       {"--live", simulator_.masterURL("live")},
       0,
       [&](const json& r) {
         EXPECT_EQ(r["initialisationState"], 1);
         EXPECT_EQ(r["playbackMode"], 1);
         // Searching backwards from position 0 can match only at the start, so a result of 0 means
         // that the URL begins with the expected address, whatever follows it.
         EXPECT_EQ(r["analyticUrl"].get<std::string>().rfind(simulator_.analyticsURL("live"), 0),
                   0u);
         EXPECT_NE(r["playerUrl"].get<std::string>().find("/live/live/master.m3u8;jsessionid="),
                   std::string::npos);
         // With analytics the stream to play is the session's player URL, not the address given on
         // the command line. The failover case below expects the failover address instead.
         EXPECT_EQ(r["streamSource"], r["playerUrl"]);
         EXPECT_TRUE(r["pauseUrl"].is_null());
         EXPECT_EQ(r["isFailover"], false);
       }},
      {"live-pause",
       {"--live-pause", simulator_.masterURL("live-pause")},
       0,
       [&](const json& r) {
         EXPECT_EQ(r["initialisationState"], 1);
         EXPECT_EQ(r["playbackMode"], 3);
         EXPECT_EQ(r["pauseUrl"].get<std::string>().rfind(simulator_.pauseURL("live-pause"), 0),
                   0u);
       }},
      {"404",
       {"--live", simulator_.baseURL() + "/live/missing/master.m3u8"},
       1,
       [&](const json& r) {
         // A failed load still prints a full JSON object, with exit status 1. The HTTP status is
         // given as text in extra, and the description is the URL that was asked for.
         EXPECT_EQ(r["outcome"], "failed");
         EXPECT_EQ(r["error"]["code"], 7012);
         EXPECT_EQ(r["error"]["extra"], "404");
         EXPECT_EQ(r["error"]["description"], simulator_.baseURL() + "/live/missing/master.m3u8");
       }},
      {"failover",
       {"--live", simulator_.baseURL() + "/live/missing/master.m3u8", "--set",
        "failoverURL=" + failover},
       0,
       [&](const json& r) {
         // The main address is missing as in the case before, but the failover address works, so
         // the load counts as a success with exit status 0 and its own initialisation state.
         EXPECT_EQ(r["initialisationState"], 2);
         EXPECT_EQ(r["isFailover"], true);
         EXPECT_EQ(r["source"], failover);
         EXPECT_EQ(r["streamSource"], failover);
       }},
      {"not a master playlist",
       {"--live", simulator_.masterURL("not-master")},
       1,
       [&](const json& r) { EXPECT_EQ(r["error"]["code"], 7002); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"load", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = runTool(args);
    // The status is compared without stopping the test, so that a wrong one is reported along with
    // whatever the output shows.
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const json result = run.parsedOut();
    ASSERT_TRUE(result.is_object()) << run.out;
    c.check(result);
  }
}

TEST_F(CliLoadTest, LoadPrintsReadableLinesAndTheErrorText) {
  const RunResult live = runTool({"load", "--live", simulator_.masterURL("live")});
  ASSERT_EQ(live.status, 0) << live.err;
  // People see the same numbers as the JSON form gives, each with its meaning in brackets.
  EXPECT_NE(live.out.find("initialisationState: 1 (initialised with analytics)\n"
                          "playbackMode: 1 (live)\n"),
            std::string::npos)
      << live.out;
  EXPECT_EQ(live.err, "") << "library log lines stay hidden without --log";

  const RunResult missing =
      runTool({"load", "--live", simulator_.baseURL() + "/live/missing/master.m3u8"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("code: 7012\n"), std::string::npos) << missing.out;
  EXPECT_NE(missing.out.find("Extra:404"), std::string::npos) << missing.out;
}

TEST_F(CliLoadTest, LoadFailuresGiveTheCodesNameAndTheReasonInWords) {
  const std::string missingURL = simulator_.baseURL() + "/live/missing/master.m3u8";
  const RunResult people = runTool({"load", "--live", missingURL});
  EXPECT_EQ(people.status, 1);
  EXPECT_NE(people.out.find("name: KRErrorBadStatus\n"), std::string::npos) << people.out;
  // The line is built from the code's name, its number, the reason in words with the HTTP status,
  // and the URL, in that order.
  EXPECT_NE(people.err.find("kalvora: error: the load failed: KRErrorBadStatus (7012): the server "
                            "answered with an HTTP status outside 200-299 (404): " +
                            missingURL + "\n"),
            std::string::npos)
      << people.err;
  EXPECT_EQ((people.out + people.err).find("ERR_CODE_"), std::string::npos);

  struct Case {
    std::string url;
    std::int64_t code;
    const char* name;
  };
  // The list mixes failures of the library, with positive codes, and a connection failure, with a
  // negative one. The last address relies on nothing listening on port 1 of the local machine.
  const Case cases[] = {
      {missingURL, 7012, "KRErrorBadStatus"},
      {simulator_.masterURL("not-master"), 7002, "KRErrorNoUsableBody"},
      {"http://127.0.0.1:1/master.m3u8", -1004, "kTransferErrorCannotConnectToHost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = runTool({"load", "--json", "--live", c.url});
    EXPECT_EQ(run.status, 1);
    const json error = run.parsedOut()["error"];
    EXPECT_EQ(error["code"], c.code) << run.out;
    EXPECT_EQ(error["name"], c.name);
    EXPECT_EQ(error["message"].get<std::string>().find("ERR_CODE_"), std::string::npos);
    // For the first case the text looked for is "KRErrorBadStatus (7012): ", so name and number
    // must stand together in front of the reason.
    EXPECT_NE(run.err.find(std::string(c.name) + " (" + std::to_string(c.code) + "): "),
              std::string::npos)
        << run.err;
  }
}

TEST_F(CliLoadTest, LoadRefusesBadArgumentsBeforeLoading) {
  // This address would load, so in the cases that use it the refusal comes from the other
  // arguments alone, and a load started too early would show up in the simulator's requests.
  const std::string url = simulator_.masterURL("live");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"load"}, "name the stream to load"},
      {{"load", "--live", url, "--live-pause", url}, "only one stream"},
      {{"load", "--live", "file:///etc/hosts"}, "http or https URL"},
      {{"load", "--live", url, "--set", "colour=blue"}, "unknown session property \"colour\""},
      {{"load", "--live", url, "--set", "timeout"}, "NAME=VALUE"},
      {{"load", "--live", url, "--set", "timeout=-1"}, "bad value for timeout"},
      {{"load", "--live", url, "--set", "isRedirectURL=maybe"}, "bad value for isRedirectURL"},
      {{"load", "--live", url, "--set", "targetDuration=1.5"}, "bad value for targetDuration"},
      {{"load", "--live", url, "--set", "failoverURL=not a url"}, "bad value for failoverURL"},
      {{"load", "--live", url, "--set", "vastUrlIgnorePatterns=ok,(unclosed"},
       "does not compile: (unclosed"},
      {{"load", "--live", url, "--set", "analyticsUserAgent=a\r\nX-Injected: 1"},
       "control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult run = runTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_TRUE(simulator_.requests().empty()) << "nothing is loaded on bad arguments";
}

TEST_F(CliLoadTest, ServeNamesThePortAndWhyItCannotListen) {
  // The fixture's simulator already listens on this port, so the tool is certain to find it taken.
  const std::string port = std::to_string(simulator_.port());
  const RunResult run = runTool({"serve", "--port", port});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot listen on 127.0.0.1:" + port + ": the port is already in use"),
            std::string::npos)
      << run.err;
}

// ---- parse vast ----

// One inline advert of 15 s whose click-through is not a URL (VAST error 400), with an
// impression that the ignore list drops.
std::string inlineVAST(const std::string& errorURL) {
  // The Ad id ad-1_KL_501 is reported as identifier ad-1 and mediaId 501. The error address is
  // completed from errorURL and the code: with code 400 it becomes errorURL followed by ?code=400.
  // Of the tracked events only start and pause are given, and the two media files differ in
  // bitrate, so that the choice between them shows. Tests that use this text depend on these
  // values.
  return "<VAST version=\"3.0\">\n"
         "  <Ad id=\"ad-1_KL_501\" sequence=\"1\"><InLine>\n"
         "    <AdSystem>Test</AdSystem><AdTitle>First</AdTitle>\n"
         "    <Error>" +
         errorURL +
         "?code=[ERRORCODE]</Error>\n"
         "    <Impression id=\"i1\">http://t.example/imp</Impression>\n"
         "    <Impression id=\"i2\">http://ignored.example/imp</Impression>\n"
         "    <Creatives><Creative id=\"c1\"><Linear skipoffset=\"00:00:05\">\n"
         "      <Duration>00:00:15</Duration>\n"
         "      <TrackingEvents>\n"
         "        <Tracking event=\"start\">http://t.example/start</Tracking>\n"
         "        <Tracking event=\"pause\">http://t.example/pause</Tracking>\n"
         "      </TrackingEvents>\n"
         "      <VideoClicks><ClickThrough>not a url</ClickThrough></VideoClicks>\n"
         "      <MediaFiles>\n"
         "        <MediaFile type=\"video/mp4\" bitrate=\"500\">http://m.example/500.mp4"
         "</MediaFile>\n"
         "        <MediaFile type=\"video/mp4\" bitrate=\"1500\">http://m.example/1500.mp4"
         "</MediaFile>\n"
         "      </MediaFiles>\n"
         "    </Linear></Creative></Creatives>\n"
         "  </InLine></Ad>\n"
         "</VAST>\n";
}

// Returns the first marker whose time equals the given one, or a null value when there is none.
// The comparison is exact, which holds for the whole seconds used here.
json markerAt(const json& markers, double time) {
  for (const json& marker : markers) {
    if (marker["time"] == time) return marker;
  }
  return json();
}

TEST_F(CliLoadTest, ParseVastShowsTheAdvertsAndCapturesTheErrorBeaconsWithoutSendingThem) {
  const std::string errorURL = simulator_.baseURL() + "/beacon/vast-error";
  const std::string file = writeFile("inline.xml", inlineVAST(errorURL));

  struct Case {
    const char* mode;
    // Expected seconds for the 15 s advert in a break at 100. With vod it runs from 100 to 115 and
    // the break still ends at 100; with live it runs from 0 to 15 and the break ends at 100 + 15 =
    // 115.
    double advertStart, advertEnd, breakEnd;
  };
  // Adverts of a break on a timeline lie from the break's start; live adverts start at 0 and
  // the live break grows by their length.
  const Case cases[] = {{"vod", 100, 115, 100}, {"live", 0, 15, 115}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The ignore pattern is a regular expression, hence the escaped dot. It matches the host of
    // impression i2 only, so i1 is the one that remains.
    const RunResult run = runTool({"parse", "vast", file, "--mode", c.mode, "--break-start", "100",
                                   "--ignore", "ignored\\.example", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json r = run.parsedOut();
    ASSERT_EQ(r["adverts"].size(), 1u) << run.out;
    const json& ad = r["adverts"][0];
    EXPECT_EQ(ad["identifier"], "ad-1");
    EXPECT_EQ(ad["mediaId"], "501");
    EXPECT_EQ(ad["start"], c.advertStart);
    EXPECT_EQ(ad["end"], c.advertEnd);
    // The code comes from the click-through that is not a URL. The advert is kept all the same,
    // with its clickThrough given as null below.
    EXPECT_EQ(ad["errorCode"], 400);
    EXPECT_EQ(ad["impressions"], json::parse(R"([{"id":"i1","url":"http://t.example/imp"}])"));
    const json& linear = ad["linear"];
    EXPECT_EQ(linear["skipOffset"], json::parse(R"({"written":"00:00:05","seconds":5.0})"));
    // Of the files with bitrates 500 and 1500, the one with 1500 is chosen.
    EXPECT_EQ(linear["selectedMediaFile"], "http://m.example/1500.mp4");
    EXPECT_TRUE(linear["clickThrough"].is_null());
    // The pause report has no fixed time, so it is listed under tracking. Reports tied to a moment
    // of the advert, such as start and complete, are found in the markers instead.
    EXPECT_EQ(linear["tracking"][0]["type"], "pause");
    // The document's start report and the stubs for the quartiles it did not give.
    const json start = markerAt(linear["markers"], c.advertStart);
    ASSERT_FALSE(start.is_null()) << linear["markers"].dump();
    EXPECT_EQ(start["reports"][0]["url"], "http://t.example/start");
    const json complete = markerAt(linear["markers"], c.advertEnd);
    ASSERT_FALSE(complete.is_null());
    EXPECT_EQ(complete["reports"][0]["type"], "complete");
    // The document gives no complete event, so the marker at the advert's end holds a stub: it has
    // a type but a null URL.
    EXPECT_TRUE(complete["reports"][0]["url"].is_null());
    EXPECT_EQ(r["break"]["start"], 100.0);
    EXPECT_EQ(r["break"]["end"], c.breakEnd);
    EXPECT_EQ(r["errorBeacons"], json::array({errorURL + "?code=400"}));
  }
  // The error address points at the simulator, so a beacon really sent in either mode would be
  // recorded there.
  EXPECT_TRUE(simulator_.requestsMatching("/beacon/").empty()) << "the beacons are only shown";

  // The readable form is checked without --mode and --ignore, so it also covers a run with the
  // defaults.
  const RunResult people = runTool({"parse", "vast", file});
  ASSERT_EQ(people.status, 0);
  EXPECT_NE(people.out.find("    errorCode: 400\n"), std::string::npos) << people.out;
  EXPECT_NE(people.out.find("skipOffset: 00:00:05 (5 s)"), std::string::npos);
  EXPECT_NE(people.out.find("- complete: (stub, no URL)"), std::string::npos);
}

TEST_F(CliLoadTest, ParseVastGivesStatus2ForADocumentThatFails) {
  const std::string errorURL = simulator_.baseURL() + "/beacon/vast-error";
  // Starts as the good document; the replacement below swaps the 7 characters of the closing tag
  // for a second advert and a new closing tag.
  std::string broken = inlineVAST(errorURL);
  // A complete advert, then an element the parser does not know: the document stops and the
  // advert read so far reports the XML error (100).
  broken.replace(broken.find("</VAST>"), 7, "<Ad id=\"b\"><Expires>1</Expires></Ad></VAST>");
  // Only the first document gives an error address before it fails, so only that one has a beacon
  // to show. For the other two the list must be present but empty.
  const struct {
    const char* name;
    std::string content;
    std::vector<std::string> beacons;
  } cases[] = {
      {"unknown element", broken, {errorURL + "?code=100"}},
      {"not XML", "this is not XML", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = writeFile("broken.xml", c.content);
    const RunResult run = runTool({"parse", "vast", file, "--json"});
    EXPECT_EQ(run.status, 2);
    const json r = run.parsedOut();
    ASSERT_TRUE(r.is_object()) << run.out;
    EXPECT_EQ(r["parsed"], false);
    EXPECT_FALSE(r["error"]["text"].get<std::string>().empty());
    // After a failed parse the key is left out altogether, so a script cannot take an empty list
    // for a document without adverts.
    EXPECT_FALSE(r.contains("adverts"));
    EXPECT_EQ(r["errorBeacons"], json(c.beacons));
  }
  // An unclosed bracket is not a valid regular expression, and the message must name the option
  // rather than blame the document.
  const RunResult bad = runTool({"parse", "vast", writeFile("a.xml", "<VAST/>"), "--ignore", "("});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--ignore pattern does not compile"), std::string::npos);
}

// ---- demo ----

TEST_F(CliTest, DemoGoesAsExpected) {
  // The plain fixture is enough, because the demo starts a simulator of its own and gives its
  // address as baseURL.
  const RunResult run = runTool({"demo", "--json"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json r = run.parsedOut();
  EXPECT_EQ(r["ok"], true);
  // The simulator the steps ran against, though it has stopped by the time this is printed.
  const std::string base = r["baseURL"];
  std::vector<std::string> steps;
  for (const json& step : r["steps"]) {
    steps.push_back(step["name"]);
    EXPECT_EQ(step["ok"], true) << step.dump();
    // Steps without a URL are passed over. The slash after the base matters: without it, an
    // address on port 80801 digits long or otherwise sharing the first digits of the port would
    // also match.
    if (step["details"].contains("url")) {
      EXPECT_TRUE(step["details"]["url"].get<std::string>().starts_with(base + "/")) << base;
    }
  }
  // The list fixes the order of the steps as well as their names, so a step added to the demo,
  // removed or moved has to be changed here too.
  EXPECT_EQ(steps, (std::vector<std::string>{"live", "live-pause", "failover", "beacon",
                                             "live-break", "vod", "real-player"}));
}

}  // namespace
}  // namespace kalvora
