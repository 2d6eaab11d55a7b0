// RealPlayPrinter: how "kalvora play --player real" shows a run while it happens.
//
// Each timeline entry is printed as it arrives: for people as the scripted harness prints it
// (TimelineFormat::lineOf), as JSON one object per line. The run closes with the harness's
// "final" line (JSON: {"final": {...}, "ended": text}) and, for people, an "ended:" line. With
// a progress display (people on a terminal) one line on the error stream shows the position,
// the break and the advert, redrawn in place and wiped before any other line is printed, so
// that it never mixes with the timeline.
//
// Used by one thread at a time (the main thread, where the runner calls back).
#pragma once

#include <ostream>

#include "tools/cli/play/RealPlayRunner.h"

namespace kalvora::cli {

class RealPlayPrinter {
 public:
  RealPlayPrinter(std::ostream& out, std::ostream& err, bool json, bool progress);
  ~RealPlayPrinter();
  RealPlayPrinter(const RealPlayPrinter&) = delete;
  RealPlayPrinter& operator=(const RealPlayPrinter&) = delete;

  void entry(const Timeline::Entry& entry);
  void progress(const RealPlayProgress& progress);
  void finish(const RealPlayResult& result);
  // Wipes the progress line (before something else writes to the terminal).
  void clearProgress();

  // The progress line's text: "  12.3 s  playhead 11.9 s  break: advert 2 ls-2".
  static std::string progressText(const RealPlayProgress& progress);

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool json_;
  bool showProgress_;
  bool progressShown_ = false;
};

}  // namespace kalvora::cli
