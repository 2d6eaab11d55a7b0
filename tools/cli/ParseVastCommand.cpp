// kalvora parse vast: parses a VAST document into an ad break the way a session of the chosen
// kind does, and shows the adverts, the break's resulting times and the error beacons.

#include "tools/cli/InputFile.h"
#include "tools/cli/ParseCommand.h"
#include "tools/cli/SessionSettings.h"
#include "tools/cli/StreamLoad.h"
#include "tools/cli/VastDescription.h"

#include "documents/KLVASTParser.h"
#include "kalvora/KRSessionProperties.h"
#include "model/KLAdBreak.h"
#include "platform/Regex.h"
#include "reporting/KLReportsManager.h"
#include "session/KLLivePauseSession.h"
#include "session/KLLiveSession.h"
#include "session/KLNonLinearSession.h"
#include "session/KLVLiveSession.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kalvora::cli {

namespace {

// configure() shows this as the footer of --help. It describes the keys that run() and
// VastDescription write, so a key renamed there has to be renamed here too.
constexpr const char* kFieldHelp =
    "Each advert shows:\n"
    "  identifier, mediaId    the Ad id before and after its \"_KL_\" marker (the media id is\n"
    "                         matched against the stream's timed metadata)\n"
    "  sequence               the Ad's sequence attribute\n"
    "  start, end             seconds on the stream timeline: adverts of a vod, start-over or\n"
    "                         live-pause break lie end to end from the break's start; live\n"
    "                         adverts start at 0 and end after their linear duration\n"
    "  active, filler         the advert plays (false for an interactive unit of no length);\n"
    "                         its AdTitle is \"filler\"\n"
    "  errorCode, errorUrl    a VAST error found in the advert (100 unusable resource, 400 bad\n"
    "                         click-through) and the Error URL it is reported to\n"
    "  adSystem, adTitle, description, advertiser, survey   the descriptive texts\n"
    "  pricing                value, currency and pricing model\n"
    "  impressionTime, impressions   when the impressions are due; each id with its URL\n"
    "  linear                 the linear creative: creativeId, adId, sequence, duration (s),\n"
    "                         skipOffset as written and in seconds, clickThrough,\n"
    "                         adParameters, mediaFiles (by bitrate) and the selectedMediaFile\n"
    "                         (highest bitrate), interactiveUnit (VPAID), icons with their\n"
    "                         click and view tracking, customClicks, tracking (reports not\n"
    "                         due at a time: clicks, mute, pause, ...), markers, extensions\n"
    "  markers                one per cue time (seconds on the same scale as start): the\n"
    "                         reports due then, each its type and URL, or \"stub\" for a\n"
    "                         quartile the document did not give (it only reaches\n"
    "                         the analytic observers)\n"
    "  nonLinear              the overlays: creativeId, nonLinearId, minSuggestedDuration,\n"
    "                         mimeType, apiFramework, source or html, clickThrough, display\n"
    "                         size and flags, tracking, markers, extensions\n"
    "  extensions             the raw text of the Ad's Extensions (shortened without --json)\n"
    "With --skip-unknown (or --set skipUnknownAdElements=true) an element the parser does not\n"
    "know is passed by with everything inside it instead of refusing the document:\n"
    "  skippedElements        each such element with the line and column of its start tag\n"
    "                         (the first 1000; with --json skippedElementCount counts all)\n"
    "--set takes the session properties of \"kalvora load\"; a parse reads\n"
    "skipUnknownAdElements and vastUrlIgnorePatterns (added to the --ignore patterns).\n"
    "Then the break's start, end and number of adverts (a live break ends after its adverts;\n"
    "the other kinds take the end from their timeline, so here it stays at the start), and\n"
    "errorBeacons: the error URLs the parse reports to, with [ERRORCODE] filled (held back\n"
    "in the reports manager, not sent). With --json every field is present (null or []\n"
    "when empty) and each report is {type, code, url, identifier}.\n"
    "Exit status: 0 parsed, 2 the document could not be parsed or bad arguments.";

// One result object written member by member, with the text Output::print would give the whole
// object: one JSON line, or "key: value" lines for people. A list member is written item by item.
class StreamedResult {
 public:
  // Keeps a reference, so the Output has to outlive this object. Members are written in the order
  // of the calls: member() for a single value, or beginList(), item() for each entry and endList()
  // for a list. end() comes last. Nothing is buffered here, so a member can't be changed or
  // withdrawn once written.
  explicit StreamedResult(Output& output) : output_(output) {}

  void member(const std::string& key, const nlohmann::ordered_json& value) {
    if (output_.json()) {
      openMember(key);
      output_.write(Output::jsonText(value));
    } else {
      // Wrapped in an object of one member so that humanText formats it as it would the same
      // member within a whole object.
      nlohmann::ordered_json single = nlohmann::ordered_json::object();
      single[key] = value;
      output_.write(output_.humanText(single, 0));
    }
  }

  // `nonEmpty` says whether items follow: for people an empty list is one line of its own.
  void beginList(const std::string& key, bool nonEmpty) {
    // Reset for each list; otherwise the first item of a second list would be preceded by a comma.
    firstItem_ = true;
    if (output_.json()) {
      openMember(key);
      // nonEmpty plays no part in JSON: this bracket and the one from endList() form an empty
      // array if no item comes between them.
      output_.write("[");
    } else if (nonEmpty) {
      output_.write(key + ":\n");
    } else {
      member(key, nlohmann::ordered_json::array());
    }
  }

  // In JSON the comma goes before an item rather than after it, because item() can't know whether
  // another will follow. For people, a value of several lines is indented so that its lines stay
  // together under one dash.
  void item(const nlohmann::ordered_json& value) {
    if (output_.json()) {
      if (!firstItem_) output_.write(",");
      output_.write(Output::jsonText(value));
    } else if ((!value.is_object() && !value.is_array()) || value.empty()) {
      // A scalar or an empty container has no further lines to align, so its text goes straight
      // after the dash.
      output_.write("  - " + output_.humanText(value, 0));
    } else {
      // As in a list two deep: the item's first line carries the dash, the rest line up.
      const std::string text = output_.humanText(value, 0);
      std::string block;
      // Each line gains four characters, so the extra eighth is about enough when lines average 32
      // characters or more. With shorter lines the string just grows.
      block.reserve(text.size() + text.size() / 8);
      bool first = true;
      std::size_t from = 0;
      // For "start: 0\nend: 5\n" the first pass finds the newline at 8 and appends "  - start: 0";
      // the second starts at 9 and appends "    end: 5"; from is then 16, the size, and the loop
      // ends. A last line without a newline is given one, and from then lands one past the size,
      // which ends the loop as well.
      while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        block.append(first ? "  - " : "    ").append(text, from, end - from).append("\n");
        first = false;
        from = end + 1;
      }
      output_.write(block);
    }
    firstItem_ = false;
  }

  void endList() {
    if (output_.json()) output_.write("]");
  }

  // Closes the brace that the first openMember() wrote, so with --json at least one member must
  // have been written before this call.
  void end() {
    if (output_.json()) output_.write("}\n");
    output_.flush();
  }

 private:
  // Called under --json alone. opened_ tells the first member, which opens the object with a
  // brace, from later ones, which follow a comma. The key goes through jsonText to be quoted and
  // escaped like any JSON string.
  void openMember(const std::string& key) {
    output_.write(opened_ ? "," : "{");
    opened_ = true;
    output_.write(Output::jsonText(key));
    output_.write(":");
  }

  Output& output_;
  bool opened_ = false;
  bool firstItem_ = true;
};

// The session of each kind, with the break the document is parsed into.
struct SessionKind {
  // The text --mode accepts for this kind; run() compares it with mode_.
  const char* name;
  // A plain function pointer, which a lambda without captures converts to if its return type is
  // exactly this one. That is why the lambdas in sessionKinds() convert to the base pointer
  // explicitly. Each call makes a new session.
  std::shared_ptr<KLSession> (*make)();
};

// configure() takes the permitted --mode values from this table and run() looks the chosen one up
// in it, so a kind added here reaches both.
const std::vector<SessionKind>& sessionKinds() {
  static const std::vector<SessionKind> kinds = {
      {"vod", [] { return std::shared_ptr<KLSession>(std::make_shared<KLNonLinearSession>()); }},
      {"live", [] { return std::shared_ptr<KLSession>(std::make_shared<KLLiveSession>()); }},
      {"start-over", [] { return std::shared_ptr<KLSession>(std::make_shared<KLVLiveSession>()); }},
      {"live-pause",
       [] { return std::shared_ptr<KLSession>(std::make_shared<KLLivePauseSession>()); }},
  };
  return kinds;
}

// run() checks the arguments, builds the session properties from them, reads the document and
// parses it into a break of a new session, then streams the result. Errors found before the parse
// print a message and no result. A document that the parser refuses still gets a result, with
// "error" in place of "adverts" and "break", followed by an error line and exit status 2.
class ParseVastCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    std::vector<std::string> modes;
    for (const SessionKind& kind : sessionKinds()) modes.emplace_back(kind.name);
    app.add_option("FILE", file_, "The VAST document, or - for standard input")->required();
    // IsMember rejects other values while the command line is parsed, which is why run() has no
    // branch for an unknown mode.
    app.add_option("--mode", mode_, "The kind of session the document is parsed for")
        ->check(CLI::IsMember(modes))
        ->capture_default_str();
    app.add_option("--break-start", breakStart_, "Start of the ad break in seconds (default 0)")
        ->option_text("SECONDS");
    // expected(1) makes each --ignore take a single value, and TakeAll collects the repeats.
    // Without the limit an option bound to a vector could take the words after it as well, FILE
    // among them.
    app.add_option("--ignore", ignore_,
                   "A regular expression; tracking and click URLs it matches are dropped "
                   "(repeatable)")
        ->option_text("REGEX")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--set", settings_, "Set a session property (repeatable), see below")
        ->option_text("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--skip-unknown", skipUnknown_,
                 "Pass by unknown elements with all they hold, and list them");
    app.footer(kFieldHelp);
  }

  int run(Output& output) override {
    // NaN is not below 0, so the range test alone would let it through; isfinite stops it along
    // with the infinities.
    if (!std::isfinite(breakStart_) || breakStart_ < 0) {
      output.error("--break-start takes a number of seconds, 0 or more");
      return 2;
    }
    for (const std::string& pattern : ignore_) {
      platform::ErrorPtr error;
      // The compiled expression is discarded, as the patterns travel on as text. Compiling here
      // lets a bad pattern stop the command before the document is read.
      if (!platform::Regex::compile(pattern, platform::Regex::kNone, &error)) {
        output.error("--ignore pattern does not compile: " + pattern);
        return 2;
      }
    }
    auto properties = std::make_shared<KRSessionProperties>();
    for (const std::string& setting : settings_) {
      std::string error;
      if (!applySessionSetting(setting, *properties, error)) {
        output.error(error);
        return 2;
      }
    }
    // Done after the --set loop, so that the flag wins over a --set of the same property.
    if (skipUnknown_) properties->setSkipUnknownAdElements(true);
    if (!ignore_.empty()) {
      // The --ignore patterns are added after those from --set instead of replacing them: one
      // pattern from --set and two from --ignore make a list of three. With no --ignore the
      // property is left as it was.
      auto patterns = properties->vastUrlIgnorePatterns().value_or(std::vector<std::string>{});
      patterns.insert(patterns.end(), ignore_.begin(), ignore_.end());
      properties->setVastUrlIgnorePatterns(std::move(patterns));
    }
    // Read back after the merge, so the parser gets the same list that the session's properties
    // hold.
    const std::optional<std::vector<std::string>> ignoreList = properties->vastUrlIgnorePatterns();

    std::string readError;
    auto document = readInputFile(file_, readError);
    if (!document) {
      output.error(readError);
      return 2;
    }

    std::shared_ptr<KLSession> session;
    for (const SessionKind& kind : sessionKinds()) {
      if (mode_ == kind.name) session = kind.make();
    }
    // Has to happen before the parse: the ignore patterns are also passed to the parser directly,
    // but the other settings can reach it only by way of the session.
    session->setProperties(properties);

    // A live session has its one break from the start; the other kinds get theirs here, as the
    // timeline would give it. The break starts with no length: a live break's end then grows by
    // each advert.
    std::shared_ptr<KLAdBreak> adBreak = session->firstAdBreak();
    if (!adBreak) {
      adBreak = std::make_shared<KLAdBreak>();
      session->appendAdBreak(adBreak);
    }
    adBreak->setStart(breakStart_);
    adBreak->setEnd(breakStart_);
    // The text is moved into the break, and the parser is later given the break rather than the
    // text. document must not be used after this.
    adBreak->setRawVAST(std::move(*document));

    // The parse hands its error beacons to the reports manager; holding reports back while it
    // runs keeps them from being sent and gives them to us afterwards.
    auto& reports = KLReportsManager::sharedReportsManager();
    reports.suppressReports(true);
    KLVASTParser parser(session, ignoreList);
    const bool parsed = parser.parseDataInBreak(adBreak);
    // Ends the holding back and takes the reports collected since it began. It runs whether or not
    // the parse succeeded, so the beacons of a refused document are shown too.
    const auto heldBack = reports.suppressReports(false).value_or(KLReportsManager::ReportList{});

    // A document of many adverts describes into far more text than its own size, so the
    // result is written advert by advert rather than built whole.
    const bool forPeople = !output.json();
    const VastDescription describe(forPeople);
    StreamedResult result(output);
    result.member("file", file_);
    result.member("mode", mode_);
    result.member("parsed", parsed);
    if (parsed) {
      result.beginList("adverts", !adBreak->advertArray().empty());
      for (const auto& advert : adBreak->advertArray()) {
        if (advert) result.item(describe.advert(*advert));
      }
      result.endList();
      result.member("break", describe.adBreak(*adBreak));
    } else {
      // parser owns the error and the skipped elements read below, so it has to live until the
      // result is complete.
      result.member("error", describeError(parser.parserError(), forPeople));
    }
    const KLSkippedElements& skipped = parser.skippedElements();
    if (!forPeople || !skipped.empty()) {
      // People see this when something was skipped; with --json it is present even when empty, so
      // that scripts can rely on the key.
      result.member("skippedElements", describe.skippedElements(skipped));
    }
    if (!forPeople) result.member("skippedElementCount", skipped.count());
    nlohmann::ordered_json beacons = nlohmann::ordered_json::array();
    for (const auto& report : heldBack) {
      // A report without a source has nothing to show and is left out. The source is copied into
      // the array, so the held reports stay as they were.
      if (report && report->source()) beacons.push_back(*report->source());
    }
    if (!forPeople || !beacons.empty()) result.member("errorBeacons", std::move(beacons));
    // Closes and flushes the result before the error line below is written, so that the two don't
    // mix.
    result.end();
    if (!parsed) {
      output.errorLine(ErrorReport::fromError(parser.parserError()),
                       "the document could not be parsed");
    }
    return parsed ? 0 : 2;
  }

 private:
  std::string file_;
  // CLI11 applies the IsMember check to values from the command line, not to this default. It
  // therefore has to be a name in sessionKinds(), or run() would be left with a null session.
  std::string mode_ = "vod";
  double breakStart_ = 0;
  std::vector<std::string> ignore_;
  std::vector<std::string> settings_;
  bool skipUnknown_ = false;
};

// Nothing refers to this object by name; constructing it is what adds "vast" to the kinds that
// ParseCommand offers. The command itself is made later, when the factory is called.
const ParseRegistration kVast{"vast", "Show the adverts a VAST document gives an ad break",
                              [] { return std::make_unique<ParseVastCommand>(); }};

}  // namespace

}  // namespace kalvora::cli
