// Recording a play run and replaying it: a recorded live run with a break and failing polls
// replays offline with the same timeline, a damaged recording is refused with its line number,
// odd values survive the file, and a replay never reaches the network, not even for a request
// the recording has no answer for.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/KRTimedMetadata.h"
#include "kalvora/platform/LoopbackEndpoint.h"
#include "tests/tools/tool_process.h"
#include "tools/cli/play/PlayRunner.h"
#include "tools/cli/play/RealPlayRunner.h"
#include "tools/cli/play/RecordedAnswer.h"
#include "tools/cli/play/RecordingSession.h"
#include "tools/simulator/AdServiceSimulator.h"
#include "tools/simulator/SimulatedDocuments.h"
#include "tools/simulator/StreamDocuments.h"
#include "tools/simulator/TextTemplate.h"

namespace kalvora::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// live-flaky fails its first three polls (503, an empty body, an HTML page), each retried after
// 11 s, and the fourth, at 33 s, brings a break of two 15 s adverts (media 1001 and 1002).
constexpr const char* kLiveRun = R"(set targetDuration=6
at 0 start
at 34 id3 KMID=1001 KSEQ=1:1 KTYP=S KDUR=15
at 41 id3 KMID=1001 KSEQ=1:1 KTYP=M KDUR=15
at 45 mute
at 46 click
at 47 unmute
at 49 id3 KMID=1001 KSEQ=1:1 KTYP=E KDUR=15
at 49 id3 KMID=1002 KSEQ=1:1 KTYP=S KDUR=15
at 52.25 pause
at 54 resume
at 64 id3 KMID=1002 KSEQ=1:1 KTYP=E KDUR=15
at 70 stop
)";

// The timeline with each action reduced to its time and verb: a recording writes the actions
// as they were heard ("start 0" for "start"), on lines of its own.
std::vector<Json> comparable(const std::vector<Json>& timeline) {
  std::vector<Json> entries;
  for (Json entry : timeline) {
    if (entry["kind"] == "action") {
      const std::string action = entry["action"];
      entry["action"] = action.substr(0, action.find(' '));
      entry.erase("line");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Equal, but for numbers that may differ by the rounding of a millisecond: an advert's start is
// the difference of two heard times, rounded once by the run and once by its replay.
bool equalToTheMillisecond(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return std::abs(a.get<double>() - b.get<double>()) < 0.0015;
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      if (!b.contains(key) || !equalToTheMillisecond(value, b[key])) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!equalToTheMillisecond(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

std::size_t countOf(const std::vector<Json>& timeline, const std::string& kind) {
  std::size_t count = 0;
  for (const Json& entry : timeline) count += entry["kind"] == kind ? 1 : 0;
  return count;
}

std::size_t answerBlocks(const std::string& recording) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = recording.find("\nanswer ", at)) != std::string::npos; ++at) {
    ++count;
  }
  return count;
}

class RecordReplayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(simulator_.start(0)); }

  static PlayScript parsed(const std::string& text) {
    PlayScriptError error;
    auto script = PlayScript::parse(text, error);
    EXPECT_TRUE(script) << error.text();
    return script ? *script : PlayScript{};
  }

  PlayResult record(const std::string& scenario, const std::string& scriptText) {
    PlayRequest request;
    request.kind = streamKindNamed("live");
    request.url = platform::URL::fromString(simulator_.masterURL(scenario));
    request.script = parsed(scriptText);
    request.seed = 7;
    request.record = true;
    PlayResult result = PlayRunner(std::move(request)).run();
    EXPECT_TRUE(result.loaded) << result.load.dump();
    return result;
  }

  // Replays a recording as the play command does: stream and seed from the file.
  static PlayResult replay(const std::string& recording) {
    PlayRequest request;
    request.script = parsed(recording);
    request.seed = request.script.seed.value_or(PlayRequest::kDefaultSeed);
    return PlayRunner(std::move(request)).run();
  }

  simulator::AdServiceSimulator simulator_;
};

TEST_F(RecordReplayTest, ARecordedLiveRunReplaysOfflineWithTheSameTimeline) {
  const PlayResult original = record("live-flaky", kLiveRun);
  ASSERT_EQ(countOf(original.timeline, "poll"), 7u);
  ASSERT_GT(countOf(original.timeline, "beacon"), 4u);
  // Every request the library made is kept: the master playlist, the polls, the beacons.
  EXPECT_EQ(answerBlocks(original.recording), simulator_.requests().size());
  EXPECT_NE(original.recording.find("\nat 52.25 pause\nat 54 resume 52.25\n"), std::string::npos)
      << original.recording;

  simulator_.stop();
  const PlayResult replayed = replay(original.recording);
  ASSERT_TRUE(replayed.loaded) << replayed.load.dump();
  EXPECT_EQ(comparable(replayed.timeline), comparable(original.timeline));
  EXPECT_EQ(replayed.final, original.final);

  // The replay recorded again gives the same recording: nothing was lost on the way.
  PlayRequest again;
  again.script = parsed(original.recording);
  again.seed = *again.script.seed;
  again.record = true;
  EXPECT_EQ(PlayRunner(std::move(again)).run().recording, original.recording);
}

TEST_F(RecordReplayTest, AReplayAnswersOnlyFromTheRecordingAndReportsWhatItLacks) {
  std::string recording = record("live-flaky", "at 0 start\nat 5 stop\n").recording;
  const std::size_t requestsWhileRecording = simulator_.requests().size();
  // Played on past the recorded end, the library polls again at 11 s: the recording has no
  // answer for that poll, which fails, and the simulator, still running, hears nothing.
  const std::size_t stop = recording.find("at 5 stop");
  ASSERT_NE(stop, std::string::npos);
  recording.replace(stop, 9, "at 15 stop");

  const PlayResult replayed = replay(recording);
  ASSERT_TRUE(replayed.loaded) << replayed.load.dump();
  EXPECT_EQ(simulator_.requests().size(), requestsWhileRecording);
  std::vector<Json> errors, polls;
  for (const Json& entry : replayed.timeline) {
    if (entry["kind"] == "error") errors.push_back(entry);
    if (entry["kind"] == "poll") polls.push_back(entry);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["t"], 11.0);
  EXPECT_EQ(errors[0]["call"], "replay");
  EXPECT_EQ(errors[0]["message"],
            "the recording has no answer for " + polls.back()["url"].get<std::string>());
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[1]["outcome"], "failed");

  // The init proxy fetches through a session of its own that no interceptor sees: such a run
  // is refused rather than let through to the network.
  const std::size_t at = recording.find("\nat 0 start");
  ASSERT_NE(at, std::string::npos);
  const PlayResult proxied = replay(recording.insert(at + 1, "set useProxy=true\n"));
  EXPECT_FALSE(proxied.loaded);
  EXPECT_EQ(proxied.load["error"]["text"],
            "a run through the init proxy cannot be recorded or replayed");
  EXPECT_EQ(simulator_.requests().size(), requestsWhileRecording);
}

// A recording of one start and one answer, for the damage below.
constexpr const char* kSmallRecording =
    "stream live http://127.0.0.1:1/live/x/master.m3u8\n"  // line 1
    "seed 3\n"
    "at 0 start 0\n"
    "at 2 stop\n"
    "\n"  // line 5
    "answer http://127.0.0.1:1/live/x/master.m3u8\n"
    "status 200\n"
    "header Content-Type: application/vnd.apple.mpegurl\n"
    "body 11\n"  // line 9
    "#EXTM3U\n"
    "a\\b\n"
    "end\n";  // line 12

TEST_F(RecordReplayTest, ADamagedRecordingIsRefusedWithItsLineNumber) {
  const std::string whole = kSmallRecording;
  ASSERT_EQ(parsed(whole).answers.size(), 1u);
  ASSERT_EQ(parsed(whole).answers[0].body, std::optional<std::string>("#EXTM3U\na\\b"));
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* what;
    std::string text;
    int line;
  } cases[] = {
      {"cut inside the body", whole.substr(0, whole.find("a\\b")), 9},
      {"cut before the end line", whole.substr(0, whole.size() - 4), 11},
      {"a byte added to the body", replaced("a\\b", "a\\bc"), 9},
      {"a byte taken from the body", replaced("a\\b", "ab"), 9},
      {"a status that is no number", replaced("status 200", "status OK"), 7},
      {"an unknown line in an answer", replaced("header Content", "hdr Content"), 8},
      {"an at line after the answers", whole + "at 3 pause\n", 13},
      {"an answer without a stream line", replaced("stream live", "# stream live"), 6},
      {"a stream of no known kind", replaced("stream live", "stream radio"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayScriptError error;
    EXPECT_FALSE(PlayScript::parse(c.text, error));
    EXPECT_EQ(error.line, c.line) << error.text();
  }
}

TEST_F(RecordReplayTest, OddValuesComeBackFromTheFileAsTheyWere) {
  // A tag whose identifier holds blanks, a line break and a backslash, of a type no script
  // would write: heard, written and read back, the replay posts the same record.
  auto tag = std::make_shared<KRTimedMetadata>();
  tag->setMediaId("ad 7\n\\x41#1");
  tag->setSequenceFromString("2:3");
  tag->setType("X");
  tag->setOffset(0.125);
  platform::UserInfo info;
  setMetadata(info, tag);
  const platform::Notification heard{std::string(KlTimedMetadataNotification), nullptr, info};
  const PlayScript script = parsed("at 1 " + RecordingSession::actionOf(heard) + "\n");
  ASSERT_EQ(script.actions.size(), 1u);
  const PlayId3Frames& frames = script.actions[0].frames;
  EXPECT_EQ(frames.mediaId, std::optional<std::string>(tag->mediaId()));
  EXPECT_EQ(frames.sequence, std::optional<std::string>("2:3"));
  EXPECT_EQ(frames.type, std::optional<std::string>("X"));
  EXPECT_EQ(frames.duration, std::optional<double>(0.125));

  // An answer whose body looks like the end of its block and holds NUL and CR bytes, a header
  // value with a control character, and a transport error.
  RecordedAnswer answer;
  answer.url = "http://127.0.0.1:1/analytics/x;jsessionid=A";
  answer.status = 200;
  answer.finalURL = "http://127.0.0.1:1/moved";
  answer.headers = {{"Retry-After", "30\x01"}};
  answer.body = std::string("<VAST/>\nend\r\n\0answer x\n", 24);
  RecordedAnswer failed;
  failed.url = answer.url;
  failed.failure = RecordedAnswer::Failure{"a domain", -1004, {{"description", "refused\n"}}};
  const PlayScript back = parsed("stream live http://127.0.0.1:1/m.m3u8\n\n" + answer.text() +
                                 "# between answers\n" + failed.text());
  ASSERT_EQ(back.answers.size(), 2u);
  EXPECT_EQ(back.answers[0].finalURL, answer.finalURL);
  EXPECT_EQ(back.answers[0].headers, answer.headers);
  EXPECT_EQ(back.answers[0].body, answer.body);
  ASSERT_TRUE(back.answers[1].failure);
  EXPECT_EQ(back.answers[1].failure->domain, "a domain");
  EXPECT_EQ(back.answers[1].failure->code, -1004);
  EXPECT_EQ(back.answers[1].failure->info, failed.failure->info);
}

TEST_F(RecordReplayTest, APlayersOwnLoadsStayOutOfTheRecording) {
  // A real player maps every URL it opens through the loopback endpoint: while recording, its
  // playlists and segments must still go to the network directly, not into the file.
  RecordingSession recording({"live", simulator_.masterURL("live"), 1, {}});
  recording.captureAnswers();
  EXPECT_FALSE(platform::LoopbackEndpoint::mapPlayerURL(simulator_.masterURL("live")));
  EXPECT_EQ(answerBlocks(recording.finish()), 0u);
}

TEST_F(RecordReplayTest, TheCommandRecordsToAFileAndReplaysItWithoutAURL) {
  const fs::path folder = fs::temp_directory_path() / ("record-replay-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path script = folder / "run.script";
  const fs::path recording = folder / "run.recording";
  std::ofstream(script) << kLiveRun;

  const auto recorded =
      tooltest::runTool({"play", "--live", simulator_.masterURL("live-flaky"), "--script",
                         script.string(), "--record", recording.string(), "--seed", "9", "--json"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  simulator_.stop();
  const auto replayed = tooltest::runTool({"play", "--script", recording.string(), "--json"});
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  fs::remove_all(folder);

  const Json before = Json::parse(recorded.out);
  const Json after = Json::parse(replayed.out);
  EXPECT_EQ(comparable(after["timeline"].get<std::vector<Json>>()),
            comparable(before["timeline"].get<std::vector<Json>>()));
}

TEST_F(RecordReplayTest, ARealPlayersRunReplaysWithTheSameCallbacksAndBeacons) {
  // A live stream of one-second segments, played for real (its break of two 3 s adverts lies
  // between 3 and 9 s), recorded until the break has ended. No quartile of these adverts falls
  // on a tag: a marker due on a tag's own second fires on that tag or the next by a millisecond
  // either way, and the recording stamps a tag as the player's notification is heard, a moment
  // before the session reads its clock. On a loaded machine that moment can outgrow the margin,
  // and the replay would then rightly fire the marker one tag apart.
  simulator::Scenario scenario = simulator::Scenario::withStream("replay-stream", true, {1, 6, 3});
  scenario.analytics.push_back(simulator::ScenarioDocument{
      "vast-break.xml",
      simulator::TextTemplate::literal(
          simulator::simulatedVASTDocument({{"rs-1", 7001, 3}, {"rs-2", 7002, 3}})),
      simulator::kXMLContentType});
  simulator_.addScenario(std::move(scenario));
  RealPlayRequest request;
  request.kind = streamKindNamed("live");
  request.url = platform::URL::fromString(simulator_.masterURL("replay-stream"));
  request.seconds = 20;
  request.record = true;
  request.stopAfter = [](const Timeline::Entry& entry) {
    return entry.value("name", "") == "advertBreakDidEnd";
  };
  const RealPlayResult real = RealPlayRunner(std::move(request)).run();
  ASSERT_EQ(real.ending, RealPlayResult::Ending::stopCondition) << endingText(real.ending);
  const auto heard = [](const std::vector<Json>& timeline) {
    std::vector<Json> entries;
    for (Json entry : timeline) {
      if (entry["kind"] != "callback" && entry["kind"] != "beacon") continue;
      entries.push_back(std::move(entry));
    }
    return entries;
  };
  const std::vector<Json> before = heard(real.played.timeline);
  ASSERT_EQ(countOf(before, "beacon"), 12u);  // six for each advert

  simulator_.stop();
  const PlayResult replayed = replay(real.played.recording);
  ASSERT_TRUE(replayed.loaded) << replayed.load.dump();
  EXPECT_EQ(countOf(replayed.timeline, "error"), 0u);
  const std::vector<Json> after = heard(replayed.timeline);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(before[i].dump() + "\nreplayed: " + after[i].dump());
    // A replay takes the times at which the player's notifications were heard; the real run
    // stamps a beacon when its thread sends it, a moment later.
    EXPECT_NEAR(after[i]["t"].get<double>(), before[i]["t"].get<double>(), 0.05);
    Json same = after[i];
    same["t"] = before[i]["t"];
    EXPECT_TRUE(equalToTheMillisecond(same, before[i]));
  }
}

}  // namespace
}  // namespace kalvora::cli
