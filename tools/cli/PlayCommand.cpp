// kalvora play: replays a script against a loaded stream in virtual time and prints the
// timeline (tools/cli/play/PlayRunner.h), or with --player real plays the stream in real time
// with the real player (tools/cli/play/RealPlay.h).

#include "tools/cli/Commands.h"
#include "tools/cli/InputFile.h"
#include "tools/cli/LibraryLog.h"
#include "tools/cli/SessionSettings.h"
#include "tools/cli/play/PlayRunner.h"
#include "tools/cli/play/PlayScript.h"
#include "tools/cli/play/RealPlay.h"
#include "tools/cli/play/TimelineFormat.h"

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace kalvora::cli {

namespace {

// Scripts are a few kilobytes; a three-hour session with a hundred breaks stays far below this.
constexpr std::size_t kMaxScriptBytes = 4u * 1024 * 1024;

// Command that the parser fills in two phases: configure() binds the options to the members, and
// run() then reads them. run() checks the stream, player, script, duration and settings before
// anything plays, and answers a bad argument with 2. After that it either hands over to playReal()
// or parses the script and drives a PlayRunner.
class PlayCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    // Sized once, before binding: each option keeps a reference to its own string, so growing the
    // vector later would move the strings and leave the parser writing to freed storage. Slot i
    // belongs to playStreamKinds()[i], and run() relies on the same pairing.
    urls_.resize(playStreamKinds().size());
    for (std::size_t i = 0; i < playStreamKinds().size(); ++i) {
      const StreamKind& kind = playStreamKinds()[i];
      app.add_option(std::string(kind.option), urls_[i], std::string(kind.description))
          ->option_text("URL")
          ->group(std::string(kStreamOptionGroup));
    }
    // The check lets only these two words through, so run() can compare with "real" and treat
    // everything else as the simulated player.
    app.add_option("--player", player_, "simulated (by script, the default) or real")
        ->option_text("simulated|real")
        ->check(CLI::IsMember({"simulated", "real"}));
    // Required by the default player only, so the parser cannot enforce it; the help marks it
    // as the parser marks required options, since most runs are by script.
    app.add_option("--script", script_,
                   "The play script to run, or - for standard input (not with --player real)")
        ->option_text("FILE REQUIRED");
    app.add_option("--for", seconds_,
                   "Real player: seconds to play (default: 60 live, to the end on demand)")
        ->option_text("SECONDS");
    // One value per occurrence, with repeats collected in order; without TakeAll a second --set
    // would not simply add to the list.
    app.add_option("--set", settings_, "Set a session property (repeatable), see below")
        ->option_text("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--seed", seed_, "Seed of the random numbers (cache busters and the like)")
        ->option_text("N");
    app.add_flag("--log", log_,
                 "Show the library's log lines (with --player real, the media library's too) on "
                 "standard error");
    app.footer(sessionSettingsHelp() +
               "Script: blank lines and # comments are skipped; set NAME=VALUE lines come first\n"
               "(the command line's --set wins); then \"at T ACTION [ARGS]\" lines, T in seconds\n"
               "of virtual time, never decreasing. Actions: start [P], pause, resume, stall,\n"
               "continue, mute, unmute, end [completed], error, id3 KMID=.. KSEQ=n:m\n"
               "KTYP=S|M|E [KDUR=..], id3 none, seek P, click, fullscreen on|off, event NAME,\n"
               "icon-click N, icon-view N, nl-click ID, suppress on|off, shutdown, stop, and\n"
               "policy skip|seek P|fullscreen on|off|click, which asks the playback policy and\n"
               "records the question and the answer as a \"policy\" entry.\n"
               "set policy=standard installs the ready-made policy handler; set policy.seek,\n"
               "policy.skip, policy.click (its rules) and policy.replays take on or off,\n"
               "policy.start=P a bookmark (see kalvora policy --help).\n"
               "Time 0 is when the session's initialisation is heard; timers due by T fire\n"
               "before the actions at T, and polls and beacons take no virtual time.\n"
               "With --player real the stream plays in real time (no script) and the timeline\n"
               "is printed as it happens, times in seconds since the initialisation; it ends\n"
               "after --for seconds, at the end of an on-demand stream, or on Ctrl-C.\n"
               "Exit status: 0 the script ran (or the stream played), 1 the load or the\n"
               "player failed, 2 bad arguments or script.");
  }

  int run(Output& output) override {
    PlayRequest request;
    for (std::size_t i = 0; i < urls_.size(); ++i) {
      // An empty slot means the option was not given. With both --live and --vod filled, the first
      // sets request.kind and the second meets it already set, which is the error below.
      if (urls_[i].empty()) continue;
      if (request.kind) {
        output.error("give only one stream to play");
        return 2;
      }
      // Points into the stream table instead of copying the entry. It is set before the URL is
      // checked because the message below names the option.
      request.kind = &playStreamKinds()[i];
      const auto url = platform::URL::fromString(urls_[i]);
      if (!url || !url->isHTTP()) {
        output.error(std::string(request.kind->option) +
                     " takes an absolute http or https URL, got \"" + urls_[i] + "\"");
        return 2;
      }
      request.url = *url;
    }
    if (!request.kind) {
      output.error("name the stream to play with --live, --live-pause, --vod or --start-over URL");
      return 2;
    }
    // The rules from here to the settings check depend on two options at once, so they are tested
    // by hand and not by the parser.
    const bool real = player_ == "real";
    if (real && !script_.empty()) {
      output.error("--player real plays without a script; leave out --script");
      return 2;
    }
    if (!real && script_.empty()) {
      output.error("--script is required (--script FILE); see kalvora play --help");
      return 2;
    }
    // isfinite() is needed beside the sign test because NaN compares false with 0 and would pass
    // it. For example, --for 0 with the real player asks for a positive number, while --for 30
    // with the simulated one says that the option does not apply.
    if (seconds_ && (!real || !std::isfinite(*seconds_) || *seconds_ <= 0)) {
      output.error(real ? "--for takes a positive number of seconds"
                        : "--for works only with --player real");
      return 2;
    }
    // A scratch object: the settings are applied to it only to find a bad one before any input is
    // read or any stream loaded. It is then dropped, and the strings themselves are passed on to
    // be applied again.
    KRSessionProperties checked;
    for (const std::string& setting : settings_) {
      std::string error;
      if (!applySessionSetting(setting, checked, error)) {
        output.error(error);
        return 2;
      }
    }
    // The real player leaves here, before the script is read; playReal() takes the settings and
    // the seed from the members, so request needs only its kind and URL by now.
    if (real) return playReal(request, output);
    std::string readError;
    const auto text = readInputFile(script_, readError, kMaxScriptBytes);
    if (!text) {
      output.error(readError);
      return 2;
    }
    PlayScriptError scriptError;
    auto script = PlayScript::parse(*text, scriptError);
    if (!script) {
      output.error(script_ + ": " + scriptError.text());
      return 2;
    }
    request.script = std::move(*script);
    request.settings = settings_;
    // Without --seed the request keeps the default it was built with.
    if (seed_) request.seed = *seed_;

    showLibraryLog(log_);
    // The request is moved into the runner and must not be read after this line.
    PlayRunner runner(std::move(request));
    const PlayResult result = runner.run();
    if (!result.loaded) {
      // The reason is built from the load's JSON: "failed" stands in when there is no outcome, and
      // the error's text is added if present. An outcome "failed" with the text "no route" gives
      // "the stream did not load (failed: no route)".
      const auto& load = result.load;
      std::string reason = load.value("outcome", std::string("failed"));
      if (const auto error = load.find("error"); error != load.end() && error->contains("text")) {
        reason += ": " + (*error)["text"].get<std::string>();
      }
      output.error("the stream did not load (" + reason + ")");
      return 1;
    }
    if (output.json()) {
      output.print(TimelineFormat::toJSON(result));
    } else {
      TimelineFormat::printText(std::cout, result);
    }
    return 0;
  }

 private:
  // Called by run() once the options have been checked. The status of playForReal() becomes the
  // exit status unchanged, and its error text is reported only when that status is not 0.
  int playReal(const PlayRequest& request, Output& output) {
    RealPlayRequest real;
    real.kind = request.kind;
    real.url = request.url;
    real.settings = settings_;
    if (seed_) real.seed = *seed_;
    real.seconds = seconds_;
    real.mediaLog = log_;
    showLibraryLog(log_);
    std::string error;
    // The JSON flag goes along because the timeline is printed while the stream plays; nothing is
    // left to print afterwards.
    const int status = playForReal(std::move(real), {.json = output.json()}, error);
    if (status != 0) output.error(error);
    return status;
  }

  // One URL per entry of playStreamKinds(), in the same order; empty where the option was not
  // given.
  std::vector<std::string> urls_;
  std::string player_ = "simulated";
  // Empty without --for, which leaves the length of play to the real player.
  std::optional<double> seconds_;
  std::string script_;
  std::vector<std::string> settings_;
  std::optional<std::uint64_t> seed_;
  bool log_ = false;
};

// The factory makes a new command on each call, so the options start from the defaults above.
const CommandRegistration kPlay{"play",
                                "Play a loaded stream by script in virtual time, or for real",
                                [] { return std::make_unique<PlayCommand>(); }};

}  // namespace

}  // namespace kalvora::cli
