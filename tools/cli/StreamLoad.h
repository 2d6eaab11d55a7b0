// StreamLoad: loads one stream through the session manager, as a host does, and waits on the
// main run loop until the manager's observer hears the outcome.
//
// The stream kinds are a table, so that a command offers one option per kind (--live,
// --live-pause) and a new kind is one more row. The description of an outcome is shared by
// the commands that load streams (load, demo). Main thread only: the waiting runs the main run
// loop, on which the observer is called.
#pragma once

#include "kalvora/KRSessionManager.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/KRStream.h"
#include "kalvora/platform/Error.h"
#include "kalvora/platform/URL.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::cli {

struct StreamKind {
  std::string_view name;         // "live", as printed
  std::string_view option;       // "--live", the option of the load command
  std::string_view description;  // for --help
  // Starts the load through the matching class operation of KRSessionManager; gives the
  // session adapter on the init proxy's path (useProxy), otherwise absent.
  std::shared_ptr<KRSessionAdapter> (*create)(const platform::URL& url,
                                              const KRSessionProperties& properties,
                                              KRSessionManager::ObserverPtr observer);
};

// On the init proxy's path the tool is the player: it opens the adapter's player URL through
// the loopback endpoint, with a User-Agent of its own, and the session initialises from what
// the proxy captured of that request.
inline constexpr std::string_view kPlayerUserAgentPrefix = "kalvora-player/";

struct ProxyLoad {
  std::string playerURL;              // the adapter's
  std::optional<std::string> opened;  // the loopback URL the tool opened; absent when none
  std::int64_t status = 0;            // of the player's request; 0 when no answer came
  std::size_t bytes = 0;              // of the playlist the player received
};

// The help heading of the stream options, of which a command takes exactly one.
inline constexpr std::string_view kStreamOptionGroup = "Stream (exactly one is required)";

const std::vector<StreamKind>& streamKinds();
const StreamKind* streamKindNamed(std::string_view name);

// The result of one load. Holding it keeps the manager; dropping it shuts the manager down.
// On the proxy path it names what the tool, as the player, opened and received.
struct LoadOutcome {
  LoadOutcome() = default;
  LoadOutcome(LoadOutcome&&) = default;
  LoadOutcome& operator=(LoadOutcome&&) = default;
  ~LoadOutcome();

  // False when the observer heard nothing within the wait limit.
  bool finished = false;
  std::shared_ptr<KRSessionManager> manager;  // on success
  std::shared_ptr<KRStream> stream;           // on success; may be absent
  platform::ErrorPtr error;                   // on failure
  std::shared_ptr<KRSessionAdapter> adapter;  // on the init proxy's path
  std::optional<ProxyLoad> proxy;             // on the init proxy's path
  std::chrono::milliseconds waited{0};
  std::chrono::milliseconds limit{0};

  bool succeeded() const { return finished && manager != nullptr; }
};

// How long a load may take: the properties' timeout (twice over when a redirect is captured
// first) and a little more, so that the library's own time limit is what ends a slow load.
std::chrono::milliseconds loadWaitLimit(const KRSessionProperties& properties);

// How a caller waits for the outcome of a load.
struct LoadWait {
  // How long to wait; absent: loadWaitLimit() of the properties.
  std::optional<std::chrono::milliseconds> limit;
  // Called on the main thread when the wait starts and about every second while it goes on,
  // with the time waited and the limit; not called once the outcome is heard.
  std::function<void(std::chrono::milliseconds waited, std::chrono::milliseconds limit)> onWaiting;
};

LoadOutcome loadStream(const StreamKind& kind, const platform::URL& url,
                       const KRSessionProperties& properties, const LoadWait& wait = {});

// The outcome as a result object. With forPeople, numbers carry their meaning ("1 (live)") and
// empty fields are left out; otherwise every field is present (null when empty).
nlohmann::ordered_json describeOutcome(const LoadOutcome& outcome, bool forPeople);
nlohmann::ordered_json describeError(const platform::ErrorPtr& error, bool forPeople);

std::string_view initialisationStateName(std::int64_t state);
std::string_view playbackModeName(std::int64_t mode);

}  // namespace kalvora::cli
