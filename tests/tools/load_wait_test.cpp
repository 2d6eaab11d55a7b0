// kalvora load while it waits: the line a terminal shows meanwhile, and --timeout, the tool's own
// limit on the wait.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/simulator/AdServiceSimulator.h"
#include "tools/tool_process.h"

namespace kalvora::tooltest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the tool's load command against a local ad-service simulator whose master route is slowed
// by an injected fault, then checks what the wait looks like from outside. One test reads standard
// error as a terminal and as a pipe receive it; the other pits the tool's own time limit against
// the longer session timeout. Each test gets its own simulator, started in SetUp, and is skipped
// when the tool has not been built.
class LoadWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(toolPath())) GTEST_SKIP() << "the kalvora tool is not built";
    ASSERT_TRUE(simulator_.start());
  }

  simulator::AdServiceSimulator simulator_;
};

TEST_F(LoadWaitTest, ATerminalSeesWhatTheLoadWaitsForUntilItIsCleared) {
  const std::string url = simulator_.masterURL("live");
  // Long enough for the line to be shown again after a second.
  simulator_.setFault(simulator::Route::Master, simulator::Fault::delayed(1500ms).limitedTo(1));
  // The fault is limited to one request, so it is used up here and the piped and logged runs below
  // get their answers without the delay.
  const ToolResult watched =
      runTool({"load", "--live", url, "--json", "--set", "timeout=10"}, {.stderrOnTerminal = true});
  ASSERT_EQ(watched.status, 0) << watched.err;
  const json result = json::parse(watched.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << watched.out;
  EXPECT_EQ(result["outcome"], "initialised");

  // Carriage return plus the erase-to-end-of-line sequence. Each update begins with it, so a
  // shorter line leaves no remains of a longer one.
  const std::string clear = "\r\x1b[K";
  const std::string line =
      "kalvora: waiting for the session manager to load the live stream " + url + ": ";
  // The limit shown is 13 s for a session timeout set to 10, so the tool allows three seconds more
  // than the session does.
  EXPECT_TRUE(watched.err.starts_with(clear + line + "0 s (gives up after 13 s)")) << watched.err;
  EXPECT_NE(watched.err.find(clear + line + "1 s (gives up after 13 s)"), std::string::npos)
      << watched.err;
  EXPECT_TRUE(watched.err.ends_with(clear)) << "the line is cleared at the end:\n" << watched.err;
  EXPECT_EQ(watched.err.find('\n'), std::string::npos) << "updated in place:\n" << watched.err;

  // A pipe gets no such line; with the library's log on the terminal, each update is a line.
  const ToolResult piped = runTool({"load", "--live", url, "--json"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  const ToolResult logged = runTool({"load", "--live", url, "--log"}, {.stderrOnTerminal = true});
  EXPECT_EQ(logged.status, 0);
  // The terminal turns the newline into "\r\n". The text is searched for, not expected at the
  // start, because log lines share the stream.
  EXPECT_NE(logged.err.find(line + "0 s (gives up after 18 s)\r\n"), std::string::npos)
      << logged.err;
  EXPECT_EQ(logged.err.find("\x1b"), std::string::npos) << logged.err;
}

TEST_F(LoadWaitTest, TimeoutLimitsTheToolsWaitApartFromTheSessionTimeout) {
  // The delay outlasts both the 0.25 s limit and the 20 s session timeout, so an end after 250 ms
  // can only come from --timeout.
  simulator_.setFault(simulator::Route::Master, simulator::Fault::delayed(30s));
  const ToolResult run = runTool({"load", "--live", simulator_.masterURL("live"), "--timeout",
                                  "0.25", "--set", "timeout=20", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the load failed: no answer from the session manager within 250 ms"),
            std::string::npos)
      << run.err;
  const json result = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << run.out;
  EXPECT_EQ(result["outcome"], "no answer");
  EXPECT_GE(result["waitedMs"].get<int>(), 250);

  // Zero, negative, non-finite, too large and non-numeric values are usage errors: status 2, where
  // a load that failed gives 1.
  for (const char* bad : {"0", "-1", "nan", "inf", "86401", "soon"}) {
    SCOPED_TRACE(bad);
    const ToolResult refused =
        runTool({"load", "--live", simulator_.masterURL("live"), "--timeout", bad});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--timeout"), std::string::npos) << refused.err;
  }
}

}  // namespace
}  // namespace kalvora::tooltest
