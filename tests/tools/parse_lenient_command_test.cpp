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
#include "tools/tool_process.h"

// Runs the built tool on documents holding elements the strict parser does not know, first without
// the lenient option and then with it. The strict run must fail; the lenient one must succeed,
// keep the adverts and, for the parse commands, report each skipped element with its position.
// Parse cases read files from a temporary directory made for the test, while the load case fetches
// its document from a local HTTP server. The expected positions depend on the exact line breaks
// and indentation of the test documents.
extern char** environ;

namespace kalvora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::vmapBreak;
using testing::vmapDocument;
using testing::vmapURLStream;

// The tool's run, with its standard output read as JSON where a case needs it.
struct RunResult : tooltest::ToolResult {
  // Parsing does not throw here: malformed output gives a discarded value, which is why callers
  // assert is_object() and print the raw text before they index into it.
  json parsedOut() const { return json::parse(out, nullptr, false); }
};

// Wraps the shared runner's result in the derived type, so that parsedOut() can be called on it.
// The input string is passed as the tool's standard input.
RunResult runTool(const std::vector<std::string>& args, const std::string& input = {}) {
  return {tooltest::runTool(args, {.input = input})};
}

// A VAST 4 document whose AdServingId (line 3, column 4) the strict parser refuses.
std::string vast4(const std::string& adId) {
  // The layout matters: two newlines come before <AdServingId>, and four spaces indent it, so
  // lines count from 1 and columns from 0. Reformatting this text changes the position the tests
  // expect.
  return "<VAST version=\"4.1\">\n  <Ad id=\"" + adId +
         "\">\n    <AdServingId>s</AdServingId>\n"
         "    <InLine><AdSystem>S</AdSystem><Creatives><Creative><Linear><Duration>00:00:20"
         "</Duration></Linear></Creative></Creatives></InLine>\n  </Ad>\n</VAST>";
}

// Gives each test a directory of its own for input files. SetUp leaves dir_ empty when it skips,
// and TearDown relies on that.
class ParseLenientCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(tooltest::toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
    // Process id and test name together keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("kalvora-lenient-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // TearDown also runs after a skip, when there is no directory to remove. The error_code
    // overload keeps a failed removal from throwing.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  std::string writeFile(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the tool opens the file.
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
  // A refused document still reports both fields, empty and zero, so a reader of the JSON need not
  // test whether they are there.
  EXPECT_EQ(result["skippedElements"], json::array());
  EXPECT_EQ(result["skippedElementCount"], 0);

  const json expected = json::parse(R"([{"name": "AdServingId", "line": 3, "column": 4}])");
  // The flag and the property are two spellings of one setting and must give identical results.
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
    // The advert's Linear lasts 00:00:20, so passing over <AdServingId> has not cost it its
    // duration.
    EXPECT_EQ(result["adverts"][0]["end"], 20);
    EXPECT_EQ(result["skippedElements"], expected);
    EXPECT_EQ(result["skippedElementCount"], 1);
  }

  const auto people = runTool({"parse", "vast", file, "--skip-unknown"});
  ASSERT_EQ(people.status, 0) << people.err;
  EXPECT_NE(people.out.find("skippedElements:\n  - <AdServingId> at line 3, column 4\n"),
            std::string::npos)
      << people.out;
  // An empty VAST has nothing to skip. The readable listing then drops the heading, unlike the
  // JSON, which keeps an empty array.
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
  // Unknown elements sit at two levels: <x:Meta/> directly in the VMAP document and <AdServingId>
  // in the VAST of its break. Each must be listed at its own level.
  const std::string load = writeFile(
      "load.xml", vmapDocument(vmapURLStream("00:30:00", "h.example", "/so.m3u8"),
                               "<x:Meta/>\n" + vmapBreak("00:00:00", "00:00:30", vast4("a"))));
  const std::string poll = writeFile(
      "poll.xml", vmapDocument(vmapURLStream("00:30:00", "h.example", "/so.m3u8"),
                               vmapBreak("00:10:00", "00:00:30", vast4("b")) + "<x:Later/>\n"));
  // In start-over mode the first file is the load and the next one a poll. Without the option the
  // run ends with status 2.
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
  // The breaks start at 0 and at 10 minutes, so neither repeats the other and both enter the
  // timeline.
  EXPECT_EQ(result["timeline"].size(), 2u);

  const auto people = runTool({"parse", "vmap", load, "--skip-unknown"});
  ASSERT_EQ(people.status, 0) << people.err;
  // This position counts lines of the whole VMAP document, whereas the one below counts from the
  // start of the break's VAST.
  EXPECT_NE(people.out.find("- <x:Meta> at line 4, column 0"), std::string::npos) << people.out;
  EXPECT_NE(people.out.find("- <AdServingId> at line 3, column 4"), std::string::npos);
}

TEST_F(ParseLenientCommandTest, LoadTakesThePropertyThroughTheSessionManager) {
  testing::LocalServer server;
  ASSERT_TRUE(server.start());
  // The stream helper takes host and path separately, so the scheme is cut off the base URL.
  const std::string host = server.baseURL().substr(std::string("http://").size());
  // Only the VMAP is served. The master playlist it names has no response here, and the on-demand
  // load succeeds without it.
  server.serve("/vmap", 200,
               vmapDocument(vmapURLStream("01:00:00", host, "/vod/master.m3u8"),
                            "<x:Meta/>" + vmapBreak("00:00:00", "00:00:30", vast4("a"))));
  // A document refused during a load gives status 1, where the parse commands give 2.
  const auto strict = runTool({"load", "--json", "--vod", server.url("/vmap")});
  EXPECT_EQ(strict.status, 1) << strict.out;

  const auto run = runTool(
      {"load", "--json", "--vod", server.url("/vmap"), "--set", "skipUnknownAdElements=true"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The break counts only if both <x:Meta/> in the VMAP and <AdServingId> in its VAST were passed
  // over.
  EXPECT_EQ(run.parsedOut()["adBreaks"], 1);
  EXPECT_NE(runTool({"load", "--help"}).out.find("skipUnknownAdElements"), std::string::npos);
}

}  // namespace
}  // namespace kalvora
