// KLResourceFetch: the one-time fetch of a creative's resource and the bytes it delivers.
//
// start() begins at most one GET (5 s resource time-out) however often it is called; the
// started flag is set at once, before any byte arrives. The transfer completes on the transfer
// thread and publishes the bytes there, while hosts read them on the main thread, so the bytes
// sit behind a mutex and are handed out as immutable snapshots. A fetch that fails, times out or
// answers with a status outside 200-299 changes nothing; there is no retry. The bytes live in
// state shared with the transfer, so a creative destroyed mid-fetch is not written to.
//
// Threads: every operation may be called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kalvora/platform/URL.h"

namespace kalvora {

class KLResourceFetch {
 public:
  static constexpr double kResourceTimeout = 5.0;
  // The whole-transfer limit of fetches started from now on, kResourceTimeout unless set;
  // process-wide, so that a test can wait for a time-out without waiting seconds.
  static double resourceTimeout();
  static void setResourceTimeout(double seconds);

  KLResourceFetch();
  KLResourceFetch(const KLResourceFetch&) = delete;
  KLResourceFetch& operator=(const KLResourceFetch&) = delete;

  // Marks the fetch as started and, the first time only, GETs the URL (when there is one).
  void start(const std::optional<platform::URL>& url);
  bool isStarted() const { return started_.load(); }

  // Null while there are no bytes.
  std::shared_ptr<const std::string> bytes() const;
  void setBytes(std::optional<std::string> bytes);

 private:
  struct State {
    mutable std::mutex mutex;
    std::shared_ptr<const std::string> bytes;  // guarded by mutex
  };
  std::shared_ptr<State> state_;
  std::atomic<bool> started_{false};
};

}  // namespace kalvora
