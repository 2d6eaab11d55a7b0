// TimelineFormat: how "kalvora play" prints a run.
//
// As JSON the run is one object {"timeline": [...], "final": {...}}; for people it is one line
// per timeline entry (virtual seconds with three decimals, the kind, then what happened) and a
// closing "final" line; a policy entry reads "question -> answer". Both are byte-for-byte the same
// for the same run. Any thread.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/cli/play/PlayRunner.h"

namespace kalvora::cli {

class TimelineFormat {
 public:
  static nlohmann::ordered_json toJSON(const PlayResult& result);
  static void printText(std::ostream& out, const PlayResult& result);
  // One entry as its line for people, without the line break.
  static std::string lineOf(const Timeline::Entry& entry);
};

}  // namespace kalvora::cli
