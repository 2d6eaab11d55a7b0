// kalvora parse vmap: feeds VMAP documents to one session of the chosen kind, the first as the
// load would read it and the others as polls, and shows the stream values, the answers of the
// stream description, every break with its adverts, and the error beacons.

#include "tools/cli/InputFile.h"
#include "tools/cli/ParseCommand.h"
#include "tools/cli/SessionSettings.h"
#include "tools/cli/StreamLoad.h"
#include "tools/cli/VastDescription.h"

#include "documents/KLVMAPParser.h"
#include "kalvora/KRAdBreak.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/KRStream.h"
#include "kalvora/platform/Date.h"
#include "loading/KLNonLinearSessionLoadOperation.h"
#include "loading/KLVMAPPollingOperation.h"
#include "model/KLAdBreak.h"
#include "reporting/KLReportsManager.h"
#include "session/KLLivePauseSession.h"
#include "session/KLNonLinearSession.h"
#include "session/KLVLiveSession.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kalvora::cli {

namespace {

using Json = nlohmann::ordered_json;

// The footer of --help, set in configure(). It describes the keys that run(), feed() and the
// helpers below them write, along with when each is present, so the two have to change together.
constexpr const char* kFieldHelp =
    "The files feed one session in order. In vod and start-over mode the first is read as the\n"
    "load reads it and the others as polls; a live-pause session is loaded from its playlist,\n"
    "so there every file is a poll. For each file:\n"
    "  file, role             the file and whether it was read as the \"load\" or a \"poll\"\n"
    "  parsed, error          whether the VMAP document was accepted, else why not (the\n"
    "                         element that stopped it, with line and column). A refused load\n"
    "                         keeps the stream values read before the stop; a refused poll\n"
    "                         changes nothing\n"
    "  withoutVAST            (load) breaks left out because they carried no inline VAST\n"
    "  stream                 the session's values after the file: duration (s), and hostnode\n"
    "                         and suffix of the playback URL (vod, start-over) or the window\n"
    "                         dates pdtStart, pdtEnd and pdtInitial, the first start ever seen\n"
    "                         (live-pause; local time yyyy-MM-ddTHH:mm:ss.SSS)\n"
    "  description            what the stream description answers now: streamDuration,\n"
    "                         hasPreroll, hasPostroll, streamWindowStart, streamWindowEnd and\n"
    "                         streamWindowSize (seconds since the first window start)\n"
    "  breaks                 the document's breaks with inline VAST, in order: start, end,\n"
    "                         duration (s), positionInStream (0 mid-roll, 1 pre-roll, 2\n"
    "                         post-roll: a load marks a first break at 0 and, on demand, a last\n"
    "                         one ending with the stream), repeat (poll: the timeline has a\n"
    "                         break at the same start and end, so it is not added again),\n"
    "                         vastParsed and vastError (a refused VAST document drops its\n"
    "                         break), added (the break joined the timeline), and adverts as\n"
    "                         \"kalvora parse vast\" shows them\n"
    "  pollError              (poll) the VAST error that the poll reports when its last new\n"
    "                         break was refused\n"
    "  errorBeacons           the error URLs the parse reports to, with [ERRORCODE] filled\n"
    "                         (held back in the reports manager, not sent)\n"
    "With --skip-unknown (or --set skipUnknownAdElements=true) the VMAP and VAST parsers pass\n"
    "by an element they do not know, with everything inside it, instead of refusing the\n"
    "document; skippedElements lists them with the line and column of the start tag, for the\n"
    "document and, for each break, within its VAST text (the first 1000 of each; with --json\n"
    "skippedElementCount counts all). --set takes the session properties of \"kalvora load\";\n"
    "a parse reads skipUnknownAdElements and vastUrlIgnorePatterns.\n"
    "Then timeline: the session's breaks after the last file (start, end, position, adverts).\n"
    "With --json every field is present (null or [] when empty).\n"
    "Exit status: 0 every document was accepted, 2 a document was refused or bad arguments.";

// One row for each --mode value. The playback mode and the session class are kept side by side
// because feed() passes both to the same parse, and they have to describe the same kind of
// session.
struct Mode {
  const char* name;
  std::int64_t playbackMode;
  std::shared_ptr<KLNonLinearSession> (*make)();
};

// Read by configure() for the permitted names and by run() for the chosen row. feed() and the
// operations it calls work on a KLNonLinearSession, so a new row needs a session class derived
// from that.
const std::vector<Mode>& modes() {
  static const std::vector<Mode> table = {
      {"vod", kPlaybackModeVoD, [] { return std::make_shared<KLNonLinearSession>(); }},
      {"start-over", kPlaybackModeVLive,
       [] { return std::shared_ptr<KLNonLinearSession>(std::make_shared<KLVLiveSession>()); }},
      {"live-pause", kPlaybackModeLivePause,
       [] { return std::shared_ptr<KLNonLinearSession>(std::make_shared<KLLivePauseSession>()); }},
  };
  return table;
}

// One break as this document gave it.
struct BreakView {
  // breakEntry() dereferences this without a check, so a view must not be made without a break.
  std::shared_ptr<KLAdBreak> adBreak;
  // Stays false for a load, since the comparison with breaks already in the timeline belongs to
  // polls.
  bool repeat = false;
  platform::ErrorPtr vastError;
  // Decided differently by role: in a load a break counts as added when its VAST was not refused,
  // in a poll when it is found in the timeline after the commit.
  bool added = false;
  KLSkippedElements skipped;
};

// run() makes one session and passes the files to feed() in order, so that each document meets the
// timeline the earlier ones left. feed() parses a document as a load or a poll and fills its part
// of the result. Once all files are done, run() adds the final timeline and prints everything at
// once. The helpers below feed() turn single values into JSON, leaving out for people some keys
// that have nothing to say.
class ParseVmapCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    std::vector<std::string> names;
    for (const Mode& mode : modes()) names.emplace_back(mode.name);
    // At least one file and, through the -1, no upper limit. The order counts, because the first
    // file may be read as the load and the others build on it.
    app.add_option("FILE", files_,
                   "VMAP documents, in the order the session gets them (- for "
                   "standard input)")
        ->required()
        ->expected(1, -1);
    app.add_option("--mode", mode_, "The kind of session the documents are parsed for")
        ->check(CLI::IsMember(names))
        ->capture_default_str();
    // One value for each --set, so that the option doesn't take the file names after it as further
    // settings.
    app.add_option("--set", settings_, "Set a session property (repeatable), see below")
        ->option_text("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--skip-unknown", skipUnknown_,
                 "Pass by unknown elements with all they hold, and list them");
    app.footer(kFieldHelp);
  }

  int run(Output& output) override {
    const Mode* mode = nullptr;
    // The IsMember check in configure() uses the same table, so a row is found and mode can be
    // dereferenced below without a check.
    for (const Mode& each : modes()) {
      if (mode_ == each.name) mode = &each;
    }
    // Standard input ends after the first document; a second "-" would read nothing.
    if (std::count(files_.begin(), files_.end(), "-") > 1) {
      output.error("- (standard input) can be given only once");
      return 2;
    }
    // Set before the first feed(), because the const helpers read it to choose between the two
    // forms of output.
    forPeople_ = !output.json();
    auto properties = std::make_shared<KRSessionProperties>();
    for (const std::string& setting : settings_) {
      std::string error;
      if (!applySessionSetting(setting, *properties, error)) {
        output.error(error);
        return 2;
      }
    }
    // After the --set loop, so that the flag has the last word on this property.
    if (skipUnknown_) properties->setSkipUnknownAdElements(true);
    auto session = mode->make();
    session->setProperties(properties);

    Json documents = Json::array();
    bool allAccepted = true;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      std::string readError;
      auto document = readInputFile(files_[i], readError);
      // The results are printed after the loop, so a file that can't be read ends the command
      // without showing the documents already fed.
      if (!document) {
        output.error(readError);
        return 2;
      }
      // With files a, b and c, vod and start-over read a as the load and b and c as polls;
      // live-pause reads all three as polls.
      const bool asLoad = i == 0 && mode->playbackMode != kPlaybackModeLivePause;
      Json result;
      result["file"] = files_[i];
      result["role"] = asLoad ? "load" : "poll";
      const bool accepted = feed(*mode, session, *document, asLoad, result);
      // feed() has already run when this is evaluated, so an earlier refusal doesn't keep later
      // documents from being fed. One refusal is enough to make the exit status 2.
      allAccepted = allAccepted && accepted;
      documents.push_back(std::move(result));
    }

    Json timeline = Json::array();
    // Read after the last file, so this is the sum of all documents, whereas "breaks" in each
    // document lists what that document gave.
    for (const auto& adBreak : session->adBreakArray()) {
      Json entry;
      entry["start"] = adBreak->start();
      entry["end"] = adBreak->end();
      entry["positionInStream"] = position(adBreak->positionInStream());
      // Just the number of adverts here; the adverts themselves are under the documents' breaks.
      entry["adverts"] = adBreak->advertArray().size();
      timeline.push_back(std::move(entry));
    }
    Json result;
    result["mode"] = mode_;
    result["documents"] = std::move(documents);
    result["timeline"] = std::move(timeline);
    output.print(result);
    // With --json the refusal already shows in the document's "parsed" and "error" members and in
    // the exit status.
    if (!allAccepted && forPeople_) output.error("a document was refused");
    return allAccepted ? 0 : 2;
  }

 private:
  // Parses one document into the session; fills result and gives whether it was accepted.
  bool feed(const Mode& mode, const std::shared_ptr<KLNonLinearSession>& session,
            const std::string& document, bool asLoad, Json& result) const {
    // The parse hands its error beacons to the reports manager; holding reports back while it
    // runs keeps them from being sent and gives them to us afterwards.
    auto& reports = KLReportsManager::sharedReportsManager();
    // Reports are held until both branches below are done, which covers the VAST parses of the
    // breaks and the commit as well as the VMAP parse. Holding starts anew in each call, so the
    // beacons listed belong to this document.
    reports.suppressReports(true);
    bool accepted;
    platform::ErrorPtr error;
    platform::ErrorPtr pollError;
    std::size_t withoutVAST = 0;
    std::vector<BreakView> breaks;
    KLSkippedElements skipped;
    // Taken from the session's properties, where --set puts the patterns; this command has no
    // --ignore option.
    const auto ignoreList = session->properties()->vastUrlIgnorePatterns();
    if (asLoad) {
      // A load has two stages: the VMAP parse works on the session itself, then parseBreaks() goes
      // through the VAST of its breaks. The second stage is skipped if the VMAP document was
      // refused, so "breaks" is then empty.
      KLVMAPParser parser(session, mode.playbackMode);
      accepted = parser.parseVMAPData(document);
      error = parser.parserError();
      withoutVAST = parser.droppedBreakCount();
      skipped = parser.skippedElements();
      if (accepted) {
        for (auto& parse :
             KLNonLinearSessionLoadOperation::parseBreaks(session, mode.playbackMode, ignoreList)) {
          // Worked out before the push_back, because the braced list is evaluated from left to
          // right: vastError is moved out ahead of added, and testing it after that could find an
          // emptied pointer.
          const bool added = !parse.vastError;
          breaks.push_back({std::move(parse.adBreak), false, std::move(parse.vastError), added,
                            std::move(parse.skippedElements)});
        }
      }
    } else {
      // A poll is parsed apart from the timeline and applied by commitAnswer() as a step of its
      // own, which leaves the answer's breaks available for the listing below.
      auto parse =
          KLVMAPPollingOperation::parseAnswer(session, mode.playbackMode, document, ignoreList);
      skipped = parse.skippedElements;
      // A null scratch means that the VMAP document was refused. parse.error has two meanings that
      // depend on this: the reason for the refusal, or, for an accepted document, the VAST error
      // the poll reports.
      accepted = parse.scratch != nullptr;
      if (accepted) {
        pollError = parse.error;
      } else {
        error = parse.error;
      }
      // Has to come before adBreakArray() is read, or no new break would be found there, and
      // before the loop moves the entries out of parse.
      KLVMAPPollingOperation::commitAnswer(*session, parse);
      const auto after = session->adBreakArray();
      for (auto& entry : parse.breaks) {
        // find compares pointers, not times. A repeat has the same start and end as a break in the
        // timeline, but it counts as added only if this very object is there. The test has to come
        // before adBreak is moved into the view.
        const bool added = std::find(after.begin(), after.end(), entry.adBreak) != after.end();
        breaks.push_back({std::move(entry.adBreak), entry.repeat, std::move(entry.vastError), added,
                          std::move(entry.skippedElements)});
      }
    }
    const auto heldBack = reports.suppressReports(false).value_or(KLReportsManager::ReportList{});

    result["parsed"] = accepted;
    // People see "error" when the document was refused; with --json the key is there in either
    // case, null if there was no error.
    if (!accepted || !forPeople_) result["error"] = errorOrNull(error);
    if (asLoad && (withoutVAST > 0 || !forPeople_)) result["withoutVAST"] = withoutVAST;
    putSkipped(result, skipped);
    // Read after the parse, and for a poll after the commit, so these are the values the session
    // holds once this file has taken effect.
    result["stream"] = stream(*session);
    result["description"] = description(*session);
    Json list = Json::array();
    for (const auto& view : breaks) list.push_back(breakEntry(view));
    result["breaks"] = std::move(list);
    // Refers to polls, so a load has no such key even with --json.
    if (!asLoad && (pollError || !forPeople_)) result["pollError"] = errorOrNull(pollError);
    Json beacons = Json::array();
    for (const auto& report : heldBack) {
      if (report && report->source()) beacons.push_back(*report->source());
    }
    if (!forPeople_ || !beacons.empty()) result["errorBeacons"] = std::move(beacons);
    return accepted;
  }

  // People see the list only when something was skipped; scripts always, with the full count.
  void putSkipped(Json& result, const KLSkippedElements& skipped) const {
    if (forPeople_ && skipped.empty()) return;
    result["skippedElements"] = VastDescription(forPeople_).skippedElements(skipped);
    if (!forPeople_) result["skippedElementCount"] = skipped.count();
  }

  // A default-constructed Json is null, which is how a missing error or date appears in the
  // output.
  Json errorOrNull(const platform::ErrorPtr& error) const {
    return error ? describeError(error, forPeople_) : Json();
  }

  // The formatter gives local time, so the same document can show different text on machines in
  // different time zones.
  Json date(const std::optional<platform::Date>& value) const {
    return value ? Json(platform::LocalDateFormatter::format(*value)) : Json();
  }

  // Scripts get the bare number, people the number with its meaning. A mid-roll value of 0 takes
  // the default branch and gives "0 (mid-roll)".
  Json position(std::int64_t value) const {
    if (!forPeople_) return value;
    switch (value) {
      case kAdBreakPositionPreRoll:
        return "1 (pre-roll)";
      case kAdBreakPositionPostRoll:
        return "2 (post-roll)";
      default:
        return std::to_string(value) + " (mid-roll)";
    }
  }

  Json stream(const KLNonLinearSession& session) const {
    Json result;
    result["duration"] = session.duration();
    // The cast gives null for the other two kinds of session, which then show the playback URL
    // parts instead of the window dates.
    if (const auto* pause = dynamic_cast<const KLLivePauseSession*>(&session)) {
      result["pdtStart"] = date(pause->pdtStart());
      result["pdtEnd"] = date(pause->pdtEnd());
      result["pdtInitial"] = date(pause->pdtInitial());
    } else {
      // People see only the parts a document set.
      if (!forPeople_ || !session.hostnode().empty()) result["hostnode"] = session.hostnode();
      if (!forPeople_ || !session.suffix().empty()) result["suffix"] = session.suffix();
    }
    return result;
  }

  Json description(const KLNonLinearSession& session) const {
    // Bound to the KRStream interface so that the values are those a user of the stream
    // description gets, which can be compared with the session's own values from stream().
    const KRStream& stream = session;
    Json result;
    result["streamDuration"] = stream.streamDuration();
    result["hasPreroll"] = stream.hasPrerollAdBreak();
    result["hasPostroll"] = stream.hasPostrollAdBreak();
    result["streamWindowStart"] = stream.streamWindowStart();
    result["streamWindowEnd"] = stream.streamWindowEnd();
    result["streamWindowSize"] = stream.streamWindowSize();
    return result;
  }

  Json breakEntry(const BreakView& view) const {
    const VastDescription describe(forPeople_);
    const KLAdBreak& adBreak = *view.adBreak;
    Json result;
    result["start"] = adBreak.start();
    result["end"] = adBreak.end();
    // Derived from the two times and not stored in the break: a start of 60 and an end of 90 give
    // 30.
    result["duration"] = adBreak.end() - adBreak.start();
    result["positionInStream"] = position(adBreak.positionInStream());
    result["repeat"] = view.repeat;
    // False has two causes, a repeat or a refused VAST document; "repeat" and "vastError" next to
    // it tell them apart.
    result["vastParsed"] = !view.repeat && !view.vastError;
    if (view.vastError || !forPeople_) result["vastError"] = errorOrNull(view.vastError);
    result["added"] = view.added;
    // These are the elements skipped within this break's own VAST text; those of the VMAP document
    // are listed one level up by feed().
    putSkipped(result, view.skipped);
    Json adverts = Json::array();
    for (const auto& advert : adBreak.advertArray()) {
      if (advert) adverts.push_back(describe.advert(*advert));
    }
    result["adverts"] = std::move(adverts);
    return result;
  }

  std::vector<std::string> files_;
  // Not covered by the IsMember check, which applies to values from the command line. It has to be
  // a name in modes(), or mode in run() would stay null.
  std::string mode_ = "vod";
  std::vector<std::string> settings_;
  bool skipUnknown_ = false;
  bool forPeople_ = true;
};

// Constructing this object adds "vmap" to the kinds that ParseCommand offers; nothing else refers
// to it. The command is made later, by calling the factory.
const ParseRegistration kVmap{"vmap",
                              "Show the timeline VMAP documents give a session, as a load and "
                              "polls",
                              [] { return std::make_unique<ParseVmapCommand>(); }};

}  // namespace

}  // namespace kalvora::cli
