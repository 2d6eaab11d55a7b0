// ReplayInterceptor: the URL interceptor of a replayed run. It takes every request the library
// makes, whatever its scheme, and answers it from a recording's answers: the recorded answers
// to one URL are handed out in the order they were recorded. A request with no answer left
// fails with kReplayErrorDomain's kReplayErrorNoAnswer and is reported to the owner; nothing a
// replay asks for ever reaches the network.
//
// Threads: registered and unregistered by its owner; startLoading on any thread (it answers at
// once, on that thread); the report is called there too.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/URLInterceptor.h"
#include "tools/cli/play/RecordedAnswer.h"

namespace kalvora::cli {

inline constexpr std::string_view kReplayErrorDomain = "kalvora.replay";
inline constexpr std::int64_t kReplayErrorNoAnswer = 1;

class ReplayInterceptor final : public platform::URLInterceptor {
 public:
  using Report = std::function<void(const std::string& url)>;

  ReplayInterceptor(const std::vector<RecordedAnswer>& answers, Report unanswered);

  bool canInitWithRequest(const platform::InterceptedRequest& request) override;
  void startLoading(platform::InterceptedRequest request,
                    std::function<void(platform::InterceptedAnswer)> client) override;

  // Recorded answers that no request has asked for yet.
  std::size_t answersLeft() const;

 private:
  const Report unanswered_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<RecordedAnswer>, std::less<>> answers_;  // guarded by mutex_
};

}  // namespace kalvora::cli
