// WaitingLine: one status line on standard error that tells a person at a terminal what the tool
// is waiting for ("waiting for ...: 3 s"), updated in place and cleared when the wait is over.
//
// Nothing is written unless standard error is a terminal, so pipes, logs and tests see the same
// output with or without it. When other lines go to the same terminal meanwhile (the library's
// log), each update is a line of its own instead, which those lines cannot run into. Main
// thread only.
#pragma once

#include <iostream>
#include <ostream>
#include <string_view>

namespace kalvora::cli {

class WaitingLine {
 public:
  enum class Mode { InPlace, Repeated };

  // Shows the line only when `enabled` (usually stderrIsTerminal()).
  WaitingLine(bool enabled, Mode mode, std::ostream& err = std::cerr);
  ~WaitingLine();  // clears the line
  WaitingLine(const WaitingLine&) = delete;
  WaitingLine& operator=(const WaitingLine&) = delete;

  // Replaces the line's text; unprintable bytes are escaped.
  void show(std::string_view text);
  void clear();

  static bool stderrIsTerminal();

 private:
  bool enabled_;
  Mode mode_;
  std::ostream& err_;
  bool shown_ = false;
};

}  // namespace kalvora::cli
