// OrvSimulatedPlayer: an OrvPlayer that plays scripted streams on the run loop's clock, for tests
// and the command-line tool's demo.
//
// A script (OrvSimulatedStream) says, for the URLs the player opens, how long the stream is
// (0: live, never ends), how long opening takes, whether it fails to open, and what happens at
// playhead positions: ID3 tags, buffering episodes, stalls and errors. The playhead follows
// kalvora::platform::Clock's steady time while the player plays (times its speed), stands still
// while it opens, is paused, buffers, has failed, ended or stopped, and jumps on a seek; events
// that a seek jumps over are not delivered, and a seek back delivers them again. Each event fires
// at its exact playhead time: the player keeps one run-loop timer for the next due thing, so under
// a ManualClock advance() delivers it at that virtual instant.
//
// What observers hear, in order: when ready, streamReadyToPlay, onBufferingStateChanged (1) and
// onPlaybackStateChanged (1, or 2 when paused before ready); a failed opening or a fatal error,
// onOrvError (3) then onPlaybackStateChanged (3); the end of a vod stream, onPlaybackEnded then
// onPlaybackStateChanged (4); a stall, onPlaybackStalled alone (script a buffering episode with
// it to see it end); stop, willStop (the playhead still reads where it stopped) then
// onPlaybackStateChanged (0). play, pause and a seek off the end report
// onPlaybackStateChanged; setMuted reports changes only.
//
// The media player's rate reads the speed while the playhead moves and 0 otherwise; setRate with
// a positive rate changes the speed, with 0 pauses. When a buffering episode starts, the
// observers hear buffering state 2 while the rate still reads the speed it played at, and the rate
// drops to 0 right after: that is how they tell buffering during playback from buffering while
// paused.
//
// A URL that the library's init proxy takes (a session adapter's player URL) is opened the way
// a real player opens it: through the loopback endpoint (kalvora/platform/LoopbackEndpoint.h),
// with a GET of the playlist and then of the first URI it names, both with the player's own
// User-Agent (kUserAgent). The stream becomes ready (after its script's opening time) only when
// both answer 2xx with a body and the first is an HLS playlist; otherwise it fails to open, as a
// script's failsToOpen does. Every other URL opens on the script alone, without the network.
//
// Threads: commands and readers from any thread. Observers are called on the main thread only,
// from the run loop's timers and posts, never inside a command. Own it by a std::shared_ptr
// (std::make_shared): its timers and posts hold it weakly, so a player that goes away simply
// stops.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/platform/Clock.h"
#include "kalvora/platform/Timer.h"
#include "orvcore/OrvPlayer.h"

namespace orvcore {

// One scripted happening at a playhead position (seconds).
struct OrvSimulatedEvent {
  enum class Kind { timedMetadata, buffering, stall, error };

  Kind kind = Kind::timedMetadata;
  double position = 0;
  std::vector<OrvMetadataItem> metadata;     // timedMetadata: the items of one tag
  double seconds = 0;                        // buffering: how long the playhead waits
  std::int64_t code = kOrvErrorRecoverable;  // error: kOrvErrorFatal also fails playback

  static OrvSimulatedEvent tag(double position, std::vector<OrvMetadataItem> metadata);
  static OrvSimulatedEvent buffering(double position, double seconds);
  static OrvSimulatedEvent stall(double position);
  static OrvSimulatedEvent error(double position, std::int64_t code);
};

// The script of one stream.
struct OrvSimulatedStream {
  double duration = 0;       // seconds; 0 for a live stream
  double openingTime = 0;    // from handleUrl to ready; 0 means the next turn of the run loop
  bool failsToOpen = false;  // instead of ready: a fatal error and playback state failed
  // Any order; events at one position happen in the order given. Events past a vod stream's
  // duration never happen.
  std::vector<OrvSimulatedEvent> events;
};

class OrvSimulatedPlayer final : public OrvPlayer,
                                 public std::enable_shared_from_this<OrvSimulatedPlayer> {
 public:
  // What the player sends as its User-Agent when it fetches a proxied stream.
  static constexpr std::string_view kUserAgent = "OrvSimulatedPlayer/1.0";
  // The longest a proxied stream's requests may take, seconds, before it fails to open.
  static constexpr double kFetchTimeout = 10;

  // The default stream is the script of every URL without one of its own.
  explicit OrvSimulatedPlayer(OrvSimulatedStream defaultStream = {});
  ~OrvSimulatedPlayer() override;

  OrvSimulatedPlayer(const OrvSimulatedPlayer&) = delete;
  OrvSimulatedPlayer& operator=(const OrvSimulatedPlayer&) = delete;

  // Scripts take effect with the next handleUrl. Events at positions that are not numbers are
  // dropped (and logged); negative positions and lengths count as 0.
  void setStream(const std::string& url, OrvSimulatedStream stream);
  void setDefaultStream(OrvSimulatedStream stream);
  // The URL given to the last handleUrl; empty before the first and after stop.
  std::string url() const;

  // OrvPlayer
  void handleUrl(const std::string& url) override;
  void play() override;
  void pause() override;
  void stop() override;
  // Clamped to the stream (0 to the duration of a vod stream). A seek that leaves the end of an
  // ended stream leaves the player paused there.
  void seekTo(double seconds) override;
  double currentTime() const override;
  double duration() const override;
  OrvPlaybackState playbackState() const override;
  OrvBufferingState bufferingState() const override;
  bool isMuted() const override;
  void setMuted(bool muted) override;

  // The application's lifecycle, for tests and the tool: the observers hear
  // onHandledResignActive / onHandledDidBecomeActive on a later turn of the run loop.
  void resignActive();
  void becomeActive();

 private:
  using SteadyTime = kalvora::platform::Clock::SteadyTime;
  using Call = std::function<void(OrvPlayerEventObserver&, OrvPlayer&)>;

  static OrvSimulatedStream sanitized(OrvSimulatedStream stream);

  // All of the following with mutex_ held.
  bool movingLocked() const;
  double positionAtLocked(SteadyTime now) const;
  void settleLocked(SteadyTime now);
  void updateRateLocked();
  std::size_t firstEventFromLocked(double position) const;
  // When the moving playhead reaches a position (at once for one behind it).
  SteadyTime timeAtLocked(double position) const;
  // The next thing due at `now`, applied to the state; false when nothing is due.
  bool takeDueLocked(SteadyTime now, std::vector<Call>& calls);
  std::optional<SteadyTime> nextDeadlineLocked(SteadyTime now) const;

  void setSpeed(float rate);
  // Main thread: fires what is due, then waits for the next deadline.
  void runDue();
  void reschedule();
  // Reschedules now on the main thread, otherwise through a post.
  void requestReschedule();
  // Tells the observers on a later turn of the main run loop.
  void announce(std::vector<Call> calls);
  void deliver(const std::vector<Call>& calls);
  // The network part of opening a proxied URL; the outcome reaches fetched() on the main thread.
  void fetchProxied(const std::string& loopbackURL, std::uint64_t generation);
  // failure: why the stream did not open; empty when it did.
  void fetched(std::uint64_t generation, const std::string& failure);

  mutable std::mutex mutex_;
  OrvSimulatedStream defaultStream_;
  std::map<std::string, OrvSimulatedStream> streams_;

  std::string url_;
  OrvSimulatedStream stream_;
  bool open_ = false;         // handleUrl was called and no stop since
  bool opening_ = false;      // open, not yet ready
  bool fetching_ = false;     // opening a proxied URL: its requests are under way
  bool fetchFailed_ = false;  // the proxied URL's requests failed: the stream fails to open
  SteadyTime readyAt_{};
  bool wantsToPlay_ = true;  // what play/pause asked for before the stream was ready
  OrvPlaybackState state_ = OrvPlaybackState::idle;
  OrvBufferingState buffering_ = OrvBufferingState::unknown;
  std::optional<SteadyTime> bufferingUntil_;
  double position_ = 0;  // where the playhead stood at anchor_
  SteadyTime anchor_{};
  float speed_ = 1.0f;
  std::size_t nextEvent_ = 0;
  bool muted_ = false;
  std::uint64_t generation_ = 0;  // bumped by handleUrl and stop

  kalvora::platform::WeakTimer timer_;  // main thread only
};

}  // namespace orvcore
