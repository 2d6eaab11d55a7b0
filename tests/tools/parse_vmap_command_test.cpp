// kalvora parse vmap and the on-demand and start-over loads of kalvora load, run as a program.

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
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/vmap_test_support.h"
#include "support/LocalServer.h"

extern char** environ;

namespace kalvora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::vmapBreak;
using testing::vmapDocument;
using testing::vmapInlineVAST;
using testing::vmapURLStream;

struct RunResult {
  int status = -1;  // exit status; -1 when the tool did not exit by itself
  std::string out;
  std::string err;

  json parsedOut() const { return json::parse(out, nullptr, false); }
};

// The tool of the same build: <build>/tools/kalvora beside <build>/tests/<this test>.
fs::path toolPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().parent_path() / "tools" / "kalvora";
}

// Runs the tool with the arguments, feeding it `input`, and collects both outputs. A tool that
// runs past the limit is killed and reported with status -1.
RunResult runTool(const std::vector<std::string>& args, const std::string& input = {}) {
  RunResult result;
  const std::string tool = toolPath().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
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
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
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
  close(in[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

class ParseVmapCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
    dir_ = fs::temp_directory_path() /
           ("kalvora-vmap-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ASSERT_TRUE(server_.start());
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

  // A VAST document that the parser refuses in its second Ad. The first Ad has a VAST error
  // (a click-through that is no URL), so the refusal is reported to its error URL, which
  // points at the local server.
  std::string refusedVAST() const {
    return "<VAST version=\"3.0\"><Ad id=\"first\"><InLine><Error>" + server_.url("/err") +
           "?code=[ERRORCODE]</Error><Creatives><Creative><Linear><Duration>00:00:10</Duration>"
           "<VideoClicks><ClickThrough>not a url</ClickThrough></VideoClicks></Linear>"
           "</Creative></Creatives></InLine></Ad><Ad><InLine><Expires>1</Expires></InLine>"
           "</Ad></VAST>";
  }

  fs::path dir_;
  testing::LocalServer server_;
};

TEST_F(ParseVmapCommandTest, LoadThenPollsBuildOneTimeline) {
  const std::string load =
      writeFile("load.xml", vmapDocument(vmapURLStream("00:30:00", "h.example", "/so.m3u8"),
                                         vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a")) +
                                             vmapBreak("00:10:00", "00:00:30", refusedVAST())));
  const std::string poll = writeFile(
      "poll.xml", vmapDocument(vmapURLStream("00:40:00", "h.example", "/so.m3u8"),
                               vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a")) +
                                   vmapBreak("00:20:00", "00:00:30", vmapInlineVAST("c"))));
  const auto run = runTool({"parse", "vmap", load, poll, "--mode", "start-over", "--json"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json result = run.parsedOut();
  ASSERT_TRUE(result.is_object()) << run.out;
  const json& first = result["documents"][0];
  EXPECT_EQ(first["role"], "load");
  EXPECT_EQ(first["parsed"], true);
  EXPECT_EQ(first["stream"]["duration"], 1800);
  EXPECT_EQ(first["stream"]["hostnode"], "h.example");
  EXPECT_EQ(first["description"]["hasPreroll"], true);
  ASSERT_EQ(first["breaks"].size(), 2u);
  EXPECT_EQ(first["breaks"][0]["positionInStream"], 1);
  EXPECT_EQ(first["breaks"][0]["adverts"].size(), 1u);
  EXPECT_EQ(first["breaks"][0]["adverts"][0]["identifier"], "a");
  EXPECT_EQ(first["breaks"][1]["vastParsed"], false);
  EXPECT_EQ(first["breaks"][1]["added"], false);
  EXPECT_NE(first["breaks"][1]["vastError"]["text"].get<std::string>().find("<Expires>"),
            std::string::npos);
  ASSERT_EQ(first["errorBeacons"].size(), 1u);
  EXPECT_EQ(first["errorBeacons"][0].get<std::string>().rfind(server_.url("/err?code="), 0), 0u);

  const json& second = result["documents"][1];
  EXPECT_EQ(second["role"], "poll");
  EXPECT_EQ(second["breaks"][0]["repeat"], true);
  EXPECT_EQ(second["breaks"][0]["added"], false);
  EXPECT_EQ(second["breaks"][1]["added"], true);
  EXPECT_EQ(second["stream"]["duration"], 2400);
  ASSERT_EQ(result["timeline"].size(), 2u);
  EXPECT_EQ(result["timeline"][1]["start"], 1200);
  EXPECT_EQ(server_.requestCount("/err"), 0u) << "error beacons are shown, never sent";
}

TEST_F(ParseVmapCommandTest, LivePauseDocumentsAreAllPollsWithWindowDates) {
  const std::string window = writeFile(
      "window.xml", vmapDocument("duration=\"00:01:00\" pdtstart=\"2019-03-01T12:30:00.000\" "
                                 "pdtend=\"2019-03-01T12:31:00.000\"",
                                 vmapBreak("00:00:10", "00:00:15", vmapInlineVAST("p"))));
  const auto run = runTool({"parse", "vmap", window, "--mode", "live-pause", "--json"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json doc = run.parsedOut()["documents"][0];
  EXPECT_EQ(doc["role"], "poll");
  EXPECT_EQ(doc["stream"]["pdtStart"], "2019-03-01T12:30:00.000");
  EXPECT_EQ(doc["stream"]["pdtEnd"], "2019-03-01T12:31:00.000");
  EXPECT_EQ(doc["stream"]["pdtInitial"], "2019-03-01T12:30:00.000");
  EXPECT_EQ(doc["description"]["streamWindowEnd"], 60);
  EXPECT_EQ(doc["breaks"][0]["added"], true);
}

TEST_F(ParseVmapCommandTest, ARefusedDocumentNamesTheElementAndGivesStatus2) {
  const std::string good = writeFile(
      "good.xml",
      vmapDocument(vmapURLStream(), vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a"))));
  const std::string bad = writeFile("bad.xml", vmapDocument(vmapURLStream(), "<vmap:Surprise/>"));
  const auto machine = runTool({"parse", "vmap", good, bad, "--mode", "start-over", "--json"});
  EXPECT_EQ(machine.status, 2);
  const json result = machine.parsedOut();
  ASSERT_TRUE(result.is_object()) << machine.out;
  EXPECT_EQ(result["documents"][0]["parsed"], true);
  EXPECT_EQ(result["documents"][1]["parsed"], false);
  EXPECT_NE(result["documents"][1]["error"]["text"].get<std::string>().find(
                "unexpected element <vmap:Surprise> at line"),
            std::string::npos);
  EXPECT_EQ(result["timeline"].size(), 1u) << "the refused poll changed nothing";

  const auto people = runTool({"parse", "vmap", bad});
  EXPECT_EQ(people.status, 2);
  EXPECT_NE(people.out.find("parsed: false"), std::string::npos) << people.out;
  EXPECT_NE(people.err.find("a document was refused"), std::string::npos) << people.err;

  const auto missing = runTool({"parse", "vmap", (dir_ / "none.xml").string()});
  EXPECT_EQ(missing.status, 2);
  const auto badMode = runTool({"parse", "vmap", good, "--mode", "live"});
  EXPECT_EQ(badMode.status, 2);
}

TEST_F(ParseVmapCommandTest, HelpExplainsTheFields) {
  const auto help = runTool({"parse", "vmap", "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* field : {"role", "withoutVAST", "hostnode", "pdtInitial", "hasPostroll",
                            "streamWindowSize", "positionInStream", "repeat", "vastParsed",
                            "pollError", "errorBeacons", "timeline", "Exit status"}) {
    EXPECT_NE(help.out.find(field), std::string::npos) << field;
  }
}

TEST_F(ParseVmapCommandTest, LoadsOnDemandAndStartOverStreams) {
  const std::string host = server_.baseURL().substr(std::string("http://").size());
  server_.serve("/vmap", 200,
                vmapDocument(vmapURLStream("01:00:00", host, "/vod/master.m3u8"),
                             vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a")) +
                                 vmapBreak("00:59:30", "00:00:30", vmapInlineVAST("b"))));
  server_.serve("/vod/master.m3u8", 200,
                "#EXTM3U\n#EXT-X-KALVORA-ANALYTICS-URL:\"" + server_.url("/poll") +
                    "\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  const auto vod = runTool({"load", "--json", "--vod", server_.url("/vmap")});
  ASSERT_EQ(vod.status, 0) << vod.out << vod.err;
  json result = vod.parsedOut();
  EXPECT_EQ(result["playbackMode"], 0);
  EXPECT_EQ(result["playerUrl"], server_.url("/vod/master.m3u8"));
  EXPECT_EQ(result["adBreaks"], 2);
  EXPECT_EQ(result["streamDuration"], 3600);

  const auto startOver = runTool({"load", "--json", "--start-over", server_.url("/vmap")});
  ASSERT_EQ(startOver.status, 0) << startOver.out << startOver.err;
  result = startOver.parsedOut();
  EXPECT_EQ(result["playbackMode"], 2);
  EXPECT_EQ(result["analyticUrl"], server_.url("/poll"));
  EXPECT_EQ(server_.requestCount("/vod/master.m3u8"), 1u) << "only start-over asks the playlist";

  const auto help = runTool({"load", "--help"});
  EXPECT_NE(help.out.find("--vod"), std::string::npos);
  EXPECT_NE(help.out.find("--start-over"), std::string::npos);
  EXPECT_NE(help.out.find("adBreaks"), std::string::npos);
}

}  // namespace
}  // namespace kalvora
