// The kalvora tool's command line as a new user meets it: required options marked in --help and
// reported in the tool's own error form, and documents read from standard input and pipes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/simulator/AdServiceSimulator.h"
#include "tools/tool_process.h"

namespace kalvora::tooltest {
namespace {

using nlohmann::json;

// The variant is a relative address, so finding it as an absolute URL in the output shows both
// that the document was read and that --base was applied.
const std::string kMaster = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv/index.m3u8\n";
// The tests look for the 7 at the end of the Ad id, which the tool reports as the mediaId.
const std::string kVAST =
    "<VAST version=\"3.0\"><Ad id=\"a_KL_7\"><InLine><AdSystem>S</AdSystem><AdTitle>T</AdTitle>"
    "<Creatives><Creative><Linear><Duration>00:00:10</Duration></Linear></Creative></Creatives>"
    "</InLine></Ad></VAST>";
const std::string kVMAP =
    "<vmap:VMAP xmlns:vmap=\"http://www.iab.net/videosuite/vmap\" version=\"1.0\"></vmap:VMAP>";

class CliInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns before dir_ is set, and TearDown still runs after it, which is why TearDown
    // checks for an empty path.
    if (!fs::exists(toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
    // The process id and the test name keep test programs that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("kalvora-cli-input-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  std::string writeFile(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the content is on disk before a
    // tool is started on the path returned next.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }

  fs::path dir_;
};

TEST_F(CliInputTest, HelpMarksEveryRequiredOption) {
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> marks;
  };
  const Case cases[] = {
      {{"parse", "playlist"}, {"FILE TEXT REQUIRED", "--base URL REQUIRED"}},
      {{"parse", "vast"}, {"FILE TEXT REQUIRED"}},
      {{"parse", "vmap"}, {"FILE TEXT ... REQUIRED"}},
      {{"play"}, {"--script FILE REQUIRED", "Stream (exactly one is required):\n  --live URL"}},
      {{"load"}, {"Stream (exactly one is required):\n  --live URL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    std::vector<std::string> args = c.command;
    args.push_back("--help");
    const ToolResult run = runTool(args);
    EXPECT_EQ(run.status, 0);
    for (const std::string& mark : c.marks) {
      EXPECT_NE(run.out.find(mark), std::string::npos) << mark << "\n" << run.out;
    }
  }
  // Options that may be left out stay unmarked.
  const ToolResult vast = runTool({"parse", "vast", "--help"});
  // Each option is looked up by its first mention, and the text from there to the line's end must
  // lack the mark. On a last line without a newline, substr clamps the oversized length.
  for (const char* option : {"--mode", "--break-start", "--ignore"}) {
    const std::size_t at = vast.out.find(option);
    ASSERT_NE(at, std::string::npos) << option;
    const std::string line = vast.out.substr(at, vast.out.find('\n', at) - at);
    EXPECT_EQ(line.find("REQUIRED"), std::string::npos) << line;
  }
}

// What the option parser finds reads like the tool's own errors: one "kalvora: error:" line
// that names the option with its value and the help to read, status 2, and the JSON error
// object with --json.
TEST_F(CliInputTest, UsageErrorsOfTheOptionParserHaveTheToolsErrorForm) {
  const std::string master = writeFile("m.m3u8", kMaster);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message is the expected end of the error line, so that words the parser puts before it do
  // not matter.
  const Case cases[] = {
      {{"parse", "playlist", master},
       "--base is required (--base URL); see kalvora parse playlist --help"},
      {{"parse", "playlist", "--base", "http://h/"},
       "FILE is required; see kalvora parse playlist --help"},
      {{"parse", "vmap"}, "FILE is required; see kalvora parse vmap --help"},
      {{"play", "--live", "http://127.0.0.1:1/m.m3u8"},
       "--script is required (--script FILE); see kalvora play --help"},
      {{"load", "--bogus"}, "not expected: --bogus; see kalvora load --help"},
      // The parser quotes the argument; a terminal must not act on the bytes it holds.
      {{"lod\x1b[2J\r"}, " lod\\x1B[2J\\r; see kalvora --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolResult people = runTool(c.args);
    EXPECT_EQ(people.status, 2);
    EXPECT_TRUE(people.out.empty()) << people.out;
    EXPECT_TRUE(people.err.starts_with("kalvora: error: ")) << people.err;
    EXPECT_TRUE(people.err.ends_with(c.message + "\n")) << people.err;
    // Together with the ending checked above, a single newline proves that the whole report is one
    // line.
    EXPECT_EQ(std::count(people.err.begin(), people.err.end(), '\n'), 1) << people.err;

    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const ToolResult machine = runTool(args);
    EXPECT_EQ(machine.status, 2);
    // With exceptions turned off, output that is not JSON gives a discarded value, so the
    // assertion below fails and shows the text instead of the parse throwing.
    const json result = json::parse(machine.out, nullptr, false);
    ASSERT_TRUE(result.is_object()) << machine.out;
    // Usage errors carry a null code.
    EXPECT_TRUE(result["error"]["code"].is_null());
    EXPECT_TRUE(result["error"]["message"].get<std::string>().ends_with(c.message)) << machine.out;
  }
}

TEST_F(CliInputTest, DocumentsAreReadFromStandardInput) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {{"parse", "playlist", "-", "--base", "http://h/live/m.m3u8"},
       kMaster,
       "http://h/live/v/index.m3u8"},
      {{"parse", "vast", "-", "--mode", "live"}, kVAST, "\"mediaId\":\"7\""},
      {{"parse", "vmap", "-", "--mode", "vod"}, kVMAP, "\"file\":\"-\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const ToolResult run = runTool(args, {.input = c.input});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
  }
  // Standard input ends with the first document, so it can stand for one of them only.
  const ToolResult twice = runTool({"parse", "vmap", "-", "-"}, {.input = kVMAP});
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.err.find("- (standard input) can be given only once"), std::string::npos)
      << twice.err;
}

// A named pipe stands for process substitution (<(...)): not a regular file, read all the same,
// and bounded like a file when it never ends.
TEST_F(CliInputTest, PipesAreReadLikeFilesWithTheSameSizeLimit) {
  // When the tool closes the pipe early, a write must fail with EPIPE and end the feeding loop.
  // With the default action the signal would kill the test program.
  ASSERT_NE(::signal(SIGPIPE, SIG_IGN), SIG_ERR);
  const fs::path fifo = dir_ / "document.fifo";
  // The thread holds the path by reference, so it must be joined before fifo goes out of scope.
  // The content is copied because callers may pass a temporary.
  auto feed = [&](const std::string& content, bool endless) {
    return std::thread([&fifo, content, endless] {
      // This open blocks until someone opens the pipe for reading, so the writer needs its own
      // thread.
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      // The body runs once for a finite document. An endless one repeats until a write fails,
      // which happens once the last reader has gone.
      do {
        if (::write(fd, content.data(), content.size()) < 0) break;
      } while (endless);
      ::close(fd);
    });
  };
  // Frees a writer still waiting in open() when the tool never opened the pipe.
  auto release = [&] {
    // A non-blocking open for reading succeeds at once even without a writer, and it wakes a
    // writer that waits for its reader.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  };

  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer = feed(kMaster, false);
  const ToolResult parsed =
      runTool({"parse", "playlist", fifo.string(), "--base", "http://h/m.m3u8", "--json"});
  // This must come before the join, which would otherwise wait forever for a writer stuck in
  // open().
  release();
  writer.join();
  EXPECT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_NE(parsed.out.find("http://h/v/index.m3u8"), std::string::npos) << parsed.out;

  // Blocks of 1 MiB arrive without an end of file, so the tool can finish only by stopping at its
  // own limit. The same pipe serves again because the first writer has been joined.
  writer = feed(std::string(1024 * 1024, '#'), true);
  const ToolResult endless = runTool({"parse", "vast", fifo.string()});
  release();
  writer.join();
  EXPECT_EQ(endless.status, 2);
  EXPECT_NE(endless.err.find(fifo.string() + " is larger than 32 MiB"), std::string::npos)
      << endless.err;

  // A folder is neither a file nor a pipe, and must be refused by name of its kind.
  const ToolResult folder = runTool({"parse", "vast", dir_.string()});
  EXPECT_EQ(folder.status, 2);
  EXPECT_NE(folder.err.find("is a directory"), std::string::npos) << folder.err;
}

TEST_F(CliInputTest, PlayReadsItsScriptFromStandardInput) {
  simulator::AdServiceSimulator simulator;
  ASSERT_TRUE(simulator.start());
  const ToolResult run =
      runTool({"play", "--live", simulator.masterURL("live"), "--script", "-", "--json"},
              {.input = "# from a pipe\nat 0 start\nat 5 stop\n"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json result = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << run.out;
  std::vector<int> actionLines;
  // The timeline may hold entries of other kinds; only the script's own actions count here.
  for (const json& entry : result["timeline"]) {
    if (entry["kind"] == "action") actionLines.push_back(entry["line"]);
  }
  EXPECT_EQ(actionLines, (std::vector<int>{2, 3}));
}

}  // namespace
}  // namespace kalvora::tooltest
