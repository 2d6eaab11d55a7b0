// `kalvora serve` as a user runs it: a child process that prints its URLs and stops on a signal.
// The tool is looked up beside this test program's build folder (tools/kalvora); the tests skip
// when it has not been built.

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Runs the built tool as a real child process and checks what its user would see: a JSON line on
// standard output, working URLs behind it and the exit status. The child gets this program's
// environment and a pipe for its output. A test reads a line first, which also tells it that the
// tool has got that far, then makes requests or sends a signal, and asks for the exit status last.
// Waits for output and exit are bounded, and a child left running by a failed assertion is killed
// and reaped by its owner's destructor.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<fs::path> kalvoraTool() {
  std::error_code failure;
  const fs::path self = fs::read_symlink("/proc/self/exe", failure);
  if (failure) return std::nullopt;
  // Two steps up from the program itself: /build/tests/serve_test leads to /build/tools/kalvora.
  const fs::path tool = self.parent_path().parent_path() / "tools" / "kalvora";
  if (!fs::exists(tool, failure)) return std::nullopt;
  return tool;
}

// A running `kalvora` child with its standard output on a pipe.
class ToolProcess {
 public:
  explicit ToolProcess(const fs::path& tool, std::vector<std::string> arguments) {
    int pipeEnds[2];
    // Both fields are still -1 here, so started() is false and the destructor has nothing to
    // release.
    if (pipe(pipeEnds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    // The program's own name goes in before any pointer is taken, because inserting moves the
    // strings and would leave earlier pointers dangling.
    arguments.insert(arguments.begin(), tool.string());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number and may leave the pid unspecified, hence the explicit
    // -1.
    if (posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end; otherwise the pipe would never report its
    // end after the child exits, and readLine would wait out its limit.
    close(pipeEnds[1]);
    out_ = pipeEnds[0];
  }
  ~ToolProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  bool started() const { return pid_ > 0; }

  // The next line of standard output, waiting up to the limit; absent at the end or time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds limit) {
    // Fixed once, so a line that arrives in several pieces shares one limit instead of restarting
    // it with each read.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      // Looks at the buffer before the pipe, since one read can bring several lines and the later
      // ones wait here.
      const std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{out_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      // At the end of output an unfinished last line is not returned; it stays in the buffer.
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void signal(int number) const { kill(pid_, number); }

  // The exit status once the child has ended, waiting up to the limit.
  std::optional<int> exitStatus(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The pid may be reused once reaped, so it is forgotten here and the destructor cannot
        // kill a stranger. started() is false from now on.
        pid_ = -1;
        // Death by a signal is reported the shell's way: SIGINT, number 2, gives 130, which keeps
        // it apart from a normal exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

TEST(ServeCommandTest, PrintsItsURLsServesThemAndStopsCleanlyOnASignal) {
  const auto tool = kalvoraTool();
  if (!tool) GTEST_SKIP() << "the kalvora tool is not built";
  for (const int stopSignal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(stopSignal);
    ToolProcess serve(*tool, {"serve", "--json"});
    ASSERT_TRUE(serve.started());
    const auto line = serve.readLine(30s);
    ASSERT_TRUE(line);
    const auto printed = nlohmann::json::parse(*line);
    const std::string base = printed["baseURL"];
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:"));
    std::string master;
    for (const auto& scenario : printed["scenarios"]) {
      if (scenario["name"] == "live") master = scenario["master"];
    }
    EXPECT_EQ(master, base + "/live/live/master.m3u8");

    httplib::Client client(base);
    // Leaves the path alone: the base is cut off the front and "/live/live/master.m3u8" remains.
    auto result = client.Get(master.substr(base.size()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_NE(result->body.find("#EXT-X-KALVORA-ANALYTICS-URL:\"" + base + "/analytics/live;"),
              std::string::npos);

    serve.signal(stopSignal);
    // Zero shows that the tool caught the signal and ended by itself; dying of it would give 130
    // for SIGINT or 143 for SIGTERM.
    EXPECT_EQ(serve.exitStatus(30s), 0);
  }
}

TEST(ServeCommandTest, RefusesScenarioFoldersThatDoNotLoadWithStatus2) {
  const auto tool = kalvoraTool();
  if (!tool) GTEST_SKIP() << "the kalvora tool is not built";
  // The process id keeps test programs running at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("kalvora-serve-" + std::to_string(getpid()));
  fs::create_directories(root / "broken");
  fs::create_directories(root / "empty");
  {
    std::FILE* file = std::fopen((root / "broken" / "scenario.json").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(R"({"analytics": ["/etc/hostname"]})", file);
    std::fclose(file);
  }
  // A folder with a bad scenario, one without any, and a scenario folder given in place of the
  // folder that holds it.
  const std::pair<fs::path, std::string> cases[] = {
      {root, "broken: "},
      {root / "empty", "holds no scenario folders"},
      {root / "broken", "is a scenario folder"},
  };
  for (const auto& [folder, message] : cases) {
    SCOPED_TRACE(folder.string());
    ToolProcess serve(*tool, {"serve", "--json", "--scenario", folder.string()});
    ASSERT_TRUE(serve.started());
    // The refusal is also expected as JSON on standard output, where a script reading --json would
    // look for it.
    const auto line = serve.readLine(30s);
    ASSERT_TRUE(line);
    EXPECT_NE(nlohmann::json::parse(*line)["error"]["message"].get<std::string>().find(message),
              std::string::npos)
        << *line;
    EXPECT_EQ(serve.exitStatus(30s), 2);
  }
  fs::remove_all(root);
}

}  // namespace
