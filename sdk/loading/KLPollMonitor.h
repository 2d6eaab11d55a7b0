// KLPollMonitor: an optional, process-wide listener of poll outcomes, for diagnostics and tools.
//
// Every poll operation (VAST, VMAP, pause URL) reports one record just before its outcome
// reaches the session manager, on the main thread. The library installs no listener; the play
// harness of the kalvora tool does, to show each poll in its timeline. Setting the listener is
// safe from any thread; the listener itself is called on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kalvora {

struct KLPollRecord {
  enum class Kind { VAST, VMAP, LivePause };
  enum class Outcome { Parsed, Empty, Failed };

  Kind kind = Kind::VAST;
  std::string url;
  // HTTP status of the answer; 0 when no answer came (transport error).
  std::int64_t status = 0;
  Outcome outcome = Outcome::Failed;
  // Adverts added to the live break (VAST) or breaks added to the timeline (VMAP).
  std::int64_t added = 0;
  // The delay the poll asked for before the next one, in whole seconds (successes only).
  std::optional<std::int64_t> retry;
  // The error's code and domain on failure.
  std::optional<std::int64_t> errorCode;
  std::string errorDomain;
};

class KLPollMonitor {
 public:
  using Listener = std::function<void(const KLPollRecord&)>;

  // Replaces the listener; an empty function removes it.
  static void setListener(Listener listener);
  // Called by the poll operations on the main thread.
  static void report(const KLPollRecord& record);
};

}  // namespace kalvora
