/*
 * Runs a RealPlayRunner, prints its timeline entries and progress through a RealPlayPrinter as
 * they arrive, and turns the result into an exit status. While the run lasts, SIGINT calls the
 * runner's stop(), so run() can return and the result still be printed.
 */
#include "tools/cli/play/RealPlay.h"

#include "tools/cli/play/RealPlayPrinter.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

namespace kalvora::cli {

namespace {

// The run a SIGINT stops. A signal handler may touch only lock-free atomics.
std::atomic<RealPlayRunner*> interruptedRun{nullptr};
static_assert(std::atomic<RealPlayRunner*>::is_always_lock_free);

// Calls stop() inside the signal handler, so stop() must keep to what a handler may do.
extern "C" void stopOnInterrupt(int) {
  if (RealPlayRunner* runner = interruptedRun.load()) runner->stop();
}

// Routes SIGINT to the runner while it lives.
class InterruptRoute {
 public:
  // The runner is published before the handler is installed, so the first SIGINT already finds it.
  // The destructor goes the other way round.
  explicit InterruptRoute(RealPlayRunner& runner) {
    interruptedRun.store(&runner);
    struct sigaction action {};
    action.sa_handler = stopOnInterrupt;
    sigemptyset(&action.sa_mask);
    installed_ = sigaction(SIGINT, &action, &previous_) == 0;
  }
  ~InterruptRoute() {
    if (installed_) sigaction(SIGINT, &previous_, nullptr);
    interruptedRun.store(nullptr);
  }
  InterruptRoute(const InterruptRoute&) = delete;
  InterruptRoute& operator=(const InterruptRoute&) = delete;

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

std::string loadFailure(const nlohmann::ordered_json& load) {
  std::string reason = load.value("outcome", std::string("failed"));
  if (const auto error = load.find("error"); error != load.end() && error->contains("text")) {
    reason += ": " + (*error)["text"].get<std::string>();
  }
  return "the stream did not load (" + reason + ")";
}

}  // namespace

// Returns 0 on success, or 1 with `error` filled when the load or the player failed.
int playForReal(RealPlayRequest request, const RealPlayCall& call, std::string& error) {
  std::ostream& out = call.out ? *call.out : std::cout;
  std::ostream& err = call.err ? *call.err : std::cerr;
  // The printer is declared before the runner, whose callbacks refer to it, and so outlives it.
  RealPlayPrinter printer(out, err, call.json, isatty(STDERR_FILENO) == 1);
  request.onEntry = [&printer](const Timeline::Entry& entry) { printer.entry(entry); };
  request.onProgress = [&printer](const RealPlayProgress& progress) { printer.progress(progress); };

  RealPlayRunner runner(std::move(request));
  RealPlayResult result;
  {
    // The inner block gives SIGINT its previous handling back before the result is printed.
    InterruptRoute route(runner);
    result = runner.run();
  }
  if (!result.played.loaded) {
    error = loadFailure(result.played.load);
    return 1;
  }
  printer.finish(result);
  if (result.ending == RealPlayResult::Ending::playerFailed) {
    error = "playback failed: the player could not play the stream";
    return 1;
  }
  return 0;
}

}  // namespace kalvora::cli
