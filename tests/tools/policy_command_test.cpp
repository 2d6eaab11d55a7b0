// Policy questions in the tool: the play script's policy actions and handler settings, run
// in-process against the simulator's on-demand stream, and "kalvora policy" run as a program
// over command-line, file and URL timelines.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/vmap_test_support.h"
#include "support/LocalServer.h"
#include "tests/tools/play_acceptance_fixture.h"
#include "tools/cli/play/TimelineFormat.h"
#include "tools/tool_process.h"

namespace kalvora::cli {
namespace {

namespace fs = std::filesystem;

// "t question -> answer[ pending=P]" for each policy entry.
Lines policyLines(const PlayResult& result) {
  Lines lines;
  for (const Json& entry : result.timeline) {
    if (entry["kind"] != "policy") continue;
    // The question is taken as a plain string, without JSON quotes, while the answer is dumped, so
    // that numbers keep their ".0" and booleans read true or false.
    std::string line = Json(entry["t"]).dump() + " " + entry["question"].get<std::string>() +
                       " -> " + entry["answer"].dump();
    // A missing field and a null one are different answers: without a handler there is no pending
    // field, and with the standard handler and nothing waiting the line ends in "pending=null".
    if (entry.contains("pending")) line += " pending=" + entry["pending"].dump();
    lines.push_back(std::move(line));
  }
  return lines;
}

class PolicyPlayTest : public PlayAcceptanceTest {
 protected:
  PlayResult playVoD(const std::string& script) {
    return play(streamKindNamed("vod"), simulator_.vmapURL("vod"), script);
  }
};

// The vod scenario: breaks at 0 (two 15 s adverts without skip offsets), 600 and 1770 s. The
// pre-roll has played by 40 s: a seek back into it lands at its end, or at its start to replay.
TEST_F(PolicyPlayTest, PolicyActionsRecordTheQuestionAndTheAnswer) {
  // At 5 s the first pre-roll advert is playing and at 40 s the content is, so the same click
  // question is put once inside a break and once outside. The cases differ only in the settings
  // put in front of these lines.
  const std::string actions =
      "at 0 start 0\n"
      "at 5 policy skip\n"
      "at 5 policy click\n"
      "at 5 policy fullscreen off\n"
      "at 40 policy click\n"
      "at 40 policy seek 700\n"
      "at 40 policy seek 10\n";
  const struct {
    const char* name;
    // Each settings block must end with a line break, because the actions are appended directly to
    // it.
    std::string settings;
    // With the standard handler a seek from 40 to 700 crosses the mid-roll, so it lands on the
    // break at 600 and keeps 700 as pending. With a bookmark at 700 the break lies before the
    // starting point and no longer holds the seek. A canSkip of -1.0 stands for an advert that
    // cannot be skipped, and 0.0 for one that can be skipped at once.
    Lines answers;
  } cases[] = {
      {"no handler: permissive",
       "",
       {"5.0 canSkip -> 0.0", "5.0 canClickThrough -> true",
        "5.0 canChangeFullScreenMode off -> true", "40.0 canClickThrough -> true",
        "40.0 willSeekTo 700 -> 700.0", "40.0 willSeekTo 10 -> 10.0"}},
      {"the ready-made handler",
       "set policy=standard\n",
       {"5.0 canSkip -> -1.0", "5.0 canClickThrough -> true",
        "5.0 canChangeFullScreenMode off -> true", "40.0 canClickThrough -> false",
        "40.0 willSeekTo 700 -> 600.0 pending=700.0", "40.0 willSeekTo 10 -> 30.0 pending=null"}},
      {"a bookmark past the mid-roll; only the seek rule on",
       "set policy=standard\nset policy.start=700\nset policy.click=off\nset policy.skip=off\n",
       {"5.0 canSkip -> 0.0", "5.0 canClickThrough -> true",
        "5.0 canChangeFullScreenMode off -> true", "40.0 canClickThrough -> true",
        "40.0 willSeekTo 700 -> 700.0 pending=null", "40.0 willSeekTo 10 -> 30.0 pending=null"}},
      {"replays of a played pre-roll",
       "set policy=standard\nset policy.replays=on\nset policy.seek=on\n",
       {"5.0 canSkip -> -1.0", "5.0 canClickThrough -> true",
        "5.0 canChangeFullScreenMode off -> true", "40.0 canClickThrough -> false",
        "40.0 willSeekTo 700 -> 600.0 pending=700.0", "40.0 willSeekTo 10 -> 0.0 pending=null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = playVoD(c.settings + actions);
    EXPECT_EQ(policyLines(result), c.answers);
    // Each policy action is also an action entry, as every action is.
    int actionEntries = 0;
    for (const Json& entry : result.timeline) {
      // The comparison adds 1 or 0. Calling rfind with position 0 matches only at the beginning of
      // the text, so the start action is not counted.
      actionEntries +=
          entry["kind"] == "action" && entry["action"].get<std::string>().rfind("policy ", 0) == 0;
    }
    EXPECT_EQ(actionEntries, 6);
  }
}

TEST_F(PolicyPlayTest, APolicyEntryReadsAsQuestionAndAnswerForPeople) {
  const auto result = playVoD("set policy=standard\nat 40 policy seek 700\n");
  std::vector<std::string> lines;
  for (const Json& entry : result.timeline) {
    if (entry["kind"] == "policy") lines.push_back(TimelineFormat::lineOf(entry));
  }
  EXPECT_EQ(lines, std::vector<std::string>{"    40.000  policy    willSeekTo 700 -> 600.0 "
                                            "pending=700.0  (line 2)"});
}

TEST(PolicyScriptTest, BadPolicyLinesAreNamedByTheirLine) {
  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"at 1 policy", "line 1: policy takes skip, seek P, fullscreen on|off or click"},
      {"at 1 policy seek", "line 1: policy takes skip, seek P, fullscreen on|off or click"},
      {"at 1 policy seek -5", "line 1: policy takes skip, seek P, fullscreen on|off or click"},
      {"at 1 policy skip 3", "line 1: policy takes skip, seek P, fullscreen on|off or click"},
      {"at 1 policy fullscreen", "line 1: policy takes skip, seek P, fullscreen on|off or click"},
      {"at 1 policy mute", "line 1: policy takes skip, seek P, fullscreen on|off or click"},
      {"set policy=strict", "line 1: policy takes standard or none"},
      {"set policy=standard\nset policy.replays=yes", "line 2: policy.replays takes on or off"},
      {"set policy=standard\nset policy.start=soon",
       "line 2: policy.start takes a position in seconds"},
      {"set policy.volume=on",
       "line 1: unknown policy setting policy.volume (policy, policy.seek, "
       "policy.skip, policy.click, policy.replays, policy.start)"},
      {"\nset policy.replays=on\nat 1 policy skip",
       "line 2: policy settings need set policy=standard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    PlayScriptError error;
    EXPECT_FALSE(PlayScript::parse(c.script, error));
    EXPECT_EQ(error.text(), c.error);
  }
  PlayScriptError error;
  const auto script = PlayScript::parse(
      "set policy=standard\nset policy.start=90.5\nset policy.replays=on\nat 2 policy seek 30",
      error);
  ASSERT_TRUE(script) << error.text();
  // Policy settings use the same "set" syntax as session properties but must end up in
  // script->policy alone.
  EXPECT_TRUE(script->settings.empty()) << "not session properties";
  EXPECT_TRUE(script->policy.standard);
  EXPECT_EQ(script->policy.startPosition, 90.5);
  EXPECT_TRUE(script->policy.replays);
  // The action is named after the question, without the word "policy".
  EXPECT_EQ(script->actions.at(0).name, "seek");
  EXPECT_EQ(script->actions.at(0).position, 30);
}

// ---- kalvora policy ----

struct ToolRun : tooltest::ToolResult {
  // With exceptions turned off, output that is not JSON gives a discarded value instead of
  // throwing. The tests check the exit status first, so a failed run is reported with the tool's
  // own error text.
  Json json() const { return Json::parse(out, nullptr, false); }
};

ToolRun runTool(const std::vector<std::string>& args, const std::string& input = {}) {
  return {tooltest::runTool(args, {.input = input})};
}

class PolicyCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so a build without the tool shows these tests as
    // skipped and not as failed.
    if (!fs::exists(tooltest::toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
  }
  // The "answers" of a run, each as "question at[ to] -> answer fields".
  static Lines answers(const ToolRun& run) {
    Lines lines;
    // The parsed document needs a name of its own. Looping directly over run.json()["answers"]
    // would leave the loop with a reference into a temporary that is already destroyed.
    const Json json = run.json();
    for (const Json& answer : json["answers"]) {
      std::string line;
      for (const auto& [key, value] : answer.items()) {
        // Each field becomes key=value in the order the tool wrote it, because ordered_json keeps
        // that order. Strings keep their quotes, as in question="seek".
        line += (line.empty() ? "" : " ") + key + "=" + value.dump();
      }
      lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(PolicyCommandTest, AnswersQuestionsInOrderOverACommandLineTimeline) {
  // A break is START:DURATION with an optional skip offset, and a comma adds another advert:
  // "0:15/5,15" is a break at 0 with two 15 s adverts, the first skippable after 5 s. The
  // questions follow as words with their positions.
  const auto run = runTool(
      {"policy", "--json", "--break", "0:15/5,15", "--break", "600:30", "--break", "1200:30",
       "seek",   "100",    "1500",    "resume",    "1220",    "resume", "1230",    "seek",
       "1230",   "1500",   "skip",    "2",         "skip",    "20",     "click",   "50",
       "click",  "610",    "played",  "600",       "seek",    "100",    "700"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The questions share state, so their order matters. The seek to 1500 passes the breaks at 600
  // and 1200 and lands on the later one. Resuming at 1220 is still inside that break and gives
  // nothing, while 1230 is its end and gives back 1500. Skipping at 2 s leaves 5 - 2 = 3 s to
  // wait, and at 20 s the second advert has no offset, hence -1. After "played 600" the last seek
  // reaches 700 without being held.
  EXPECT_EQ(
      answers(run),
      (Lines{"question=\"seek\" at=100.0 to=1500.0 allowed=true lands=1200.0 pending=1500.0",
             "question=\"resume\" at=1220.0 target=null",
             "question=\"resume\" at=1230.0 target=1500.0",
             "question=\"seek\" at=1230.0 to=1500.0 allowed=true lands=1500.0 pending=null",
             "question=\"skip\" at=2.0 seconds=3.0", "question=\"skip\" at=20.0 seconds=-1.0",
             "question=\"click\" at=50.0 allowed=false", "question=\"click\" at=610.0 allowed=true",
             "question=\"played\" at=600.0 found=true",
             "question=\"seek\" at=100.0 to=700.0 allowed=true lands=700.0 pending=null"}));
  const Json timeline = run.json()["timeline"];
  // Checked before indexing, since the lines below reach up to element 2.
  ASSERT_EQ(timeline.size(), 3u);
  EXPECT_EQ(timeline[0]["adverts"][0]["skipOffset"], 5.0);
  EXPECT_TRUE(timeline[0]["adverts"][1]["skipOffset"].is_null());
  EXPECT_EQ(timeline[2]["played"], true) << "let go of by the resume";
}

TEST_F(PolicyCommandTest, ABookmarkAndReplaysChangeWhereSeeksLand) {
  const struct {
    std::vector<std::string> options;
    // The break at 600 lies between 100 and 700 and holds the seek. A start at 700 puts the break
    // behind the bookmark and lets the seek through, allowing replays makes the break count again,
    // and switching the seek rule off ignores it.
    const char* lands;
  } cases[] = {
      {{}, "600.0"},
      {{"--start", "700"}, "700.0"},
      {{"--start", "700", "--replays"}, "600.0"},
      {{"--no-seek-rule"}, "700.0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"policy", "--json", "--break", "600:30"};
    // The options go in before the question, between the timeline and the "seek" words.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"seek", "100", "700"});
    const auto run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json()["answers"][0]["lands"].dump(), c.lands);
  }
}

TEST_F(PolicyCommandTest, ReadsTheTimelineOfAVMAPFileOrURLAndSendsNothing) {
  testing::LocalServer server;
  ASSERT_TRUE(server.start());
  // The second break's VAST document is refused, which reports an error to its first advert's
  // error URL: a check must not send it.
  const std::string refused =
      "<VAST version=\"3.0\"><Ad id=\"first\"><InLine><Error>" + server.url("/error") +
      "?code=[ERRORCODE]</Error><Creatives><Creative><Linear><Duration>00:00:10</Duration>"
      "<VideoClicks><ClickThrough>not a url</ClickThrough></VideoClicks></Linear>"
      "</Creative></Creatives></InLine></Ad><Ad><InLine><Expires>1</Expires></InLine></Ad></VAST>";
  const std::string vmap = testing::vmapDocument(
      testing::vmapURLStream("00:30:00.000"),
      testing::vmapBreak("00:10:00.000", "00:00:30.000", testing::vmapInlineVAST("ad1")) +
          testing::vmapBreak("00:20:00.000", "00:00:30.000", refused));
  server.serve("/vmap", 200, vmap);
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's file.
  const fs::path file = fs::temp_directory_path() / ("kalvora-policy-" + std::to_string(getpid()));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(file) << vmap;

  // The same document is read in three ways: from a file, from standard input for "-", and over
  // HTTP. All three must give the same answers.
  for (const std::string& source : {file.string(), std::string("-"), server.url("/vmap")}) {
    SCOPED_TRACE(source);
    const auto run = runTool({"policy", "--json", "--vmap", source, "seek", "0", "700"},
                             source == "-" ? vmap : std::string());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json()["duration"], 1800.0);
    // Stops before element 0 is read from an empty timeline.
    ASSERT_FALSE(run.json()["timeline"].empty());
    // The break offset 00:10:00 in seconds. The seek from 0 to 700 crosses it and so lands there
    // as well.
    EXPECT_EQ(run.json()["timeline"][0]["start"], 600.0);
    EXPECT_EQ(run.json()["answers"][0]["lands"], 600.0);
  }
  fs::remove(file);
  // Checked after the loop, so it covers all three runs. The local server would have recorded the
  // error report if one of them had sent it.
  EXPECT_TRUE(server.requestsFor("/error").empty());
}

TEST_F(PolicyCommandTest, BadArgumentsGiveAClearErrorAndStatusTwo) {
  const struct {
    std::vector<std::string> args;
    // Only a part of the message, looked for with find(), so the tool may print more around it.
    // The first two cases share one text because giving no timeline and giving two are refused
    // alike.
    const char* error;
  } cases[] = {
      {{"skip", "1"}, "give the timeline with --vmap or with --break, not both"},
      {{"--break", "600:30", "--vmap", "x.xml", "skip", "1"},
       "give the timeline with --vmap or with --break, not both"},
      {{"--break", "600", "skip", "1"}, "--break takes START:DURATION[/SKIPOFFSET][,...]"},
      {{"--break", "600:0", "skip", "1"}, "--break takes START:DURATION"},
      {{"--break", "600:30/x", "skip", "1"}, "--break takes START:DURATION"},
      {{"--break", "nan:30", "skip", "1"}, "--break takes START:DURATION"},
      {{"--break", "600:30", "jump", "1"}, "unknown question \"jump\""},
      {{"--break", "600:30", "seek", "1"}, "seek needs two positions"},
      {{"--break", "600:30", "click", "inf"}, "click takes positions in seconds"},
      {{"--vmap", "/nonexistent/vmap.xml", "skip", "1"}, "/nonexistent/vmap.xml"},
      {{"--vmap", "-", "skip", "1"}, "the VMAP document was refused"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"policy"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    // Every case gets this cut-off document on standard input, but it only matters to the one with
    // "--vmap -", which must refuse it as a VMAP document.
    const auto run = runTool(args, "<vmap:VMAP");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace kalvora::cli
