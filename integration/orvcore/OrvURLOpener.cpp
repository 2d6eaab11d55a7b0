/*
 * Checks that a string is an http or https URL with a plausible host and port, then either passes
 * it to an installed handler or starts a program with it as the last argument. openURL runs the
 * check first, so neither path sees a refused string. The handler and program sit behind one mutex
 * and are copied out before use. A started program is waited for on a detached thread, so the
 * caller doesn't block until it exits.
 */
#include "orvcore/OrvURLOpener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "orvcore/OrvLogger.h"

extern char** environ;

namespace orvcore {

namespace {

// Far beyond any real click-through page, and well inside what a program's argument may hold.
constexpr std::size_t kMaximumURLLength = 8192;
// How much of a refused URL the log shows.
constexpr std::size_t kLoggedURLLength = 200;

bool isControlOrSpace(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// Folds only ASCII letters, so the result doesn't depend on the locale: "HTTPS" matches "https".
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Bytes from 0x80 up let host names written in UTF-8 through. A colon, '@' or bracket is refused,
// so leftovers of a badly split authority fail here.
bool isHostCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '%' || c >= 0x80;
}

bool isIPv6Character(unsigned char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
         c == '.';
}

bool isValidHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // Three characters is the least that leaves something between the brackets, so "[]" is
    // refused. Only the characters inside are checked, not the grammar of the address.
    if (host.size() < 3 || host.back() != ']') return false;
    for (unsigned char c : host.substr(1, host.size() - 2))
      if (!isIPv6Character(c)) return false;
    return true;
  }
  for (unsigned char c : host)
    if (!isHostCharacter(c)) return false;
  return true;
}

// An empty port passes, because a URL without a colon arrives here with one.
bool isValidPort(std::string_view port) {
  if (port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

// The URL as a log line may show it: control characters escaped, long ones cut.
std::string printable(std::string_view url) {
  std::string text;
  for (unsigned char c : url.substr(0, kLoggedURLLength)) {
    if (c < 0x20 || c == 0x7F) {
      // Backslash, 'x', two hex digits and the terminating null; a newline becomes \x0A.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  if (url.size() > kLoggedURLLength) text += "...";
  return text;
}

void waitInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      pid_t waited;
      do {
        // A signal can interrupt the wait before the child has ended, so EINTR tries again.
        waited = waitpid(pid, &status, 0);
      } while (waited < 0 && errno == EINTR);
      if (waited == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        // This is the raw wait status, not the exit code: on Linux an exit code of 1 shows as 256.
        ORV_LOG_ERROR("The URL handler failed (status " + std::to_string(status) + ")");
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is only reaped when this process ends; opening still worked.
    ORV_LOG_ERROR("Could not wait for the URL handler");
  }
}

}  // namespace

// A handler, when set, takes precedence over the program; an empty one brings the program back
// into use.
struct OrvURLOpener::State {
  mutable std::mutex mutex;
  std::vector<std::string> program{"xdg-open"};
  std::function<void(const std::string&)> handler;
};

OrvURLOpener::OrvURLOpener() : state_(new State()) {}

OrvURLOpener& OrvURLOpener::shared() {
  // Never destroyed: background waits and late callers may still reach it at process exit.
  static auto* instance = new OrvURLOpener();
  return *instance;
}

void OrvURLOpener::setProgram(std::vector<std::string> argv) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->program = std::move(argv);
}

std::vector<std::string> OrvURLOpener::program() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->program;
}

void OrvURLOpener::setHandler(std::function<void(const std::string& url)> handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->handler = std::move(handler);
}

bool OrvURLOpener::isOpenableURL(std::string_view url) {
  if (url.empty() || url.size() > kMaximumURLLength) return false;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (isControlOrSpace(c)) return false;
    // The C1 control characters, U+0080 to U+009F, in UTF-8.
    if (c == 0xC2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(url[i + 1]) <= 0x9F)
      return false;
  }
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return false;
  const auto scheme = url.substr(0, separator);
  if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https")) return false;

  auto authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty()) return false;
  std::string_view host = authority;
  std::string_view port;
  // The colons inside a bracketed address don't start a port, so the search begins at the bracket:
  // "[::1]:80" gives host "[::1]" and port "80". Without a closing bracket nothing is found, and
  // isValidHost refuses the whole authority.
  const auto colon =
      authority.front() == '[' ? authority.find(':', authority.find(']')) : authority.find(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  return isValidHost(host) && isValidPort(port);
}

bool OrvURLOpener::openURL(std::string_view url) {
  if (!isOpenableURL(url)) {
    ORV_LOG_ERROR("Refused to open URL: " + printable(url));
    return false;
  }
  std::function<void(const std::string&)> handler;
  std::vector<std::string> program;
  {
    // The lock ends with this block, so a handler may call setHandler or openURL again without
    // deadlock.
    std::lock_guard<std::mutex> lock(state_->mutex);
    handler = state_->handler;
    program = state_->program;
  }
  std::string text(url);
  if (handler) {
    handler(text);
    return true;
  }
  if (program.empty()) {
    ORV_LOG_ERROR("No program to open URLs with");
    return false;
  }

  // These pointers borrow from program and text, which must stay unchanged until the spawn
  // returns. No shell is involved, so '&' or ';' in the URL has no special meaning here.
  std::vector<char*> argv;
  for (auto& argument : program) argv.push_back(argument.data());
  argv.push_back(text.data());
  argv.push_back(nullptr);

  // The handler has no business with the host's input.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno isn't consulted.
  if (result != 0) {
    ORV_LOG_ERROR("Could not start " + program.front() + ": " +
                  std::error_code(result, std::generic_category()).message());
    return false;
  }
  waitInBackground(pid);
  // True means the program was started; its later failure only reaches the log.
  return true;
}

}  // namespace orvcore
