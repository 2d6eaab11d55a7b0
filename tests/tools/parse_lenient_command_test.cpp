// kalvora parse vast and parse vmap with --skip-unknown (or --set skipUnknownAdElements=true),
// run as a program: what they list as skipped, and that load takes the property too.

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

// A VAST 4 document whose AdServingId (line 3, column 4) the strict parser refuses.
std::string vast4(const std::string& adId) {
  return "<VAST version=\"4.1\">\n  <Ad id=\"" + adId +
         "\">\n    <AdServingId>s</AdServingId>\n"
         "    <InLine><AdSystem>S</AdSystem><Creatives><Creative><Linear><Duration>00:00:20"
         "</Duration></Linear></Creative></Creatives></InLine>\n  </Ad>\n</VAST>";
}

class ParseLenientCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
    dir_ = fs::temp_directory_path() /
           ("kalvora-lenient-test-" + std::to_string(getpid()) + "-" +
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

TEST_F(ParseLenientCommandTest, ParseVastListsTheElementsItPassedBy) {
  const std::string file = writeFile("vast4.xml", vast4("a"));

  const auto strict = runTool({"parse", "vast", file, "--json"});
  EXPECT_EQ(strict.status, 2);
  json result = strict.parsedOut();
  ASSERT_TRUE(result.is_object()) << strict.out;
  EXPECT_NE(result["error"]["text"].get<std::string>().find("unexpected element <AdServingId>"),
            std::string::npos);
  EXPECT_EQ(result["skippedElements"], json::array());
  EXPECT_EQ(result["skippedElementCount"], 0);

  const json expected = json::parse(R"([{"name": "AdServingId", "line": 3, "column": 4}])");
  for (const std::vector<std::string>& option :
       {std::vector<std::string>{"--skip-unknown"},
        std::vector<std::string>{"--set", "skipUnknownAdElements=true"}}) {
    SCOPED_TRACE(option.back());
    std::vector<std::string> args = {"parse", "vast", file, "--json"};
    args.insert(args.end(), option.begin(), option.end());
    const auto run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    result = run.parsedOut();
    EXPECT_EQ(result["adverts"].size(), 1u);
    EXPECT_EQ(result["adverts"][0]["end"], 20);
    EXPECT_EQ(result["skippedElements"], expected);
    EXPECT_EQ(result["skippedElementCount"], 1);
  }

  const auto people = runTool({"parse", "vast", file, "--skip-unknown"});
  ASSERT_EQ(people.status, 0) << people.err;
  EXPECT_NE(people.out.find("skippedElements:\n  - <AdServingId> at line 3, column 4\n"),
            std::string::npos)
      << people.out;
  const auto plain = runTool({"parse", "vast", writeFile("v3.xml", "<VAST/>")});
  EXPECT_EQ(plain.out.find("skippedElements"), std::string::npos) << "nothing to list for people";

  const auto bad = runTool({"parse", "vast", file, "--set", "skipUnknownAdElements=perhaps"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("bad value for skipUnknownAdElements"), std::string::npos) << bad.err;
  const auto help = runTool({"parse", "vast", "--help"});
  EXPECT_NE(help.out.find("--skip-unknown"), std::string::npos);
  EXPECT_NE(help.out.find("skippedElements"), std::string::npos);
}

TEST_F(ParseLenientCommandTest, ParseVmapListsSkippedElementsOfTheDocumentAndOfEachBreak) {
  const std::string load = writeFile(
      "load.xml", vmapDocument(vmapURLStream("00:30:00", "h.example", "/so.m3u8"),
                               "<x:Meta/>\n" + vmapBreak("00:00:00", "00:00:30", vast4("a"))));
  const std::string poll = writeFile(
      "poll.xml", vmapDocument(vmapURLStream("00:30:00", "h.example", "/so.m3u8"),
                               vmapBreak("00:10:00", "00:00:30", vast4("b")) + "<x:Later/>\n"));
  const auto strict = runTool({"parse", "vmap", load, poll, "--mode", "start-over", "--json"});
  EXPECT_EQ(strict.status, 2);

  const auto run =
      runTool({"parse", "vmap", load, poll, "--mode", "start-over", "--json", "--skip-unknown"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json result = run.parsedOut();
  ASSERT_TRUE(result.is_object()) << run.out;
  const struct {
    const char* role;
    const char* skipped;
  } documents[] = {{"load", "x:Meta"}, {"poll", "x:Later"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(documents[i].role);
    const json& document = result["documents"][i];
    EXPECT_EQ(document["role"], documents[i].role);
    EXPECT_EQ(document["parsed"], true);
    ASSERT_EQ(document["skippedElements"].size(), 1u);
    EXPECT_EQ(document["skippedElements"][0]["name"], documents[i].skipped);
    ASSERT_EQ(document["breaks"].size(), 1u);
    const json& adBreak = document["breaks"][0];
    EXPECT_EQ(adBreak["added"], true);
    EXPECT_EQ(adBreak["adverts"].size(), 1u);
    // Positions within the break's own VAST text.
    EXPECT_EQ(adBreak["skippedElements"],
              json::parse(R"([{"name": "AdServingId", "line": 3, "column": 4}])"));
  }
  EXPECT_EQ(result["timeline"].size(), 2u);

  const auto people = runTool({"parse", "vmap", load, "--skip-unknown"});
  ASSERT_EQ(people.status, 0) << people.err;
  EXPECT_NE(people.out.find("- <x:Meta> at line 4, column 0"), std::string::npos) << people.out;
  EXPECT_NE(people.out.find("- <AdServingId> at line 3, column 4"), std::string::npos);
}

TEST_F(ParseLenientCommandTest, LoadTakesThePropertyThroughTheSessionManager) {
  testing::LocalServer server;
  ASSERT_TRUE(server.start());
  const std::string host = server.baseURL().substr(std::string("http://").size());
  server.serve("/vmap", 200,
               vmapDocument(vmapURLStream("01:00:00", host, "/vod/master.m3u8"),
                            "<x:Meta/>" + vmapBreak("00:00:00", "00:00:30", vast4("a"))));
  const auto strict = runTool({"load", "--json", "--vod", server.url("/vmap")});
  EXPECT_EQ(strict.status, 1) << strict.out;

  const auto run = runTool(
      {"load", "--json", "--vod", server.url("/vmap"), "--set", "skipUnknownAdElements=true"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.parsedOut()["adBreaks"], 1);
  EXPECT_NE(runTool({"load", "--help"}).out.find("skipUnknownAdElements"), std::string::npos);
}

}  // namespace
}  // namespace kalvora
