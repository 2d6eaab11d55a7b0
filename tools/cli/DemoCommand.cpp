// kalvora demo: starts the ad-service simulator and walks through what a host does with the
// library (DemoSteps.h), printing one line per step.

#include "tools/cli/Commands.h"
#include "tools/cli/DemoSteps.h"
#include "tools/cli/LibraryLog.h"

#include <string>

namespace kalvora::cli {

namespace {

// Runs every demo step against one simulator and reports the results twice over: as notes while
// the steps run, and as a JSON result at the end.
class DemoCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.add_flag("--log", log_, "Show the library's log lines on standard error");
    app.footer(
        "Starts the ad-service simulator on a free port of 127.0.0.1, loads a live and a\n"
        "live-pause stream from it, loads a stream that the service refuses with a failover\n"
        "URL set, sends one tracking beacon that the simulator records, and plays by script\n"
        "in virtual time (see kalvora play) a live break of two adverts and an on-demand\n"
        "stream with a pre-roll, a mid-roll and a post-roll, checking the content events and\n"
        "the impression, start, quartile and complete beacons that the simulator recorded.\n"
        "Last, the real player plays a live stream with a break of two adverts in real time\n"
        "(about ten seconds), showing its events as they happen and the beacons recorded.\n"
        "Exit status: 0 when every step went as expected, 1 otherwise.");
  }

  int run(Output& output) override {
    showLibraryLog(log_);
    simulator::AdServiceSimulator simulator;
    // Port 0 lets the system pick a free port, so the base URL is known only after this call.
    if (!simulator.start(0)) {
      output.error("cannot start the ad-service simulator on 127.0.0.1");
      return 1;
    }
    // Kept for the result: the simulator has no base URL once it has stopped.
    const std::string baseURL = simulator.baseURL();
    output.note("Ad-service simulator at " + baseURL);

    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    bool allOk = true;
    {
      // The inner scope destroys the context, with the loads that steps have stored in it, before
      // the simulator it refers to is stopped.
      DemoContext context(simulator);
      // Set before the first step, because the load steps read or copy these properties; the
      // scripted and real-time steps pass the same limit in their own settings.
      context.properties.setTimeout(kDemoLoadTimeout);
      context.note = [&output](const std::string& line) { output.note(line); };
      for (const DemoStep& step : demoSteps()) {
        DemoStepResult result = step.run(context);
        // The step has already run by now, so an earlier failure doesn't skip later steps; it only
        // keeps allOk false.
        allOk = allOk && result.ok;
        output.note(std::string(result.ok ? "[ok]     " : "[FAILED] ") + step.name + ": " +
                    result.summary);
        nlohmann::ordered_json entry;
        entry["name"] = step.name;
        entry["ok"] = result.ok;
        entry["summary"] = result.summary;
        // Moved last, once the other fields of the result have been read.
        entry["details"] = std::move(result.details);
        steps.push_back(std::move(entry));
      }
    }
    simulator.stop();

    output.note(allOk ? "Every step went as expected." : "Some steps did not go as expected.");
    // Gathers the failed names from the JSON entries, so it must run before `steps` is moved into
    // the result below. If "failover" and "vod" fail, the message ends in "failover, vod".
    std::string failed;
    for (const auto& step : steps) {
      if (step["ok"].get<bool>()) continue;
      failed += (failed.empty() ? "" : ", ") + step["name"].get<std::string>();
    }
    // Built even when nothing failed, but used only when allOk is false.
    const ErrorReport failure =
        ErrorReport::fromMessage("demo steps that did not go as expected: " + failed);
    if (output.json()) {
      nlohmann::ordered_json result;
      result["baseURL"] = baseURL;
      result["ok"] = allOk;
      result["steps"] = std::move(steps);
      if (!allOk) result["error"] = failure.json();
      output.print(result);
    }
    if (!allOk) output.errorLine(failure);
    return allOk ? 0 : 1;
  }

 private:
  // Bound to --log in configure() and written by the parse, so the command object must outlive
  // parsing.
  bool log_ = false;
};

const CommandRegistration kDemo{
    "demo",
    "Run the simulator and show loads, a failover, beacons, a live break, an on-demand stream and "
    "a real player",
    [] { return std::make_unique<DemoCommand>(); }};

}  // namespace

}  // namespace kalvora::cli
