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
#include "tools/tool_process.h"

// Feeds VMAP documents to the tool, as files for parse and over a local HTTP server for load, and
// checks the JSON or text it prints. The parse cases follow the documents in order: depending on
// the mode the first is a load or already a poll, and later ones add to the same timeline. A
// refused break costs only that break, while a refused document makes the whole run end with
// status 2. The server also counts requests, which shows what the tool did not fetch or send.
extern char** environ;

namespace kalvora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::vmapBreak;
using testing::vmapDocument;
using testing::vmapInlineVAST;
using testing::vmapURLStream;

// The tool's run, with its standard output read as JSON where a case needs it.
struct RunResult : tooltest::ToolResult {
  // Malformed output gives a discarded value instead of an exception, so a test can print what the
  // tool really wrote.
  json parsedOut() const { return json::parse(out, nullptr, false); }
};

RunResult runTool(const std::vector<std::string>& args, const std::string& input = {}) {
  return {tooltest::runTool(args, {.input = input})};
}

// Holds a temporary directory for input files and a local server for everything addressed by URL.
// SetUp starts the server before the test body runs, so the bodies can build server URLs into
// their documents.
class ParseVmapCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(tooltest::toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
    dir_ = fs::temp_directory_path() /
           ("kalvora-vmap-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    std::error_code ignored;
    // After a skip dir_ is still empty and nothing is removed. Errors of the removal are dropped,
    // so they cannot fail a test.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  std::string writeFile(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    // The unnamed stream closes, and so flushes, at the end of the statement; the tool started
    // afterwards reads the complete file.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // A VAST document that the parser refuses in its second Ad. The first Ad has a VAST error
  // (a click-through that is no URL), so the refusal is reported to its error URL, which
  // points at the local server.
  std::string refusedVAST() const {
    // The order of the two Ads matters: the first supplies the error URL, and <Expires> in the
    // second then causes the refusal that is reported there.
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
  // The poll repeats the break at 0, leaves out the refused one at 10 minutes, adds one at 20
  // minutes and lengthens the stream from 30 to 40 minutes.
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
  // Positions count from 1, while the JSON array is indexed from 0.
  EXPECT_EQ(first["breaks"][0]["positionInStream"], 1);
  EXPECT_EQ(first["breaks"][0]["adverts"].size(), 1u);
  EXPECT_EQ(first["breaks"][0]["adverts"][0]["identifier"], "a");
  // The document itself still counts as parsed and the run ends with status 0; the refusal stays
  // with this break, which is not added.
  EXPECT_EQ(first["breaks"][1]["vastParsed"], false);
  EXPECT_EQ(first["breaks"][1]["added"], false);
  EXPECT_NE(first["breaks"][1]["vastError"]["text"].get<std::string>().find("<Expires>"),
            std::string::npos);
  ASSERT_EQ(first["errorBeacons"].size(), 1u);
  // A result of 0 from rfind with start 0 means "begins with". The code that replaces [ERRORCODE]
  // is left out of the comparison.
  EXPECT_EQ(first["errorBeacons"][0].get<std::string>().rfind(server_.url("/err?code="), 0), 0u);

  const json& second = result["documents"][1];
  EXPECT_EQ(second["role"], "poll");
  // The break at 0 is already known from the load, so it is recognised as a repeat and not added a
  // second time.
  EXPECT_EQ(second["breaks"][0]["repeat"], true);
  EXPECT_EQ(second["breaks"][0]["added"], false);
  EXPECT_EQ(second["breaks"][1]["added"], true);
  EXPECT_EQ(second["stream"]["duration"], 2400);
  // Four breaks were read, but one was refused and one was a repeat. That leaves those at 0 and at
  // 20 minutes, which is 1200 seconds.
  ASSERT_EQ(result["timeline"].size(), 2u);
  EXPECT_EQ(result["timeline"][1]["start"], 1200);
  EXPECT_EQ(server_.requestCount("/err"), 0u) << "error beacons are shown, never sent";
}

TEST_F(ParseVmapCommandTest, LivePauseDocumentsAreAllPollsWithWindowDates) {
  // A one-minute window given by its dates, without a stream host or path.
  const std::string window = writeFile(
      "window.xml", vmapDocument("duration=\"00:01:00\" pdtstart=\"2019-03-01T12:30:00.000\" "
                                 "pdtend=\"2019-03-01T12:31:00.000\"",
                                 vmapBreak("00:00:10", "00:00:15", vmapInlineVAST("p"))));
  const auto run = runTool({"parse", "vmap", window, "--mode", "live-pause", "--json"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json doc = run.parsedOut()["documents"][0];
  // In this mode even the first document is a poll; in start-over mode it would be the load.
  EXPECT_EQ(doc["role"], "poll");
  EXPECT_EQ(doc["stream"]["pdtStart"], "2019-03-01T12:30:00.000");
  EXPECT_EQ(doc["stream"]["pdtEnd"], "2019-03-01T12:31:00.000");
  // With a single window read, the initial date is the start of that window.
  EXPECT_EQ(doc["stream"]["pdtInitial"], "2019-03-01T12:30:00.000");
  // The window lasts 00:01:00, so it ends at 60 seconds. The break at 10 seconds lies inside it.
  EXPECT_EQ(doc["description"]["streamWindowEnd"], 60);
  EXPECT_EQ(doc["breaks"][0]["added"], true);
}

TEST_F(ParseVmapCommandTest, ARefusedDocumentNamesTheElementAndGivesStatus2) {
  const std::string good = writeFile(
      "good.xml",
      vmapDocument(vmapURLStream(), vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a"))));
  const std::string bad = writeFile("bad.xml", vmapDocument(vmapURLStream(), "<vmap:Surprise/>"));
  // The good document comes first, so the test can show that its results survive the refusal of
  // the second.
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

  // Without --json the refusal shows in both streams: the document's fields on standard output and
  // the reason for the status on standard error.
  const auto people = runTool({"parse", "vmap", bad});
  EXPECT_EQ(people.status, 2);
  EXPECT_NE(people.out.find("parsed: false"), std::string::npos) << people.out;
  EXPECT_NE(people.err.find("a document was refused"), std::string::npos) << people.err;

  const auto missing = runTool({"parse", "vmap", (dir_ / "none.xml").string()});
  EXPECT_EQ(missing.status, 2);
  // "live" is not a mode of this command, and a wrong mode ends with the same status as a missing
  // file or a refused document.
  const auto badMode = runTool({"parse", "vmap", good, "--mode", "live"});
  EXPECT_EQ(badMode.status, 2);
}

TEST_F(ParseVmapCommandTest, HelpExplainsTheFields) {
  const auto help = runTool({"parse", "vmap", "--help"});
  EXPECT_EQ(help.status, 0);
  // Names taken from the JSON output: one that is renamed there has to be renamed in the help and
  // in this list as well.
  for (const char* field : {"role", "withoutVAST", "hostnode", "pdtInitial", "hasPostroll",
                            "streamWindowSize", "positionInStream", "repeat", "vastParsed",
                            "pollError", "errorBeacons", "timeline", "Exit status"}) {
    EXPECT_NE(help.out.find(field), std::string::npos) << field;
  }
}

TEST_F(ParseVmapCommandTest, LoadsOnDemandAndStartOverStreams) {
  const std::string host = server_.baseURL().substr(std::string("http://").size());
  // The second break runs from 00:59:30 for 30 seconds and so ends exactly at the stream's end,
  // 3600 seconds. It must still be counted among the two.
  server_.serve("/vmap", 200,
                vmapDocument(vmapURLStream("01:00:00", host, "/vod/master.m3u8"),
                             vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a")) +
                                 vmapBreak("00:59:30", "00:00:30", vmapInlineVAST("b"))));
  // The playlist carries the analytics URL that the start-over load reports. Nothing is served at
  // /poll, as the test compares only the address.
  server_.serve("/vod/master.m3u8", 200,
                "#EXTM3U\n#EXT-X-KALVORA-ANALYTICS-URL:\"" + server_.url("/poll") +
                    "\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  const auto vod = runTool({"load", "--json", "--vod", server_.url("/vmap")});
  ASSERT_EQ(vod.status, 0) << vod.out << vod.err;
  json result = vod.parsedOut();
  // The same VMAP is loaded in both ways, so the mode reported, 0 here and 2 for start-over, comes
  // from the option and not from the document.
  EXPECT_EQ(result["playbackMode"], 0);
  EXPECT_EQ(result["playerUrl"], server_.url("/vod/master.m3u8"));
  EXPECT_EQ(result["adBreaks"], 2);
  EXPECT_EQ(result["streamDuration"], 3600);

  const auto startOver = runTool({"load", "--json", "--start-over", server_.url("/vmap")});
  ASSERT_EQ(startOver.status, 0) << startOver.out << startOver.err;
  result = startOver.parsedOut();
  EXPECT_EQ(result["playbackMode"], 2);
  EXPECT_EQ(result["analyticUrl"], server_.url("/poll"));
  // The count covers both runs. The on-demand load names this playlist as its player URL without
  // fetching it, so the one request belongs to start-over.
  EXPECT_EQ(server_.requestCount("/vod/master.m3u8"), 1u) << "only start-over asks the playlist";

  const auto help = runTool({"load", "--help"});
  EXPECT_NE(help.out.find("--vod"), std::string::npos);
  EXPECT_NE(help.out.find("--start-over"), std::string::npos);
  EXPECT_NE(help.out.find("adBreaks"), std::string::npos);
}

}  // namespace
}  // namespace kalvora
