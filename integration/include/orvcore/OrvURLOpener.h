// OrvURLOpener: opens an external URL with the desktop's handler, the way a phone's application
// object opens a web page.
//
// Only absolute http and https URLs without control characters or spaces are opened; anything
// else is refused (false) and logged. The URL is handed to the configured program as one element
// of an argument vector (by default {"xdg-open", URL}), started directly, never through a
// shell, and waited for on a background thread, so the caller is never blocked. Any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvcore {

class OrvURLOpener {
 public:
  static OrvURLOpener& shared();

  // The program and its leading arguments; the URL is appended as the last argument.
  void setProgram(std::vector<std::string> argv);
  std::vector<std::string> program() const;
  // Replaces starting a program, for tests and hosts with a toolkit of their own: called with
  // each URL that passed the checks, instead of the program.
  void setHandler(std::function<void(const std::string& url)> handler);

  // True when the URL was accepted and handed on (the program may still fail later).
  bool openURL(std::string_view url);

  // The check openURL makes.
  static bool isOpenableURL(std::string_view url);

 private:
  OrvURLOpener();
  struct State;
  State* state_;
};

}  // namespace orvcore
