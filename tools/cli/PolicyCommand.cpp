// kalvora policy: asks the ready-made policy handler about seeks, skips and click-throughs over
// a timeline, so that a policy can be checked without a player. The timeline comes from a VMAP
// document (a file, or a URL loaded as an on-demand stream) or from --break options.

#include "tools/cli/Commands.h"
#include "tools/cli/InputFile.h"
#include "tools/cli/StreamLoad.h"

#include "base/KLParsingUtils.h"
#include "documents/KLVMAPParser.h"
#include "kalvora/KRStandardPolicyHandler.h"
#include "kalvora/KRStream.h"
#include "loading/KLNonLinearSessionLoadOperation.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "reporting/KLReportsManager.h"
#include "session/KLNonLinearSession.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::cli {

namespace {

using Json = nlohmann::ordered_json;
using Timeline = KPPolicyHandling::Timeline;

// Positions beyond this are typing errors, not streams.
constexpr double kLongestSeconds = 1e8;

// This text states rules that breakOf(), readQuestions() and ask() carry out, so a change to the
// break syntax or to the questions has to be made here too.
constexpr const char* kHelp =
    "The timeline: --vmap FILE (- for standard input) or URL (loaded as an on-demand stream),\n"
    "or --break START:ADVERTS, repeatable, where ADVERTS are the durations of the break's\n"
    "adverts in order, separated by commas, each with an optional /SKIPOFFSET in seconds:\n"
    "  --break 0:15/5,15 --break 600:30\n"
    "is a pre-roll of two adverts, the first skippable after 5 s, and a 30 s mid-roll.\n"
    "Questions, asked in order of one handler, so that a seek's pending target carries over:\n"
    "  seek FROM TO   where a seek from the playhead FROM to TO lands; pending is the target\n"
    "                 the handler keeps until the break it landed at has played\n"
    "  resume AT      the pending target let go at the playhead AT (at its break's end)\n"
    "  skip AT        seconds until the advert at AT may be skipped: 0 now, -1 never (no\n"
    "                 advert there, or one without a skip offset)\n"
    "  click AT       whether a click-through is allowed at AT (only in adverts)\n"
    "  played START   from now on the break starting at START counts as played, as after the\n"
    "                 session played it\n"
    "Positions are seconds. --start is a bookmark: the breaks that end by then count as played.\n"
    "Output: the timeline (start, end, adverts with their skip offsets, played) and the\n"
    "answers. Exit status: 0 answered, 1 the VMAP URL did not load, 2 bad arguments or a\n"
    "refused document.";

// Strict reader for every position and duration typed on the command line, apart from --start. It
// yields a value only when the whole text is a finite number from 0 to kLongestSeconds.
std::optional<double> secondsOf(std::string_view text) {
  double value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars() stops quietly at the first character it cannot use, so the end is compared as
  // well: "12s" reads as 12 but is refused. It also accepts "nan" and "inf"; NaN would slip
  // through both range comparisons, hence isfinite().
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value < 0 || value > kLongestSeconds) {
    return std::nullopt;
  }
  return value;
}

// Builds a linear advert from seconds: start 15 and duration 15 give the end 30. The linear
// creative is attached even without a skip offset, and its offset is then left untouched.
std::shared_ptr<KLAdvert> advertOf(std::string id, double start, double duration,
                                   std::optional<double> skipOffset) {
  auto advert = std::make_shared<KLAdvert>();
  advert->setIdentifier(std::move(id));
  advert->setStart(start);
  advert->setEnd(start + duration);
  auto linear = std::make_shared<KLLinearCreative>();
  if (skipOffset) linear->setSkipOffset(KLParsingUtils::millisToTimeString(*skipOffset));
  advert->setLinearCreative(linear);
  return advert;
}

// One --break START:D1[/S1],D2... as a break of adverts back to back; absent, with the
// complaint, when it does not read.
std::shared_ptr<KLAdBreak> breakOf(const std::string& text, std::size_t index,
                                   std::string& complaint) {
  // Filled in before any parsing so that each early return below already carries its complaint; it
  // is cleared only when the whole break has been read.
  complaint = "--break takes START:DURATION[/SKIPOFFSET][,...] in seconds, got \"" + text + "\"";
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return nullptr;
  const auto start = secondsOf(std::string_view(text).substr(0, colon));
  if (!start) return nullptr;
  auto adBreak = std::make_shared<KLAdBreak>();
  // Identifiers count from 1: the first --break is "break1" and its adverts are "break1-ad1",
  // "break1-ad2" and so on.
  adBreak->setIdentifier("break" + std::to_string(index + 1));
  adBreak->setStart(*start);
  // Running end of the adverts read so far. For "0:15/5,15" the first advert spans 0 to 15 with
  // the offset 5, the second spans 15 to 30, and the break ends at 30.
  double at = *start;
  std::string_view rest = std::string_view(text).substr(colon + 1);
  for (std::size_t n = 1;; ++n) {
    const std::size_t comma = rest.find(',');
    // Without a comma, find() gives npos and substr() takes all that is left, so the last item
    // needs no case of its own. The slash below works the same way.
    const std::string_view item = rest.substr(0, comma);
    const std::size_t slash = item.find('/');
    const auto duration = secondsOf(item.substr(0, slash));
    std::optional<double> skip;
    // A slash promises an offset, so "15/" is refused and not read as an advert without one.
    if (slash != std::string_view::npos) {
      skip = secondsOf(item.substr(slash + 1));
      if (!skip) return nullptr;
    }
    // Zero-length adverts are refused, as is a break whose running end would pass the limit. A
    // trailing comma, as in "10:15,", leaves an empty item that has no duration and so ends here
    // too.
    if (!duration || *duration <= 0 || at + *duration > kLongestSeconds) return nullptr;
    adBreak->addAdvert(
        advertOf(adBreak->identifier() + "-ad" + std::to_string(n), at, *duration, skip));
    at += *duration;
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  adBreak->setEnd(at);
  complaint.clear();
  return adBreak;
}

// Answers the questions in three stages: the words are parsed, the timeline is made, and one
// configured handler is asked each question in turn. The handler and the breaks carry state from
// one question to the next, so the order of the words matters.
class PolicyCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    // Takes any number of words as one flat list; readQuestions() cuts it into questions.
    app.add_option("QUESTION", words_, "Questions, see below: seek FROM TO, skip AT, click AT, ...")
        ->required()
        ->expected(1, -1);
    app.add_option("--vmap", vmap_, "The timeline from a VMAP document: a file, - or a URL")
        ->option_text("FILE|URL");
    // Each --break takes exactly one word, so in "--break 0:30 seek 5 40" the words from "seek" on
    // stay questions and are not swallowed as further breaks.
    app.add_option("--break", breaks_, "A break of the timeline (repeatable), see below")
        ->option_text("START:ADVERTS")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--start", start_, "Where playback starts (a bookmark), seconds")
        ->option_text("SECONDS");
    app.add_flag("--replays", replays_, "Seeks land at breaks that have played, to replay them");
    app.add_flag("--no-seek-rule", noSeekRule_, "Seeks land where they are asked to");
    app.add_flag("--no-skip-rule", noSkipRule_, "Adverts may be skipped at once");
    app.add_flag("--no-click-rule", noClickRule_, "Click-throughs are allowed everywhere");
    app.footer(kHelp);
  }

  int run(Output& output) override {
    // The two tests are equal both when neither source is given and when both are, so one
    // comparison refuses either case.
    if (vmap_.empty() == breaks_.empty()) {
      output.error("give the timeline with --vmap or with --break, not both");
      return 2;
    }
    // Written as a negated range so that NaN, for which each comparison is false, is refused as
    // well.
    if (start_ && !(*start_ >= 0 && *start_ <= kLongestSeconds)) {
      output.error("--start takes a position in seconds");
      return 2;
    }
    // The questions are read before the timeline, so a mistyped one ends the run before a document
    // is loaded or standard input is read.
    std::vector<Question> questions;
    if (std::string complaint; !readQuestions(questions, complaint)) {
      output.error(complaint);
      return 2;
    }
    if (const int status = makeTimeline(output); status != 0) return status;

    // The handler is configured after the timeline exists and before the first question. The
    // --no-... flags are inverted, since the setters enable a rule.
    handler_.setPlaybackMode(kPlaybackModeVoD);
    handler_.setStartPosition(start_);
    handler_.setAllowsReplays(replays_);
    handler_.setEnforcesAdBreaksOnSeek(!noSeekRule_);
    handler_.setEnforcesSkipOffset(!noSkipRule_);
    handler_.setRestrictsClickThrough(!noClickRule_);
    // Needs both the start position set above and the finished timeline. It must come before the
    // questions, as it decides which breaks count as played from the outset.
    handler_.applyStartPosition(timeline_);

    Json answers = Json::array();
    // Strictly in the order typed: a seek may leave a pending target that a later "resume" takes.
    for (const Question& question : questions) answers.push_back(ask(question));
    Json result;
    result["duration"] = duration_;
    // Described after the questions have been asked, so the printed timeline shows the state they
    // leave, including the effect of "played".
    result["timeline"] = describeTimeline();
    result["answers"] = std::move(answers);
    output.print(result);
    return 0;
  }

 private:
  // One parsed question. Only "seek" uses the second position; for the other kinds it stays 0.
  struct Question {
    std::string kind;
    double at = 0;
    double to = 0;
  };

  // Walks the words one question at a time, each step covering the kind and its positions. For
  // "seek 10 700 skip 3", i goes from 0 to 3 and then to 5, the end. The first fault stops the
  // walk with a complaint.
  bool readQuestions(std::vector<Question>& questions, std::string& complaint) const {
    for (std::size_t i = 0; i < words_.size();) {
      const std::string& kind = words_[i];
      // Number of positions that follow the kind; 0 marks a word that is no known question.
      const std::size_t arity =
          kind == "seek"                                                              ? 2
          : kind == "skip" || kind == "click" || kind == "resume" || kind == "played" ? 1
                                                                                      : 0;
      if (arity == 0) {
        complaint = "unknown question \"" + kind + "\" (seek, resume, skip, click, played)";
        return false;
      }
      // Guards the reads below: "seek 10" has two words, and 0 + 2 >= 2 stops before words_[2] is
      // touched.
      if (i + arity >= words_.size()) {
        complaint = kind + (arity == 2 ? " needs two positions" : " needs a position");
        return false;
      }
      Question question{kind};
      const auto first = secondsOf(words_[i + 1]);
      // A kind with one position gets a present 0 here, so that the check below fails only on a
      // position that was typed and did not read.
      const auto second = arity == 2 ? secondsOf(words_[i + 2]) : std::optional<double>(0);
      if (!first || !second) {
        complaint = kind + " takes positions in seconds, got \"" + words_[i + 1] +
                    (arity == 2 ? " " + words_[i + 2] : std::string()) + "\"";
        return false;
      }
      question.at = *first;
      question.to = *second;
      questions.push_back(question);
      i += arity + 1;
    }
    return true;
  }

  // Fills timeline_ from whichever source was given and returns an exit status, 0 for success.
  // With --break no stream length is known, so duration_ stays 0.
  int makeTimeline(Output& output) {
    std::vector<std::shared_ptr<KRAdBreak>> breaks;
    if (!breaks_.empty()) {
      for (std::size_t i = 0; i < breaks_.size(); ++i) {
        std::string complaint;
        auto adBreak = breakOf(breaks_[i], i, complaint);
        if (!adBreak) {
          output.error(complaint);
          return 2;
        }
        breaks.push_back(std::move(adBreak));
      }
      timeline_ = std::move(breaks);
      return 0;
    }
    // A check of a policy sends nothing: the error beacons that a document's faults would send
    // are held back and dropped.
    auto& reports = KLReportsManager::sharedReportsManager();
    reports.suppressReports(true);
    // The status is held in a variable so that reports are let through again whether the timeline
    // was made or refused; the manager is shared, so the setting would otherwise outlast this
    // call.
    const int status = vmapIsURL() ? loadTimeline(output) : parseTimeline(output);
    reports.suppressReports(false);
    return status;
  }

  // rfind() from position 0 can match only at the very start, which makes it a prefix test. Other
  // text, "-" included, is read as an input file.
  bool vmapIsURL() const {
    return vmap_.rfind("http://", 0) == 0 || vmap_.rfind("https://", 0) == 0;
  }

  int loadTimeline(Output& output) {
    // The prefix alone does not make a URL, so the text is still parsed; a failure counts as a bad
    // argument, 2, and not as a failed load, 1.
    const auto url = platform::URL::fromString(vmap_);
    if (!url || !url->isHTTP()) {
      output.error("--vmap: \"" + vmap_ + "\" is not an http or https URL");
      return 2;
    }
    // Used below without a null check, so the table of stream kinds has to keep an entry named
    // "vod".
    const StreamKind* vod = streamKindNamed("vod");
    // Kept in a member so that the stream and its manager live on while the questions are asked.
    load_ = loadStream(*vod, *url, KRSessionProperties());
    if (!load_.succeeded()) {
      // A failed load without an error object is one that got no answer in time.
      if (load_.error) {
        output.error(load_.error, "cannot load the VMAP document");
      } else {
        output.error("cannot load the VMAP document: no answer in time");
      }
      return 1;
    }
    if (load_.stream) duration_ = load_.stream->streamDuration();
    timeline_ = load_.manager->timeline();
    return 0;
  }

  int parseTimeline(Output& output) {
    std::string readError;
    const auto document = readInputFile(vmap_, readError);
    if (!document) {
      output.error(readError);
      return 2;
    }
    // The document is parsed into a bare session with default properties, so no stream is loaded.
    auto session = std::make_shared<KLNonLinearSession>();
    session->setProperties(std::make_shared<KRSessionProperties>());
    KLVMAPParser parser(session, kPlaybackModeVoD);
    if (!parser.parseVMAPData(*document)) {
      output.error(parser.parserError(), "the VMAP document was refused");
      return 2;
    }
    // The duration and the breaks are read from the session only after this step.
    KLNonLinearSessionLoadOperation::parseBreaks(session, kPlaybackModeVoD, std::nullopt);
    duration_ = session->duration();
    const auto breaks = session->adBreakArray();
    // Copied into the command's own list because the session is local to this method.
    timeline_ = std::vector<std::shared_ptr<KRAdBreak>>(breaks.begin(), breaks.end());
    return 0;
  }

  // Compares the start exactly, with no tolerance: "played 600" finds "--break 600:30" because
  // both go through secondsOf(). Of several breaks with the same start, the first is taken; an
  // absent timeline gives null.
  std::shared_ptr<KRAdBreak> breakStartingAt(double start) const {
    for (const auto& adBreak : timeline_.value_or(std::vector<std::shared_ptr<KRAdBreak>>{})) {
      if (adBreak && adBreak->adBreakStart() == start) return adBreak;
    }
    return nullptr;
  }

  // Puts one question to the shared handler and returns the answer as JSON. It is not const:
  // questions can change the handler's pending target or a break.
  Json ask(const Question& question) {
    Json answer;
    answer["question"] = question.kind;
    answer["at"] = question.at;
    if (question.kind == "seek") {
      answer["to"] = question.to;
      answer["allowed"] = handler_.canSeek(question.at, timeline_);
      answer["lands"] = handler_.willSeekTo(question.to, timeline_);
      // Read after willSeekTo(), so that it shows the target that this seek left behind.
      answer["pending"] = optionalNumber(handler_.pendingSeekTarget());
    } else if (question.kind == "resume") {
      answer["target"] = optionalNumber(handler_.takePendingSeekTarget(question.at));
    } else if (question.kind == "skip") {
      answer["seconds"] = handler_.canSkip(question.at, timeline_, duration_);
    } else if (question.kind == "click") {
      answer["allowed"] = handler_.canClickThrough(std::any(), question.at, timeline_);
    } else {
      // What remains is "played", since readQuestions() lets only the five kinds through. A new
      // kind needs a branch of its own in this chain, or it would land here.
      const auto adBreak = breakStartingAt(question.at);
      // Changes the break itself, which timeline_ shares, so later questions see it. When no break
      // starts there, "found" is false and the run goes on.
      if (adBreak) adBreak->setAdBreakActive(false);
      answer["found"] = adBreak != nullptr;
    }
    return answer;
  }

  // An absent number becomes JSON null, which keeps the key in the answer.
  static Json optionalNumber(std::optional<double> value) { return value ? Json(*value) : Json(); }

  Json describeTimeline() const {
    Json list = Json::array();
    for (const auto& adBreak : timeline_.value_or(std::vector<std::shared_ptr<KRAdBreak>>{})) {
      if (!adBreak) continue;
      Json entry;
      entry["start"] = adBreak->adBreakStart();
      entry["end"] = adBreak->adBreakEnd();
      // Asked of the handler and not read from the break, so the output shows what the handler
      // goes by.
      entry["played"] = handler_.hasPlayed(*adBreak);
      Json adverts = Json::array();
      for (const auto& advert : adBreak->adverts()) {
        if (!advert) continue;
        Json each;
        each["start"] = advert->advertStart();
        each["end"] = advert->advertEnd();
        const auto linear = advert->linearCreativeElement();
        // A negative offset means none and is printed as null. An offset of 0 is kept as 0, so the
        // two stay apart.
        const double offset = linear ? linear->linearSkipOffset() : -1;
        each["skipOffset"] = offset >= 0 ? Json(offset) : Json();
        adverts.push_back(std::move(each));
      }
      entry["adverts"] = std::move(adverts);
      list.push_back(std::move(entry));
    }
    return list;
  }

  std::vector<std::string> words_;
  std::string vmap_;
  std::vector<std::string> breaks_;
  std::optional<double> start_;
  bool replays_ = false;
  bool noSeekRule_ = false;
  bool noSkipRule_ = false;
  bool noClickRule_ = false;

  // One handler for the whole run; its state links the questions.
  KRStandardPolicyHandler handler_;
  // May be absent, hence value_or() wherever it is walked. It holds shared pointers, so a change
  // made through one is seen by all who use the break.
  Timeline timeline_;
  // Seconds; stays 0 when the timeline comes from --break or the load gives no stream.
  double duration_ = 0;
  LoadOutcome load_;
};

const CommandRegistration kPolicy{"policy",
                                  "Ask the ready-made policy handler about seeks, skips and "
                                  "click-throughs over a timeline",
                                  [] { return std::make_unique<PolicyCommand>(); }};

}  // namespace

}  // namespace kalvora::cli
