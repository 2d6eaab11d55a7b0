// RealPlayRunner: plays a loaded stream for real, in real time, and records its timeline.
//
// The stream is loaded as a host loads it (StreamLoad.h). When the initialisation is heard
// (time 0 of the timeline) the runner puts the player adapter (OrvKalvoraVideoPlayer) on the
// stream the service returned, hands it to the session manager, subscribes a TimelineRecorder
// and only then attaches the real player (OrvDemuxPlayer), which opens the stream; when the
// adapter reports the stream ready the runner starts it, as the integration manager does. The
// run then goes on under the real clock on the main run loop until the time limit passes, the
// on-demand stream ends, the player fails, the caller's stop condition holds or stop() is
// called. The timeline has the scripted harness's entries (callbacks, beacons as sent, polls,
// errors), stamped in seconds since time 0, and `final` is the harness's closing state.
//
// With --set useProxy=true a live kind goes through the init proxy (RealPlayProxyLoad.h): the
// real player and its adapter are made before the load and open the session adapter's player
// URL, so the player's own request initialises the session; start() then binds that adapter
// without opening the stream again, and starts it at once when the player was ready first.
//
// The session manager is used directly rather than through OrvKalvoraManager: the timeline needs
// the recorder subscribed from the start (the manager subscribes only itself and forwards only
// part of the analytic callbacks), the load's outcome for a failure's report, and the session
// for the closing state.
//
// run() and the callbacks on the main thread; stop() from any thread, and from a signal handler
// (it only sets a flag). One run at a time: the recorder's hooks are process-wide.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/platform/URL.h"
#include "tools/cli/StreamLoad.h"
#include "tools/cli/play/PlayRunner.h"
#include "tools/cli/play/Timeline.h"

namespace orvcore {
class OrvPlayer;
}

namespace kalvora {
class OrvKalvoraVideoPlayer;
}

namespace kalvora::cli {

// Where a real run stands, as a progress display shows it.
struct RealPlayProgress {
  double seconds = 0;   // since time 0
  double playhead = 0;  // the player's
  bool inAdBreak = false;
  // The advert playing, with its place in the break (1 for the first); absent between adverts.
  std::optional<std::string> advert;
  std::int64_t advertNumber = 0;
};

struct RealPlayRequest {
  // How long a live stream plays when the caller gives no limit.
  static constexpr double kDefaultLiveSeconds = 60;

  const StreamKind* kind = nullptr;
  std::optional<platform::URL> url;
  // --set values, as the scripted harness takes them.
  std::vector<std::string> settings;
  std::uint64_t seed = PlayRequest::kDefaultSeed;
  // Seconds of the timeline after which the run ends; absent: kDefaultLiveSeconds for the live
  // kinds, no limit on demand (the stream's end ends the run).
  std::optional<double> seconds;
  // Lets the media library's own log lines through; they are quiet otherwise, as they would
  // drown the timeline.
  bool mediaLog = false;
  // Records the run (RecordingSession.h) into the result's played.recording.
  bool record = false;

  // Each timeline entry, in order, soon after it was added (within a tick).
  std::function<void(const Timeline::Entry&)> onEntry;
  // Every tick (about ten times a second) while the stream plays.
  std::function<void(const RealPlayProgress&)> onProgress;
  // Ends the run once it holds for an entry (the demo stops after its break has ended).
  std::function<bool(const Timeline::Entry&)> stopAfter;
};

struct RealPlayResult {
  enum class Ending { notLoaded, timeLimit, streamEnded, playerFailed, stopped, stopCondition };

  PlayResult played;
  Ending ending = Ending::notLoaded;
};

// "time limit", "stream ended" and so on, for people and JSON.
const char* endingText(RealPlayResult::Ending ending);

class RecordingSession;

class RealPlayRunner {
 public:
  explicit RealPlayRunner(RealPlayRequest request);
  ~RealPlayRunner();
  RealPlayRunner(const RealPlayRunner&) = delete;
  RealPlayRunner& operator=(const RealPlayRunner&) = delete;

  RealPlayResult run();
  // Async-signal-safe: only sets a flag that the next tick reads.
  void stop() { stopRequested_.store(true, std::memory_order_relaxed); }

  struct Watcher;

 private:
  void start();
  void tick();
  void deliverEntries();
  // Stops the player and lets what it set going run out.
  void finish();
  // Ends the session and removes every hook; safe to call twice.
  void tearDown();
  // Lets the beacons and polls already under way complete, within the load's time limit.
  void settle();
  nlohmann::ordered_json finalState() const;

  RealPlayRequest request_;
  KRSessionProperties properties_;
  std::shared_ptr<Timeline> timeline_;
  std::shared_ptr<TimelineRecorder> recorder_;
  LoadOutcome load_;
  std::shared_ptr<KRVideoPlayer> adapter_;
  // Through the init proxy: the adapter that opened the player URL, until start() binds it.
  std::shared_ptr<OrvKalvoraVideoPlayer> proxiedAdapter_;
  std::shared_ptr<orvcore::OrvPlayer> player_;
  std::shared_ptr<Watcher> watcher_;
  std::size_t delivered_ = 0;
  RealPlayProgress progress_;
  std::optional<RealPlayResult::Ending> ending_;
  // The media library's log level before the run, put back after it.
  std::optional<int> mediaLogLevel_;
  std::unique_ptr<RecordingSession> recording_;
  std::atomic<bool> stopRequested_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace kalvora::cli
