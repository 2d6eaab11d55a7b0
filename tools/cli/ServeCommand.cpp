// kalvora serve: runs the ad-service simulator until SIGINT or SIGTERM.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/cli/Commands.h"
#include "tools/cli/ScenarioDirectory.h"
#include "tools/simulator/AdServiceSimulator.h"
#include "tools/simulator/ScenarioLoader.h"

namespace kalvora::cli {

namespace {

// The simulator says only that it could not listen; binding the port once more here finds the
// system's reason.
std::string whyPortCannotBeBound(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  // SO_REUSEADDR keeps old connections that are still winding down from making the probe report a
  // port as taken when nothing listens on it.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The narrowing loses nothing, because --port accepts only 0 to 65535.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Saved at once, since close() may overwrite errno.
  const int reason = errno;
  ::close(fd);
  // The port may have come free between the simulator's attempt and this probe; then there is no
  // system reason to pass on.
  if (bound) return "the port could not be bound";
  if (reason == EADDRINUSE) {
    return "the port is already in use (another program listens there); choose another with "
           "--port, or leave it out for a free one";
  }
  if (reason == EACCES) return "permission denied (ports below 1024 need privileges)";
  return std::strerror(reason);
}

// Runs in a fixed order: block the stop signals, load the scenarios, start the server, print its
// address, then wait for a signal. Faults in the scenario folders given end the run before the
// server starts.
class ServeCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.add_option("--port", port_, "Port to listen on at 127.0.0.1 (default: a free one)")
        ->option_text("PORT")
        ->check(CLI::Range(0, 65535));
    app.add_option("--scenario", folders_,
                   "A folder of scenario folders (DIR/<name>/scenario.json) to serve too "
                   "(repeatable)")
        ->option_text("DIR")
        ->check(CLI::ExistingDirectory);
    app.add_option("--seed", seed_,
                   "Seed of the session ids the simulator draws, so that a scripted run against "
                   "it repeats byte for byte (default: a fresh one)")
        ->option_text("N");
    app.footer(
        "Prints the base URL and, for every scenario, its name, description, master,\n"
        "redirect, analytics and pause URLs, number of polls and gzip flag, then serves\n"
        "until SIGINT or SIGTERM. GET <base>/_sim/requests lists the requests received,\n"
        "POST <base>/_sim/faults makes routes fail (see the README). Entries of a\n"
        "--scenario folder that are not scenario folders (no scenario.json) are skipped\n"
        "with a warning.\n"
        "Exit status: 0 stopped by a signal, 1 the port cannot be bound, 2 bad arguments or\n"
        "a scenario folder that does not load.");
  }

  // Returns 0 only after a stop signal; bad folders give 2 and a failed start gives 1.
  int run(Output& output) override {
    // Block the stop signals before the server's threads exist, so that they inherit the mask
    // and the signals reach only sigwait() below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // sigwait() needs the signals blocked in the calling thread too. One that arrives while
    // scenarios are loading stays pending and ends the wait as soon as it begins.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    simulator::AdServiceSimulator simulator({.seed = seed_});
    std::error_code ignored;
    // scenarioDirectory() returns the environment setting without checking it, so the folder is
    // tested here. The error code overload keeps a failed test from throwing.
    if (const auto builtIn = scenarioDirectory();
        builtIn && std::filesystem::is_directory(*builtIn, ignored)) {
      // Faults in the built-in scenarios are only warnings, so the others can still be served;
      // faults in a --scenario folder stop the run below.
      for (const std::string& error : simulator.loadScenarios(*builtIn)) {
        output.warning(error);
      }
    }
    // Collected over all folders, so that one run names each fault and not just the first.
    std::vector<std::string> errors;
    for (const std::string& folder : folders_) {
      simulator::ScenarioLoader::Result loaded = simulator::ScenarioLoader::loadFolder(folder);
      // Nothing loaded and nothing wrong means that no scenario was found. If the folder itself
      // has a scenario.json, the user named one level too deep, for example DIR/basic where DIR
      // was meant, and the message says so.
      if (loaded.scenarios.empty() && loaded.errors.empty()) {
        const auto own = std::filesystem::path(folder) / simulator::ScenarioLoader::kScenarioFile;
        errors.push_back(std::filesystem::exists(own, ignored)
                             ? folder +
                                   " is a scenario folder; --scenario takes the folder "
                                   "that holds it"
                             : folder + " holds no scenario folders (" + folder +
                                   "/<name>/scenario.json)");
        continue;
      }
      for (const std::filesystem::path& entry : loaded.skipped) {
        output.warning("skipping " + entry.string() + ": not a scenario folder (no " +
                       simulator::ScenarioLoader::kScenarioFile + ")");
      }
      errors.insert(errors.end(), loaded.errors.begin(), loaded.errors.end());
      // Scenarios are added even when another folder had errors; this has no effect then, as the
      // run ends before the server starts.
      for (simulator::Scenario& scenario : loaded.scenarios) {
        simulator.addScenario(std::move(scenario));
      }
    }
    if (!errors.empty()) {
      // One message, so that --json still prints one document.
      std::string message = errors.front();
      for (std::size_t i = 1; i < errors.size(); ++i) message += "; " + errors[i];
      output.error(message);
      return 2;
    }
    if (!simulator.start(port_)) {
      // With port 0 the system picks the port, so there is no particular one to probe for a
      // reason.
      output.error(port_ == 0 ? std::string("cannot listen on 127.0.0.1: no free port")
                              : "cannot listen on 127.0.0.1:" + std::to_string(port_) + ": " +
                                    whyPortCannotBeBound(port_));
      return 1;
    }

    nlohmann::ordered_json result;
    // Read after start(), because with port 0 the port is not chosen before then.
    result["baseURL"] = simulator.baseURL();
    result["scenarios"] = simulator.scenarioList();
    // Printed before the wait, so that a calling script can pick up the URL while the server runs.
    output.print(result);
    output.note("Serving until interrupted (Ctrl-C).");

    int received = 0;
    // Blocks this thread until either signal comes. The number received is not looked at, since
    // both lead to the same orderly stop.
    sigwait(&stopSignals, &received);
    simulator.stop();
    output.note("Stopped.");
    return 0;
  }

 private:
  // 0 asks for a free port.
  int port_ = 0;
  std::vector<std::string> folders_;
  // Empty without --seed; handed to the simulator as it is.
  std::optional<std::uint64_t> seed_;
};

// The factory makes a new command, with its default options, on each call.
const CommandRegistration kServe{"serve", "Run the ad-service simulator on 127.0.0.1",
                                 [] { return std::make_unique<ServeCommand>(); }};

}  // namespace

}  // namespace kalvora::cli
