// Timeline: the entries of one play run, stamped with virtual time.
//
// Virtual time is the installed clock's steady time since the origin, the moment the session's
// initialisation was heard. Each entry is a JSON object whose first fields are "t" (seconds,
// rounded to the millisecond) and "kind" (action, callback, beacon, poll or error).
//
// Threads: add() may be called from any thread (beacons are recorded on the thread that sends
// them); entries come out in the order they were added.
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalvora/platform/Clock.h"

namespace kalvora::cli {

class Timeline {
 public:
  using Entry = nlohmann::ordered_json;

  void setOrigin(platform::Clock::SteadyTime origin);
  // Virtual seconds now, rounded to the millisecond.
  double now() const;

  // Adds {"t": now, "kind": kind} followed by the fields of `fields` (an object).
  void add(std::string_view kind, const Entry& fields);
  std::vector<Entry> entries() const;
  // The entries from index `first` on (none when there are no more): a reader that follows a
  // run as it goes copies each entry once.
  std::vector<Entry> entriesSince(std::size_t first) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  platform::Clock::SteadyTime origin_{};  // guarded by mutex_
  std::vector<Entry> entries_;            // guarded by mutex_
};

}  // namespace kalvora::cli
