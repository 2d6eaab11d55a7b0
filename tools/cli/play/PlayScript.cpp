/*
 * Turns the text of a play script into a PlayScript, or into an error with a line number and a
 * complaint. PlayScript::parse cuts off one line at a time, splits it with wordsOf, offers it to
 * recordingLine (stream, seed and answer lines) and then handles set and at lines itself. An at
 * line looks its action up in actionTable, whose reader checks the arguments and stores them in
 * the PlayAction. A reader returns its complaint, empty on success, and parse adds the action word
 * and line number. Words are views into the script text, so actions, settings and the stream copy
 * what they keep into strings.
 */
#include "tools/cli/play/PlayScript.h"

#include "kalvora/KRReportTypes.h"
#include "kalvora/KRSessionProperties.h"
#include "model/KLReport.h"
#include "tools/cli/SessionSettings.h"
#include "tools/cli/StreamLoad.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace kalvora::cli {

namespace {

using Kind = PlayAction::Kind;

// Words of one line, up to a word that starts a comment.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    // Trailing blanks end here. Without this check the word below would be empty, and front() on
    // an empty view is undefined.
    if (at == line.size()) break;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    const std::string_view word = line.substr(at, end - at);
    if (word.front() == '#') break;
    words.push_back(word);
    at = end;
  }
  return words;
}

// Seconds as plain decimals ("12", "0.25"): no sign, exponent or spaces, so a typo is never
// taken for a time.
std::optional<double> secondsOf(std::string_view text) {
  std::size_t digits = 0;
  std::size_t points = 0;
  // from_chars would also read "-3", "1e5", "inf" and "nan", so the characters are checked before
  // it runs.
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  // Refuses an empty text, a lone "." and "1.2.3"; ".5" and "5." pass.
  if (digits == 0 || points > 1) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value > PlayScript::kLongestTime) {
    return std::nullopt;
  }
  return value;
}

// Reads the whole text as a signed 64-bit number. A leading minus is accepted, while a leading
// plus, trailing characters as in "3x" and values out of range give nothing.
std::optional<std::int64_t> wholeNumberOf(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// True for two digit runs around one colon, as in "3:12". The split is at the first colon, so
// "1:2:3" fails because "2:3" is not all digits, and "3:" fails on its empty half. At 18 digits or
// fewer, each half fits a signed 64-bit integer.
bool isSequence(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto digitsOnly = [](std::string_view part) {
    if (part.empty() || part.size() > 18) return false;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  return digitsOnly(text.substr(0, colon)) && digitsOnly(text.substr(colon + 1));
}

// A name that looks up as KREGeneralTrackingEvent is refused, apart from
// kReportTypeTrackingString, which is accepted by its text before the lookup.
bool isReportTypeText(std::string_view name) {
  return name == kReportTypeTrackingString ||
         KLReport::stringToReportType(name) != KREGeneralTrackingEvent;
}

// Reads the arguments of one action into it; gives the complaint, or empty when they fit.
using ArgumentReader =
    std::function<std::string(const std::vector<std::string_view>& args, PlayAction& action)>;

std::string noArguments(const std::vector<std::string_view>& args, PlayAction&) {
  return args.empty() ? "" : "takes no arguments";
}

// Builds the reader that start and resume share. With no argument the position stays absent, which
// differs from an explicit 0: "start" leaves it empty and "start 0" sets it to 0.
ArgumentReader optionalPosition() {
  return [](const std::vector<std::string_view>& args, PlayAction& action) -> std::string {
    if (args.size() > 1) return "takes at most one position";
    if (args.empty()) return "";
    action.position = secondsOf(args[0]);
    return action.position ? ""
                           : "needs a position in seconds, got \"" + std::string(args[0]) + "\"";
  };
}

std::string onePosition(const std::vector<std::string_view>& args, PlayAction& action) {
  if (args.size() != 1) return "needs one position in seconds";
  action.position = secondsOf(args[0]);
  return action.position ? "" : "needs a position in seconds, got \"" + std::string(args[0]) + "\"";
}

std::string onOrOff(const std::vector<std::string_view>& args, PlayAction& action) {
  if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) return "takes on or off";
  action.flag = args[0] == "on";
  return "";
}

// A plain "end" leaves the flag at its default of false; "end completed" sets it.
std::string endArguments(const std::vector<std::string_view>& args, PlayAction& action) {
  if (args.empty()) return "";
  if (args.size() == 1 && args[0] == "completed") {
    action.flag = true;
    return "";
  }
  return "takes nothing or \"completed\"";
}

std::string iconNumber(const std::vector<std::string_view>& args, PlayAction& action) {
  const auto number = args.size() == 1 ? wholeNumberOf(args[0]) : std::nullopt;
  if (!number) return "needs one icon number";
  action.number = *number;
  return "";
}

std::string oneIdentifier(const std::vector<std::string_view>& args, PlayAction& action) {
  if (args.size() != 1) return "needs one creative identifier";
  action.name = std::string(args[0]);
  return "";
}

std::string eventName(const std::vector<std::string_view>& args, PlayAction& action) {
  if (args.size() != 1) return "needs one event name";
  if (!isReportTypeText(args[0])) {
    return "\"" + std::string(args[0]) + "\" is not a report type (mute, pause, skip, ...)";
  }
  action.name = std::string(args[0]);
  return "";
}

// Fills action.frames from FRAME=VALUE words in any order, each frame at most once. The single
// word "none" changes the action's kind to Id3None instead, so the caller must have set the kind
// before this runs. The first complaint ends the reading.
std::string id3Frames(const std::vector<std::string_view>& args, PlayAction& action) {
  if (args.size() == 1 && args[0] == "none") {
    action.kind = Kind::Id3None;
    return "";
  }
  if (args.empty()) return "needs frames (KMID=... KSEQ=n:m KTYP=S|M|E [KDUR=...]) or none";
  PlayId3Frames& frames = action.frames;
  for (const std::string_view arg : args) {
    // Splits at the first "=", so a value may hold more of them: "KMID=a=b" gives the media
    // identifier "a=b".
    const std::size_t equals = arg.find('=');
    const std::string_view frame = arg.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : arg.substr(equals + 1);
    if (equals == std::string_view::npos) return "\"" + std::string(arg) + "\" is not FRAME=VALUE";
    // Must be asked before the field is assigned, since a filled field is the sign that the frame
    // came earlier on the line. The later checks run only while the complaint is empty, so a
    // repeated frame is reported as such even when its second value is also bad.
    const auto once = [&](const auto& field) -> std::string {
      return field ? "gives " + std::string(frame) + " twice" : "";
    };
    std::string complaint;
    if (frame == "KMID") {
      complaint = once(frames.mediaId);
      // Recordings escape what a word cannot hold (blanks, control characters) as \xHH.
      const auto mediaId = unescapeRecordedText(value);
      if (complaint.empty() && value.empty()) complaint = "KMID needs a media identifier";
      if (complaint.empty() && !mediaId) complaint = "KMID holds a bad \\ escape";
      // The raw value stands in only when the escape is bad, and then the complaint set above
      // makes the whole action fail.
      frames.mediaId = mediaId.value_or(std::string(value));
    } else if (frame == "KSEQ") {
      complaint = once(frames.sequence);
      if (complaint.empty() && !isSequence(value))
        complaint = "KSEQ takes n:m, got \"" + std::string(value) + "\"";
      frames.sequence = std::string(value);
    } else if (frame == "KTYP") {
      complaint = once(frames.type);
      // An escaped type is a recorded one, taken as it came however odd; a plain one must be
      // S, M or E, so that a typo is caught.
      const bool escaped = value.find('\\') != std::string_view::npos;
      const auto type = unescapeRecordedText(value);
      // The conditional covers the whole comparison chain: an escaped value fails only if it
      // cannot be unescaped, a plain one unless it is S, M or E. So "KTYP=X" is refused, but
      // "KTYP=\x58", the same letter escaped, is taken as X.
      if (complaint.empty() && (escaped ? !type : value != "S" && value != "M" && value != "E")) {
        complaint = "KTYP takes S, M or E, got \"" + std::string(value) + "\"";
      }
      frames.type = type.value_or(std::string(value));
    } else if (frame == "KDUR") {
      complaint = once(frames.duration);
      frames.duration = secondsOf(value);
      if (complaint.empty() && !frames.duration)
        complaint = "KDUR takes seconds, got \"" + std::string(value) + "\"";
    } else {
      complaint = "unknown frame " + std::string(frame) + " (KMID, KSEQ, KTYP, KDUR)";
    }
    if (!complaint.empty()) return complaint;
  }
  return "";
}

// Stores the question in name and reuses the readers of the seek and fullscreen actions for its
// argument: "policy seek 30" gives name "seek" and position 30, "policy fullscreen on" gives name
// "fullscreen" and a true flag. Their own complaints are replaced by the usage text, which lists
// every form.
std::string policyQuestion(const std::vector<std::string_view>& args, PlayAction& action) {
  const std::string usage = "takes skip, seek P, fullscreen on|off or click";
  if (args.empty()) return usage;
  action.name = std::string(args[0]);
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (args[0] == "skip" || args[0] == "click") return rest.empty() ? "" : usage;
  if (args[0] == "seek") return onePosition(rest, action).empty() ? "" : usage;
  if (args[0] == "fullscreen") return onOrOff(rest, action).empty() ? "" : usage;
  return usage;
}

// A "policy" or "policy.NAME" setting into the script's policy; false with the complaint when it
// does not read.
bool applyPolicySetting(std::string_view setting, PlayPolicy& policy, std::string& complaint) {
  // A setting without "=" gets an empty value, which none of the settings below accepts, so it
  // ends in a complaint. A setting given twice keeps the later value.
  const std::size_t equals = setting.find('=');
  const std::string_view name = setting.substr(0, equals);
  const std::string_view value =
      equals == std::string_view::npos ? std::string_view() : setting.substr(equals + 1);
  if (name == "policy") {
    if (value != "standard" && value != "none") {
      complaint = "policy takes standard or none";
      return false;
    }
    policy.standard = value == "standard";
    return true;
  }
  // Handled apart from the flags below because it takes seconds, not on or off.
  if (name == "policy.start") {
    policy.startPosition = secondsOf(value);
    if (!policy.startPosition) complaint = "policy.start takes a position in seconds";
    return policy.startPosition.has_value();
  }
  bool* flag = name == "policy.seek"      ? &policy.seekRule
               : name == "policy.skip"    ? &policy.skipRule
               : name == "policy.click"   ? &policy.clickRule
               : name == "policy.replays" ? &policy.replays
                                          : nullptr;
  if (!flag) {
    complaint = "unknown policy setting " + std::string(name) +
                " (policy, policy.seek, policy.skip, policy.click, policy.replays, policy.start)";
    return false;
  }
  if (value != "on" && value != "off") {
    complaint = std::string(name) + " takes on or off";
    return false;
  }
  *flag = value == "on";
  return true;
}

// Claims every name that begins with "policy.", known or not, so a misspelt one gets the complaint
// that lists the policy settings and is never tried as a session property.
bool isPolicySetting(std::string_view setting) {
  const std::string_view name = setting.substr(0, setting.find('='));
  return name == "policy" || name.substr(0, 7) == "policy.";
}

struct ActionSyntax {
  Kind kind;
  ArgumentReader read;
};

// Built on the first call and never destroyed, so references to it stay valid until the process
// ends. The keys are views of string literals, which live as long. A new action needs a Kind, a
// row here and a reader that fits its arguments.
const std::map<std::string_view, ActionSyntax>& actionTable() {
  static const auto* table = new std::map<std::string_view, ActionSyntax>{
      {"start", {Kind::Start, optionalPosition()}},
      {"pause", {Kind::Pause, noArguments}},
      {"resume", {Kind::Resume, optionalPosition()}},
      {"stall", {Kind::Stall, noArguments}},
      {"continue", {Kind::Continue, noArguments}},
      {"mute", {Kind::Mute, noArguments}},
      {"unmute", {Kind::Unmute, noArguments}},
      {"end", {Kind::End, endArguments}},
      {"error", {Kind::Error, noArguments}},
      {"id3", {Kind::Id3, id3Frames}},
      {"seek", {Kind::Seek, onePosition}},
      {"click", {Kind::Click, noArguments}},
      {"fullscreen", {Kind::Fullscreen, onOrOff}},
      {"event", {Kind::Event, eventName}},
      {"icon-click", {Kind::IconClick, iconNumber}},
      {"icon-view", {Kind::IconView, iconNumber}},
      {"nl-click", {Kind::NonlinearClick, oneIdentifier}},
      {"suppress", {Kind::Suppress, onOrOff}},
      {"policy", {Kind::Policy, policyQuestion}},
      {"shutdown", {Kind::Shutdown, noArguments}},
      {"stop", {Kind::Stop, noArguments}},
  };
  return *table;
}

// Joins the words from index `from` on with single spaces: for "at 5  seek   30" and 2 it gives
// "seek 30".
std::string joined(const std::vector<std::string_view>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += words[i];
  }
  return text;
}

// The lines only a recording has: "stream KIND URL" and "seed N" before the at lines, and the
// answer blocks after them. Absent for any other line; otherwise the complaint, empty when the
// line (or block, which `rest` and `lineNumber` then move past) was understood.
std::optional<std::string> recordingLine(const std::vector<std::string_view>& words,
                                         std::string_view line, std::string_view& rest,
                                         int& lineNumber, PlayScript& script) {
  if (words[0] == "answer") {
    if (!script.stream) return "answers belong to a recording, which names its stream first";
    std::string complaint;
    auto answer = RecordedAnswer::parse(line, rest, lineNumber, complaint);
    if (!answer) return complaint;
    script.answers.push_back(std::move(*answer));
    return "";
  }
  if (words[0] != "stream" && words[0] != "seed") return std::nullopt;
  // Answers count here as well as actions, because a recording may hold answers without any at
  // line.
  if (!script.actions.empty() || !script.answers.empty()) {
    return std::string(words[0]) + " comes before the first at line";
  }
  if (words[0] == "seed") {
    std::uint64_t seed = 0;
    // A wrong number of words becomes an empty value, which the test below refuses. The target is
    // unsigned, so from_chars also refuses "-1".
    const std::string_view value = words.size() == 2 ? words[1] : std::string_view();
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seed);
    if (script.seed || value.empty() || error != std::errc() ||
        end != value.data() + value.size()) {
      return "seed takes one whole number, once";
    }
    script.seed = seed;
    return "";
  }
  // Each step depends on the one before: words[2] is read only when there are three words, and the
  // URL is parsed only when the escapes were good. The test below likewise checks the word count
  // before it touches words[1].
  const auto url = words.size() == 3 ? unescapeRecordedText(words[2]) : std::nullopt;
  const auto parsed = url ? platform::URL::fromString(*url) : std::nullopt;
  if (script.stream || words.size() != 3 || !streamKindNamed(words[1]) || !parsed ||
      !parsed->isHTTP()) {
    return "stream takes a kind (live, live-pause, vod, start-over) and an http or https URL, once";
  }
  // Keeps the unescaped text of the URL; the parsed form served only as a check.
  script.stream = PlayScript::Stream{std::string(words[1]), *url};
  return "";
}

}  // namespace

std::string PlayScriptError::text() const {
  return "line " + std::to_string(line) + ": " + message;
}

std::optional<PlayScript> PlayScript::parse(std::string_view text, PlayScriptError& error) {
  PlayScript script;
  // Session settings are applied to this throwaway object only to find out whether they read. The
  // script keeps their text.
  KRSessionProperties scratch;
  int lineNumber = 0;
  double lastTime = 0;
  std::string lastTimeText = "0";
  // The first policy.NAME line, for the complaint when policy=standard is missing.
  int policyLine = 0;
  // Captures lineNumber by reference, so it reports the line the loop has reached, or one set just
  // before the call. It returns nullopt so that callers can write "return fail(...)".
  const auto fail = [&](std::string message) {
    error.line = lineNumber;
    error.message = std::move(message);
    return std::nullopt;
  };

  while (!text.empty()) {
    ++lineNumber;
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // A last line without a newline is still read, and a newline at the very end adds no further
    // line.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.find('\0') != std::string_view::npos) return fail("holds a NUL character");

    const std::vector<std::string_view> words = wordsOf(line);
    if (words.empty()) continue;

    // Comes before the check on answers below, since one answer block may follow another. An
    // understood answer has already moved text and lineNumber past its block, so the loop goes on
    // with the line after it.
    if (const auto recorded = recordingLine(words, line, text, lineNumber, script)) {
      if (!recorded->empty()) return fail(*recorded);
      continue;
    }
    if (!script.answers.empty()) return fail("the answers come after every other line");
    if (words[0] == "set") {
      if (!script.actions.empty()) return fail("set lines come before the first at line");
      if (words.size() != 2) return fail("set takes one NAME=VALUE");
      std::string complaint;
      // Policy settings branch off here and go into script.policy, so they never reach
      // script.settings.
      if (isPolicySetting(words[1])) {
        if (!applyPolicySetting(words[1], script.policy, complaint)) return fail(complaint);
        // The first such line wins. "policy=standard" itself does not match, because its seventh
        // character is "=" and not a dot.
        if (!policyLine && words[1].substr(0, 7) == "policy.") policyLine = lineNumber;
        continue;
      }
      if (!applySessionSetting(words[1], scratch, complaint)) return fail(complaint);
      script.settings.emplace_back(words[1]);
      continue;
    }
    if (words[0] != "at") return fail("expected \"at T ACTION\" or \"set NAME=VALUE\"");
    if (words.size() < 3) return fail("expected \"at T ACTION\"");

    const auto time = secondsOf(words[1]);
    if (!time) return fail("\"" + std::string(words[1]) + "\" is not a time in seconds");
    // Equal times pass: at 5, at 5 and at 6 is in order, while 4.9 after 5 is refused. The first
    // line is compared with 0, which no time can be below because secondsOf takes no sign.
    if (*time < lastTime) {
      return fail("time " + std::string(words[1]) + " is earlier than the time before it (" +
                  lastTimeText + ")");
    }

    const auto& table = actionTable();
    const auto syntax = table.find(words[2]);
    if (syntax == table.end()) return fail("unknown action \"" + std::string(words[2]) + "\"");

    PlayAction action;
    action.line = lineNumber;
    action.time = *time;
    // Set before the reader runs, because id3Frames overwrites it for "id3 none".
    action.kind = syntax->second.kind;
    action.text = joined(words, 2);
    const std::vector<std::string_view> args(words.begin() + 3, words.end());
    // Readers word their complaints to follow the action's name, as in "seek needs one position in
    // seconds".
    if (const std::string complaint = syntax->second.read(args, action); !complaint.empty()) {
      return fail(std::string(words[2]) + " " + complaint);
    }
    lastTime = *time;
    lastTimeText = std::string(words[1]);
    script.actions.push_back(std::move(action));
  }
  if (policyLine && !script.policy.standard) {
    lineNumber = policyLine;
    return fail("policy settings need set policy=standard");
  }
  return script;
}

}  // namespace kalvora::cli
