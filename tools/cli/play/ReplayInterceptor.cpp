/*
 * Sorts the recorded answers into one queue per URL at construction, then gives each request the
 * front of its URL's queue, or an error once that queue is missing or empty.
 */
#include "tools/cli/play/ReplayInterceptor.h"

namespace kalvora::cli {

ReplayInterceptor::ReplayInterceptor(const std::vector<RecordedAnswer>& answers, Report unanswered)
    : unanswered_(std::move(unanswered)) {
  for (const RecordedAnswer& answer : answers) answers_[answer.url].push_back(answer);
}

bool ReplayInterceptor::canInitWithRequest(const platform::InterceptedRequest&) { return true; }

void ReplayInterceptor::startLoading(platform::InterceptedRequest request,
                                     std::function<void(platform::InterceptedAnswer)> client) {
  const std::string& url = request.url.absoluteString();
  std::optional<RecordedAnswer> recorded;
  {
    // The lock covers only the lookup and the pop, so the client and the report may start another
    // request or call answersLeft() without deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    // A drained queue stays in the map: a third request for a URL recorded twice still finds it,
    // hence the empty check.
    if (const auto queue = answers_.find(url); queue != answers_.end() && !queue->second.empty()) {
      recorded = std::move(queue->second.front());
      queue->second.pop_front();
    }
  }
  if (recorded) {
    client(recorded->toIntercepted());
    return;
  }
  if (unanswered_) unanswered_(url);
  platform::InterceptedAnswer failure;
  failure.error = platform::makeError(
      std::string(kReplayErrorDomain), kReplayErrorNoAnswer,
      {{std::string(platform::kErrorDescriptionKey), "the recording has no answer for " + url}});
  client(std::move(failure));
}

std::size_t ReplayInterceptor::answersLeft() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t left = 0;
  for (const auto& [url, queue] : answers_) left += queue.size();
  return left;
}

}  // namespace kalvora::cli
