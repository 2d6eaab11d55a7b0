// kalvora load: loads a stream through the session manager and shows what the host would get.

#include "tools/cli/Commands.h"
#include "tools/cli/LibraryLog.h"
#include "tools/cli/SessionSettings.h"
#include "tools/cli/StreamLoad.h"
#include "tools/cli/WaitingLine.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvora::cli {

namespace {

constexpr double kMaxWaitSeconds = 86400;

// Rounds to the nearest second, halves up, for durations of zero or more: 1499 ms gives "1", 1500
// ms gives "2".
std::string wholeSeconds(std::chrono::milliseconds duration) {
  return std::to_string((duration.count() + 500) / 1000);
}

// configure() binds the options to the fields, parsing fills them, and run() reads them. run()
// checks every argument before it starts the load, so exit status 2 means that nothing was loaded.
class LoadCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    // Sized once, before the loop: add_option keeps a reference to each element, and a later
    // resize could move the strings away from under CLI11. Index i stands for the same stream kind
    // here and in run().
    urls_.resize(streamKinds().size());
    for (std::size_t i = 0; i < streamKinds().size(); ++i) {
      const StreamKind& kind = streamKinds()[i];
      app.add_option(std::string(kind.option), urls_[i], std::string(kind.description))
          ->option_text("URL")
          ->group(std::string(kStreamOptionGroup));
    }
    // expected(1) makes each --set take a single value, so it does not swallow the arguments after
    // it; TakeAll keeps the values of all repeats instead of rejecting them.
    app.add_option("--set", settings_, "Set a session property (repeatable), see below")
        ->option_text("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--timeout", waitSeconds_,
                   "How long the tool waits for the outcome (default: the session property "
                   "timeout, twice with isRedirectURL, plus 3 s)")
        ->option_text("SECONDS");
    app.add_flag("--log", log_, "Show the library's log lines on standard error");
    app.footer(sessionSettingsHelp() +
               "Two time limits: --set timeout=S is the library's time limit for each of its\n"
               "transfers (default 15 s); --timeout SECONDS is how long the tool waits for the\n"
               "session manager to report, whatever the library does meanwhile. While it\n"
               "waits, a terminal shows on standard error what it is waiting for.\n"
               "Output: the initialisation state (0 not initialised, 1 with analytics, 2 without\n"
               "analytics, 3 live pause without a pause URL), the playback mode, the session's\n"
               "playerUrl, analyticUrl and pauseUrl, the stream's streamSource, the session's\n"
               "source and isFailover, and for on-demand and start-over streams the\n"
               "streamDuration and the number of adBreaks the VMAP document gave; or the error\n"
               "with its code, name, message, description and extra text.\n"
               "Exit status: 0 initialised, 1 the load failed or gave no answer, 2 bad arguments.");
  }

  int run(Output& output) override {
    const StreamKind* kind = nullptr;
    std::string url;
    for (std::size_t i = 0; i < urls_.size(); ++i) {
      // An option given an empty URL looks the same as one not given, and is skipped too.
      if (urls_[i].empty()) continue;
      if (kind) {
        output.error("give only one stream to load");
        return 2;
      }
      kind = &streamKinds()[i];
      url = urls_[i];
    }
    if (!kind) {
      std::string options;
      for (const StreamKind& each : streamKinds()) {
        options += (options.empty() ? "" : " or ") + std::string(each.option);
      }
      output.error("name the stream to load with " + options + " URL");
      return 2;
    }
    const auto streamURL = platform::URL::fromString(url);
    if (!streamURL || !streamURL->isHTTP()) {
      output.error(std::string(kind->option) + " takes an absolute http or https URL, got \"" +
                   url + "\"");
      return 2;
    }
    // Stays absent without --timeout, which leaves the limit to loadWaitLimit().
    std::optional<std::chrono::milliseconds> waitLimit;
    if (waitSeconds_) {
      // The range check also keeps the conversion to an integer below well defined, since NaN,
      // infinities and huge values end here.
      if (!std::isfinite(*waitSeconds_) || *waitSeconds_ <= 0 || *waitSeconds_ > kMaxWaitSeconds) {
        output.error("--timeout takes a number of seconds, more than 0 and at most " +
                     std::to_string(static_cast<int>(kMaxWaitSeconds)));
        return 2;
      }
      // Rounded up, so that a tiny positive value does not become a wait of zero: 0.0004 s gives 1
      // ms, 1.5 s gives 1500 ms.
      waitLimit =
          std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(*waitSeconds_ * 1000)));
    }
    KRSessionProperties properties;
    // Settings are applied in the order given, to the same properties; the first bad one ends the
    // command.
    for (const std::string& setting : settings_) {
      std::string error;
      if (!applySessionSetting(setting, properties, error)) {
        output.error(error);
        return 2;
      }
    }

    showLibraryLog(log_);
    // Declared outside the block, since the outcome is needed after the waiting line is gone.
    // Holding it also keeps the session manager alive while its result is described and printed.
    LoadOutcome outcome;
    {
      // The library's log lines would run into a line updated in place.
      WaitingLine waiting(WaitingLine::stderrIsTerminal(),
                          log_ ? WaitingLine::Mode::Repeated : WaitingLine::Mode::InPlace);
      LoadWait wait;
      wait.limit = waitLimit;
      // The callback borrows `waiting`, `kind` and `streamURL` by reference, so they must outlive
      // the load. After 1400 ms of a 33000 ms limit it shows "1 s (gives up after 33 s)".
      wait.onWaiting = [&](std::chrono::milliseconds waited, std::chrono::milliseconds limit) {
        waiting.show("waiting for the session manager to load the " + std::string(kind->name) +
                     " stream " + streamURL->absoluteString() + ": " + wholeSeconds(waited) +
                     " s (gives up after " + wholeSeconds(limit) + " s)");
      };
      outcome = loadStream(*kind, *streamURL, properties, wait);
    }
    nlohmann::ordered_json result;
    // Set before the outcome's fields are merged in, because ordered_json prints keys in the order
    // they were inserted.
    result["stream"] = kind->name;
    result["url"] = streamURL->absoluteString();
    result.update(describeOutcome(outcome, !output.json()));
    // A failure is reported like every other, on standard error and under "error" in the result.
    std::optional<ErrorReport> failure;
    // No answer in time leaves no library error to report, so the tool words its own with the
    // limit that was really applied, which may be the default one.
    if (!outcome.finished) {
      failure = ErrorReport::fromMessage("no answer from the session manager within " +
                                         std::to_string(outcome.limit.count()) + " ms");
      if (output.json()) result["error"] = failure->json();
    } else if (!outcome.succeeded()) {
      failure = ErrorReport::fromError(outcome.error);
    }
    // Printed on failure as well, so the stream and its URL are shown in either case.
    output.print(result);
    // errorLine() rather than error(), which in JSON mode would put a second object on standard
    // output after the result.
    if (failure) output.errorLine(*failure, "the load failed");
    return outcome.succeeded() ? 0 : 1;
  }

 private:
  // One URL per row of streamKinds(), in the same order; empty when the option was not given.
  std::vector<std::string> urls_;
  std::vector<std::string> settings_;
  std::optional<double> waitSeconds_;
  bool log_ = false;
};

const CommandRegistration kLoad{"load", "Load a stream through the session manager",
                                [] { return std::make_unique<LoadCommand>(); }};

}  // namespace

}  // namespace kalvora::cli
