// kalvora serve: runs the ad-service simulator until SIGINT or SIGTERM.

#include <pthread.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli/Commands.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora::cli {

namespace {

class ServeCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.add_option("--port", port_, "Port to listen on at 127.0.0.1 (default: a free one)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--scenario", folders_,
                   "A folder of scenario folders to serve too (may be given more than once)")
        ->check(CLI::ExistingDirectory);
  }

  int run(Output& output) override {
    // Block the stop signals before the server's threads exist, so that they inherit the mask
    // and the signals reach only sigwait() below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    simulator::AdServiceSimulator simulator;
    std::error_code ignored;
    if (std::filesystem::is_directory(KALVORA_SCENARIO_DIR, ignored)) {
      for (const std::string& error : simulator.loadScenarios(KALVORA_SCENARIO_DIR)) {
        output.warning(error);
      }
    }
    bool loaded = true;
    for (const std::string& folder : folders_) {
      for (const std::string& error : simulator.loadScenarios(folder)) {
        output.error(error);
        loaded = false;
      }
    }
    if (!loaded) return 1;
    if (!simulator.start(port_)) {
      output.error("cannot listen on 127.0.0.1:" + std::to_string(port_));
      return 1;
    }

    nlohmann::ordered_json result;
    result["baseURL"] = simulator.baseURL();
    nlohmann::ordered_json scenarios = nlohmann::ordered_json::array();
    for (const std::string& name : simulator.scenarioNames()) {
      const auto scenario = simulator.scenario(name);
      nlohmann::ordered_json entry;
      entry["name"] = name;
      if (scenario && !scenario->description.empty()) entry["description"] = scenario->description;
      entry["master"] = simulator.masterURL(name);
      entry["redirect"] = simulator.redirectURL(name);
      entry["analytics"] = simulator.analyticsURL(name);
      scenarios.push_back(std::move(entry));
    }
    result["scenarios"] = std::move(scenarios);
    output.print(result);
    output.note("Serving until interrupted (Ctrl-C).");

    int received = 0;
    sigwait(&stopSignals, &received);
    simulator.stop();
    output.note("Stopped.");
    return 0;
  }

 private:
  int port_ = 0;
  std::vector<std::string> folders_;
};

const CommandRegistration kServe{"serve", "Run the ad-service simulator on 127.0.0.1",
                                 [] { return std::make_unique<ServeCommand>(); }};

}  // namespace

}  // namespace kalvora::cli
