/*
 * Holds the latest requests in a bounded queue and gives them out as copies, as JSON text, or to a
 * caller waiting for one that fits. record() appends, drops the oldest entry when the queue is
 * full, and wakes the waiters, which then search the queue again. Both JSON forms, of one request
 * and of the whole log, build their entries through toJSONValue(). One mutex guards the queue and
 * the drop count.
 */
#include "tools/simulator/RequestLog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace kalvora::simulator {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

nlohmann::ordered_json toJSONValue(const RecordedRequest& request) {
  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  for (const auto& [name, value] : request.headers) {
    // Repeated names are joined, so values "1" and "2" become "1, 2". The lookup is exact: names
    // that differ in case stay separate keys.
    auto existing = headers.find(name);
    if (existing == headers.end()) {
      headers[name] = value;
    } else {
      *existing = existing->get<std::string>() + ", " + value;
    }
  }
  nlohmann::ordered_json entry;
  entry["method"] = request.method;
  entry["path"] = request.path;
  entry["query"] = request.query;
  entry["headers"] = std::move(headers);
  entry["time"] = formatISO8601(request.time);
  entry["status"] = request.status;
  // A request without a fault gets null here, not an empty string.
  entry["fault"] =
      request.fault.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(request.fault);
  return entry;
}

}  // namespace

// Gives the first match only; repeated headers are not joined as they are in toJSON().
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

// Paths and headers come from the network: invalid UTF-8 is replaced rather than thrown about.
std::string RecordedRequest::toJSON() const {
  return toJSONValue(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string formatISO8601(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto sinceEpoch = time.time_since_epoch();
  // duration_cast truncates toward zero, so 1 ms before the epoch gives 0 s and -1 ms; the
  // correction below makes that -1 s and 999 ms, printed as 1969-12-31T23:59:59.999Z.
  auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
  auto millis = duration_cast<milliseconds>(sinceEpoch - seconds).count();
  if (millis < 0) {  // times before 1970 round toward the earlier second
    seconds -= std::chrono::seconds(1);
    millis += 1000;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[96];  // room for any int the format could meet
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

// At least 1: with 0, record() would take the empty queue for a full one and pop from it.
RequestLog::RequestLog(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void RequestLog::record(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (requests_.size() == capacity_) {
      requests_.pop_front();
      ++dropped_;
    }
    requests_.push_back(std::move(request));
  }
  // Notified after the lock is released, so a woken waiter does not run straight into it.
  recorded_.notify_all();
}

std::vector<RecordedRequest> RequestLog::requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

std::vector<RecordedRequest> RequestLog::requestsMatching(std::string_view pathPrefix) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& request : requests_) {
    if (request.path.starts_with(pathPrefix)) matching.push_back(request);
  }
  return matching;
}

// The drop count is left as it is, so it runs on across clears.
void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::size_t RequestLog::droppedCount() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::optional<RecordedRequest> RequestLog::waitForRequest(
    const std::function<bool(const RecordedRequest&)>& predicate,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<RecordedRequest> found;
  // The condition is checked before any waiting, so a request already in the log is found at once,
  // the oldest match first. The predicate runs with the mutex held and must not call back into
  // this log. After a timeout without a match, `found` stays empty.
  recorded_.wait_for(lock, timeout, [&] {
    const auto match = std::find_if(requests_.begin(), requests_.end(), predicate);
    if (match == requests_.end()) return false;
    found = *match;
    return true;
  });
  return found;
}

std::string RequestLog::toJSON(std::string_view pathPrefix) const {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  {
    std::lock_guard lock(mutex_);
    for (const RecordedRequest& request : requests_) {
      if (request.path.starts_with(pathPrefix)) array.push_back(toJSONValue(request));
    }
  }
  // Written out after the lock is released, so a long log does not hold up record() during
  // formatting.
  return array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kalvora::simulator
