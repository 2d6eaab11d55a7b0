// RealPlay: the real run of "kalvora play --player real": plays the stream with RealPlayRunner,
// printing it with RealPlayPrinter (a progress line only when the error stream is a terminal and
// the output is for people), and ends cleanly on SIGINT: the first one ends the run as if its
// time were up; the handler before the run is back in place once it returns.
//
// Main thread only; one run at a time.
#pragma once

#include <ostream>
#include <string>

#include "tools/cli/play/RealPlayRunner.h"

namespace kalvora::cli {

struct RealPlayCall {
  bool json = false;
  std::ostream* out = nullptr;  // standard output when absent
  std::ostream* err = nullptr;  // standard error when absent
};

// The exit status: 0 the run played (to its limit, its end or an interrupt), 1 the stream did
// not load or the player failed, with `error` saying what went wrong for the caller to report.
int playForReal(RealPlayRequest request, const RealPlayCall& call, std::string& error);

}  // namespace kalvora::cli
