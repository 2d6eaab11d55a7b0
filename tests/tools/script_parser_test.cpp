// The play script parser: what each line means, and bad lines named by their line number.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tools/cli/play/PlayScript.h"

namespace kalvora::cli {
namespace {

using Kind = PlayAction::Kind;

// Pins down the play script grammar by running PlayScript::parse over small scripts and checking
// the script or the error that comes back. The accepting tests turn one line into one action
// through a shared helper, or parse a longer script to check settings and line numbers. The
// refusing test reads the PlayScriptError that parse fills in through its second argument. Most
// expectations sit in tables, so a new action or message is covered by adding a row; a failing row
// is named by its trace and the rows after it still run.
PlayAction onlyAction(const std::string& line) {
  PlayScriptError error;
  const auto script = PlayScript::parse(line, error);
  EXPECT_TRUE(script) << line << ": " << error.text();
  // The script is tested before its size because a refused line has no actions to count. The
  // default PlayAction returned below lets the caller's own checks go on, so they may fail too;
  // the failure recorded here is the one to read first.
  if (!script || script->actions.size() != 1) {
    ADD_FAILURE() << line << " gave no single action";
    return {};
  }
  return script->actions.front();
}

TEST(PlayScriptTest, ReadsEveryActionWithItsArguments) {
  struct Case {
    const char* line;
    Kind kind;
    double time;
    // Absent and zero are different results: "start" gives no position, "start 120.25" gives
    // 120.25.
    std::optional<double> position;
    // True for "on" and for the "completed" of an end; false for "off" and for actions without
    // such a word.
    bool flag;
    // Stays empty, as number stays 0, for actions that take no such argument, so a value stored in
    // the wrong field fails the row.
    const char* name;
    std::int64_t number;
  };
  const Case cases[] = {
      {"at 0 start", Kind::Start, 0, std::nullopt, false, "", 0},
      {"at 1.5 start 120.25", Kind::Start, 1.5, 120.25, false, "", 0},
      {"at 2 pause", Kind::Pause, 2, std::nullopt, false, "", 0},
      {"at 3 resume", Kind::Resume, 3, std::nullopt, false, "", 0},
      {"at 4 stall", Kind::Stall, 4, std::nullopt, false, "", 0},
      {"at 5 continue", Kind::Continue, 5, std::nullopt, false, "", 0},
      {"at 6 mute", Kind::Mute, 6, std::nullopt, false, "", 0},
      {"at 7 unmute", Kind::Unmute, 7, std::nullopt, false, "", 0},
      {"at 8 end", Kind::End, 8, std::nullopt, false, "", 0},
      {"at 8 end completed", Kind::End, 8, std::nullopt, true, "", 0},
      {"at 9 error", Kind::Error, 9, std::nullopt, false, "", 0},
      {"at 10 id3 none", Kind::Id3None, 10, std::nullopt, false, "", 0},
      {"at 11 seek 300", Kind::Seek, 11, 300.0, false, "", 0},
      {"at 12 click", Kind::Click, 12, std::nullopt, false, "", 0},
      {"at 13 fullscreen on", Kind::Fullscreen, 13, std::nullopt, true, "", 0},
      {"at 13 fullscreen off", Kind::Fullscreen, 13, std::nullopt, false, "", 0},
      {"at 14 event skip", Kind::Event, 14, std::nullopt, false, "skip", 0},
      {"at 14 event closeLinear", Kind::Event, 14, std::nullopt, false, "closeLinear", 0},
      {"at 15 icon-click 3", Kind::IconClick, 15, std::nullopt, false, "", 3},
      {"at 16 icon-view 12", Kind::IconView, 16, std::nullopt, false, "", 12},
      {"at 17 nl-click overlay-1", Kind::NonlinearClick, 17, std::nullopt, false, "overlay-1", 0},
      {"at 18 suppress on", Kind::Suppress, 18, std::nullopt, true, "", 0},
      {"at 19 shutdown", Kind::Shutdown, 19, std::nullopt, false, "", 0},
      {"  at\t20   stop   # the end", Kind::Stop, 20, std::nullopt, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const PlayAction action = onlyAction(c.line);
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_DOUBLE_EQ(action.time, c.time);
    EXPECT_EQ(action.position, c.position);
    EXPECT_EQ(action.flag, c.flag);
    EXPECT_EQ(action.name, c.name);
    EXPECT_EQ(action.number, c.number);
    EXPECT_EQ(action.line, 1);
  }
  // The last row again, for its text: the action alone, without the time, the outer blanks or the
  // comment. Arguments would be kept, as the id3 test below shows.
  EXPECT_EQ(onlyAction("  at\t20   stop   # the end").text, "stop");
}

TEST(PlayScriptTest, Id3FramesLeftOutStayAbsent) {
  const PlayAction full = onlyAction("at 1 id3 KMID=3001 KSEQ=1:2 KTYP=S KDUR=7.5");
  EXPECT_EQ(full.kind, Kind::Id3);
  // Media identifiers are compared as text even when they are all digits; of these four frames
  // only KDUR becomes a number.
  EXPECT_EQ(full.frames.mediaId, "3001");
  EXPECT_EQ(full.frames.sequence, "1:2");
  EXPECT_EQ(full.frames.type, "S");
  EXPECT_EQ(full.frames.duration, 7.5);
  EXPECT_EQ(full.text, "id3 KMID=3001 KSEQ=1:2 KTYP=S KDUR=7.5");

  // Frames may come in another order, and the identifier need not be digits. The two left out must
  // be absent, since an empty text or a 0 would pass for a value the script gave.
  const PlayAction partial = onlyAction("at 1 id3 KTYP=E KMID=ad");
  EXPECT_EQ(partial.frames.mediaId, "ad");
  EXPECT_EQ(partial.frames.type, "E");
  EXPECT_FALSE(partial.frames.sequence);
  EXPECT_FALSE(partial.frames.duration);
}

TEST(PlayScriptTest, SettingsComeFirstAndSkippedLinesCount) {
  PlayScriptError error;
  const auto script = PlayScript::parse(
      "# a comment\n"
      "\n"
      "set targetDuration=6\r\n"
      "set analyticsUserAgent=qa\n"
      "at 0 start\n"
      "   \n"
      "at 0 mute\n"
      "at 4 stop",
      error);
  ASSERT_TRUE(script) << error.text();
  // Settings stay in script order as NAME=VALUE text, and the first has lost its carriage return.
  EXPECT_EQ(script->settings,
            (std::vector<std::string>{"targetDuration=6", "analyticsUserAgent=qa"}));
  // Must stop the test on a wrong size, as the indexing below would run past the end. Start and
  // mute share time 0: a time may repeat, it just may not go back.
  ASSERT_EQ(script->actions.size(), 3u);
  EXPECT_EQ(script->actions[0].line, 5);
  EXPECT_EQ(script->actions[1].line, 7);
  EXPECT_EQ(script->actions[2].line, 8);
}

TEST(PlayScriptTest, BadLinesAreNamedByLineNumber) {
  using namespace std::string_view_literals;
  struct Case {
    // A view rather than a C string because the last row contains a NUL: its sv literal keeps the
    // full length, where a const char* would end at "at 1 st".
    std::string_view script;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"at 0 start\nset timeout=3\n", 2, "set lines come before the first at line"},
      {"set noSuchField=1\n", 1, "noSuchField"},
      {"set targetDuration=0\n", 1, "targetDuration"},
      {"set timeout\n", 1, "NAME=VALUE"},
      {"start 0\n", 1, "expected \"at T ACTION\""},
      {"at 5\n", 1, "expected \"at T ACTION\""},
      {"\n\nat -1 start\n", 3, "\"-1\" is not a time"},
      {"at 1e3 start\n", 1, "\"1e3\" is not a time"},
      {"at nan start\n", 1, "\"nan\" is not a time"},
      {"at 1.2.3 start\n", 1, "not a time"},
      {"at 999999999999 start\n", 1, "not a time"},
      {"at 10 start\nat 9.5 pause\n", 2, "time 9.5 is earlier than the time before it (10)"},
      {"at 0 jump\n", 1, "unknown action \"jump\""},
      {"at 0 start soon\n", 1, "start needs a position in seconds, got \"soon\""},
      {"at 0 start 1 2\n", 1, "start takes at most one position"},
      {"at 0 pause now\n", 1, "pause takes no arguments"},
      {"at 0 end early\n", 1, "end takes nothing or \"completed\""},
      {"at 0 seek\n", 1, "seek needs one position"},
      {"at 0 fullscreen yes\n", 1, "fullscreen takes on or off"},
      {"at 0 suppress\n", 1, "suppress takes on or off"},
      {"at 0 event mutee\n", 1, "\"mutee\" is not a report type"},
      {"at 0 icon-click one\n", 1, "icon-click needs one icon number"},
      {"at 0 nl-click\n", 1, "nl-click needs one creative identifier"},
      {"at 0 id3\n", 1, "id3 needs frames"},
      {"at 0 id3 KMID\n", 1, "\"KMID\" is not FRAME=VALUE"},
      {"at 0 id3 KMID=\n", 1, "KMID needs a media identifier"},
      {"at 0 id3 KSEQ=1-2\n", 1, "KSEQ takes n:m, got \"1-2\""},
      {"at 0 id3 KTYP=X\n", 1, "KTYP takes S, M or E, got \"X\""},
      {"at 0 id3 KDUR=long\n", 1, "KDUR takes seconds"},
      {"at 0 id3 KPRG=x\n", 1, "unknown frame KPRG"},
      {"at 0 id3 KTYP=S KTYP=E\n", 1, "gives KTYP twice"},
      {"at 0 id3 none KTYP=S\n", 1, "\"none\" is not FRAME=VALUE"},
      {"at 0 start\nat 1 st\0op\n"sv, 2, "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    PlayScriptError error;
    EXPECT_FALSE(PlayScript::parse(c.script, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    EXPECT_EQ(error.text().rfind("line " + std::to_string(c.line) + ": ", 0), 0u);
  }
}

}  // namespace
}  // namespace kalvora::cli
