/*
 * Collects the entries of a run behind one mutex, which also guards the origin that turns steady
 * clock readings into seconds; readers are given copies.
 */
#include "tools/cli/play/Timeline.h"

#include <cmath>

namespace kalvora::cli {

void Timeline::setOrigin(platform::Clock::SteadyTime origin) {
  std::lock_guard<std::mutex> guard(mutex_);
  origin_ = origin;
}

double Timeline::now() const {
  // Copied out first, so that the clock is read without the mutex held.
  platform::Clock::SteadyTime origin;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    origin = origin_;
  }
  const double seconds = platform::durationToSeconds(platform::clock().steadyNow() - origin);
  // 1.23456 s becomes 1235 ms, then 1.235.
  return std::round(seconds * 1000.0) / 1000.0;
}

void Timeline::add(std::string_view kind, const Entry& fields) {
  Entry entry;
  // now() locks the mutex itself, so it must run before the lock below: std::mutex is not
  // recursive.
  entry["t"] = now();
  entry["kind"] = kind;
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) entry[key] = value;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<Timeline::Entry> Timeline::entries() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_;
}

std::vector<Timeline::Entry> Timeline::entriesSince(std::size_t first) const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Keeps the iterator below within range.
  if (first >= entries_.size()) return {};
  return {entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end()};
}

std::size_t Timeline::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_.size();
}

}  // namespace kalvora::cli
