// PlayScript: a play script of the kalvora tool, parsed and checked line by line.
//
// A script is text: blank lines and "#" comments are skipped (a word that starts with "#" ends
// the line); "set NAME=VALUE" lines (session properties, as --set takes them) come first; then
// "at T ACTION [ARGS]" lines with T in seconds, never decreasing. "set policy=standard" and the
// "set policy.NAME=VALUE" lines beside it install the ready-made policy handler instead of
// setting a session property. Everything is checked before anything runs, so a bad script is
// reported with its line number and loads nothing.
//
// A plain value: parse on any thread, then read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cli/play/RecordedAnswer.h"

namespace kalvora::cli {

// The frames of an "id3" action; a frame left out stays absent and leaves its field empty.
struct PlayId3Frames {
  std::optional<std::string> mediaId;   // KMID
  std::optional<std::string> sequence;  // KSEQ, "n:m"
  std::optional<std::string> type;      // KTYP: "S", "M" or "E"
  std::optional<double> duration;       // KDUR, seconds
};

struct PlayAction {
  enum class Kind {
    Start,
    Pause,
    Resume,
    Stall,
    Continue,
    Mute,
    Unmute,
    End,
    Error,
    Id3,
    Id3None,
    Seek,
    Click,
    Fullscreen,
    Event,
    IconClick,
    IconView,
    NonlinearClick,
    Suppress,
    Policy,
    Shutdown,
    Stop,
  };

  int line = 0;     // 1-based line of the script
  double time = 0;  // T, seconds
  Kind kind = Kind::Stop;
  std::string text;  // the action as written after "at T", words separated by one space
  std::optional<double> position;  // start P, seek P, policy seek P
  bool flag = false;               // end completed, (policy) fullscreen on, suppress on
  std::string name;                // event NAME, nl-click ID, policy QUESTION
  std::int64_t number = 0;         // icon-click N, icon-view N
  PlayId3Frames frames;            // id3
};

// The ready-made policy handler a script asks for: "set policy=standard", then any of
// policy.seek, policy.skip, policy.click (the rules, on or off), policy.replays (on or off) and
// policy.start (a bookmark, seconds).
struct PlayPolicy {
  bool standard = false;
  bool seekRule = true;
  bool skipRule = true;
  bool clickRule = true;
  bool replays = false;
  std::optional<double> startPosition;
};

struct PlayScriptError {
  int line = 0;
  std::string message;
  // "line N: message"
  std::string text() const;
};

struct PlayScript {
  // The largest T and P a script may give: virtual time must stay well inside the clock's range.
  static constexpr double kLongestTime = 1e8;

  std::vector<std::string> settings;  // "NAME=VALUE", in file order
  std::vector<PlayAction> actions;    // in file order, so in time order
  PlayPolicy policy;

  // A recorded run (RecordingSession.h) also names its stream ("stream KIND URL") and its seed
  // ("seed N") before the at lines, and carries the service's answers after them ("answer"
  // blocks, RecordedAnswer.h). A script with a stream line is replayed from its answers alone.
  struct Stream {
    std::string kind;  // a stream kind's name: live, live-pause, vod, start-over
    std::string url;
  };
  std::optional<Stream> stream;
  std::optional<std::uint64_t> seed;
  std::vector<RecordedAnswer> answers;

  // Absent with `error` filled when a line is not understood.
  static std::optional<PlayScript> parse(std::string_view text, PlayScriptError& error);
};

}  // namespace kalvora::cli
