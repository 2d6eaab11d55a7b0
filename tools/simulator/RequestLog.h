// RequestLog: the requests that the ad-service simulator answered, oldest first.
//
// Every request that reaches one of the simulated service's routes (not the /_sim control
// routes) is recorded once it has been answered, with the status it got. The log keeps the
// latest `capacity` entries and forgets older ones, so a long run cannot grow it without bound.
// All operations are safe from any thread; waitForRequest() is meant for tests that wait for a
// beacon or a poll to arrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvora::simulator {

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, percent escapes and ";" path parameters kept, without the query
  std::string query;  // as sent, without "?"; empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name
  std::chrono::system_clock::time_point time;                // when the request arrived
  int status = 0;                                            // the status answered
  std::string fault;  // the fault that shaped the answer, empty when none did

  // The first header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  // {"method", "path", "query", "headers": {name: value}, "time", "status", "fault"}; headers
  // sent more than once are joined with ", ". "time" is UTC, ISO 8601 with milliseconds.
  std::string toJSON() const;
};

// "2024-05-01T12:00:00.123Z"
std::string formatISO8601(std::chrono::system_clock::time_point time);

class RequestLog {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit RequestLog(std::size_t capacity = kDefaultCapacity);
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void record(RecordedRequest request);

  std::vector<RecordedRequest> requests() const;
  // The requests whose path starts with the prefix.
  std::vector<RecordedRequest> requestsMatching(std::string_view pathPrefix) const;
  void clear();
  // How many requests were dropped because the log was full.
  std::size_t droppedCount() const;

  // The first recorded request that satisfies the predicate, waiting up to the timeout for one to
  // arrive; absent when none did. Requests recorded before the call count too.
  std::optional<RecordedRequest> waitForRequest(
      const std::function<bool(const RecordedRequest&)>& predicate,
      std::chrono::milliseconds timeout) const;

  // A JSON array of the requests (RecordedRequest::toJSON()), oldest first; with a prefix, only
  // those whose path starts with it.
  std::string toJSON(std::string_view pathPrefix = {}) const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::deque<RecordedRequest> requests_;
  std::size_t dropped_ = 0;
};

}  // namespace kalvora::simulator
