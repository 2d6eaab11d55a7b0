// RecordingInterceptor: the URL interceptor of a recorded run. It takes every http and https
// request of the library (not those of a player that maps its URLs through the loopback
// endpoint), forwards it upstream unchanged (same header fields, through a session
// that bypasses interception, redirects followed as the transfer layer follows them) and keeps
// a copy of each answer, so that a replay can answer the same requests the same way.
//
// The library is handed the answer as the recording keeps it (RecordedAnswer: only the header
// fields it reads), so the recorded run and its replay see the very same answers.
//
// Threads: registered and unregistered by its owner; startLoading runs on whatever thread starts
// a request and answers on the transfer thread; answers() from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/URLInterceptor.h"
#include "tools/cli/play/RecordedAnswer.h"

namespace kalvora::cli {

class RecordingInterceptor final : public platform::URLInterceptor,
                                   public std::enable_shared_from_this<RecordingInterceptor> {
 public:
  // Forwards to the network, or to `upstream` when given (a replay being recorded again).
  explicit RecordingInterceptor(std::shared_ptr<platform::URLInterceptor> upstream = nullptr)
      : upstream_(std::move(upstream)) {}

  bool canInitWithRequest(const platform::InterceptedRequest& request) override;
  void startLoading(platform::InterceptedRequest request,
                    std::function<void(platform::InterceptedAnswer)> client) override;

  // The answers so far, in the order their requests were made; a request still in flight has
  // none yet and is left out.
  std::vector<RecordedAnswer> answers() const;

 private:
  struct Slot {
    bool answered = false;
    RecordedAnswer answer;
  };

  void keep(const std::shared_ptr<Slot>& slot, RecordedAnswer answer);

  const std::shared_ptr<platform::URLInterceptor> upstream_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Slot>> slots_;  // guarded by mutex_, in request order
};

}  // namespace kalvora::cli
