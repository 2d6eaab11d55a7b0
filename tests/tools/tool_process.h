// ToolProcess: runs the built kalvora tool as a child process for the tests of its command line,
// with standard input fed from a text, and standard error on a pipe or on a pseudo-terminal
// (for what the tool shows only to a person at a terminal). Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kalvora::tooltest {

namespace fs = std::filesystem;

// The tool of the same build: <build>/tools/kalvora beside <build>/tests/<this test>.
inline fs::path toolPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path().parent_path() / "tools" / "kalvora";
}

struct ToolRun {
  std::string input = {};         // written to standard input, which is then closed
  bool stderrOnTerminal = false;  // standard error on a pseudo-terminal instead of a pipe
};

struct ToolResult {
  int status = -1;  // exit status; -1 when the tool did not exit by itself
  std::string out;
  std::string err;  // with a terminal, as the terminal got it (output "\n" arrives as "\r\n")
};

// A started tool whose outputs are collected until it exits or is killed.
class ToolProcess {
 public:
  ToolProcess(const std::vector<std::string>& args, const ToolRun& run = {}) {
    const std::string tool = toolPath().string();
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int in[2], out[2], err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    if (run.stderrOnTerminal) {
      if (!openTerminal(err)) return;
    } else if (pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int spawned = posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) {
      pid_ = -1;
      close(in[1]);
      return;
    }
    // Small inputs only: the pipe takes them whole before the tool reads.
    if (!run.input.empty() && write(in[1], run.input.data(), run.input.size()) < 0) pid_ = -1;
    close(in[1]);
  }
  ~ToolProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The next line of standard output, waiting up to the limit; absent at the end or time-out.
  // Standard error is collected meanwhile.
  std::optional<std::string> readLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t newline = result_.out.find('\n', taken_);
      if (newline != std::string::npos) {
        std::string line = result_.out.substr(taken_, newline - taken_);
        taken_ = newline + 1;
        return line;
      }
      if (!pump(deadline)) return std::nullopt;
    }
  }

  void signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
  }

  // Collects both outputs until the tool exits; kills it past the limit.
  ToolResult finish(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pump(deadline)) {
    }
    if (pid_ <= 0) return result_;
    const bool late = out_ >= 0 || err_ >= 0;
    if (late) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!late && WIFEXITED(status)) result_.status = WEXITSTATUS(status);
    return result_;
  }

 private:
  // A pseudo-terminal: the tool gets the terminal's side, the test reads the other.
  static bool openTerminal(int ends[2]) {
    const int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) return false;
    const char* name = ptsname(controller);
    const int terminal = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (terminal < 0) return false;
    ends[0] = controller;
    ends[1] = terminal;
    return true;
  }

  // Reads what is ready on the open outputs; false once both have ended or the deadline passed.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    if (out_ < 0 && err_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int* ends[2] = {&out_, &err_};
    std::string* sinks[2] = {&result_.out, &result_.err};
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        // A terminal whose other side has closed reports EIO rather than the end.
        close(fds[i].fd);
        *ends[i] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  ToolResult result_;
  std::size_t taken_ = 0;
};

// Runs the tool to its end.
inline ToolResult runTool(const std::vector<std::string>& args, const ToolRun& run = {}) {
  ToolProcess process(args, run);
  if (!process.started()) {
    ADD_FAILURE() << "cannot run " << toolPath();
    return {};
  }
  return process.finish();
}

}  // namespace kalvora::tooltest
