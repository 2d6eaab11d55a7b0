// OrvDemuxPlayer::State: what the reader thread, the playback thread and the player's commands
// share for one opened stream, and the two threads' entry points.
//
// The threads hold the state, not the player, so a thread that outlives its player (detached
// when an observer destroys the player from its callback) touches nothing freed. Fields below
// "mutex" are guarded by it; the atomics may be read from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "integration/player/DemuxReader.h"
#include "kalvora/platform/Log.h"
#include "orvcore/OrvDemuxPlayer.h"

namespace orvcore {

inline void logPlayer(const std::string& message) {
  kalvora::platform::Log::write("[OrvDemuxPlayer] " + message);
}

// Tag bytes the reader may hold ahead of playback: a stream of huge tags must not grow the
// player without bound.
inline constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

struct OrvDemuxPlayer::State {
  std::string url;
  Options options;
  OrvDemuxPlayer* owner = nullptr;
  std::atomic<bool> ownerGone{false};

  std::mutex mutex;
  std::condition_variable wake;
  // Read by libavformat's interrupt callback without the lock.
  std::atomic<bool> stopping{false};
  bool tellWillStop = false;
  // Set once handleUrl has let go of the player, which an observer may then even destroy.
  bool launched = false;

  // Commands.
  bool wantPaused = false;
  std::optional<double> seekRequest;
  std::optional<bool> muteToReport;

  // Reader to playback.
  bool opened = false;
  bool readerDone = false;
  bool readerFailed = false;
  std::string readerError;
  std::deque<DemuxedPacket> queue;
  std::size_t queuedBytes = 0;
  std::uint64_t seekGeneration = 0;
  double seekTarget = 0;
  std::int64_t origin = 0;  // the stream's first video timestamp, for seeks

  // Answers to queries, any thread.
  std::atomic<double> currentTime{0};
  std::atomic<double> duration{0};
  std::atomic<bool> live{false};
  std::atomic<std::int64_t> playbackState{static_cast<std::int64_t>(OrvPlaybackState::idle)};
  std::atomic<std::int64_t> bufferingState{static_cast<std::int64_t>(OrvBufferingState::unknown)};

  // Calls every observer, without the lock; stops calling once the player is gone.
  void notify(const std::function<void(OrvPlayerEventObserver&, OrvPlayer&)>& call) {
    if (ownerGone.load()) return;
    OrvDemuxPlayer* player = owner;
    player->observable()->forEach([&](OrvPlayerEventObserver& observer) {
      if (!ownerGone.load()) call(observer, *player);
    });
  }
  std::atomic<std::thread::id> playbackThread{};
  bool onPlaybackThread() const { return playbackThread.load() == std::this_thread::get_id(); }

  void push(DemuxedPacket packet) {
    queuedBytes += packet.data.size();
    queue.push_back(std::move(packet));
  }
  void pop() {
    queuedBytes -= queue.front().data.size();
    queue.pop_front();
  }
  void clearQueue() {
    queue.clear();
    queuedBytes = 0;
  }
  bool queueFull() const {
    return queue.size() >= options.readAhead || queuedBytes >= kMaxQueuedBytes;
  }

  void setPlayback(OrvPlaybackState value, float rate) {
    playbackState.store(static_cast<std::int64_t>(value));
    if (!ownerGone.load()) owner->player().setCurrentRate(rate);
  }
};

using DemuxState = OrvDemuxPlayer::State;

// Stops both threads; the playback thread tells willStop when `tellObservers`.
void requestStop(DemuxState& state, bool tellObservers);

// The reader thread: opens the stream and reads packets ahead of playback.
void runDemuxReader(const std::shared_ptr<DemuxState>& state);
// The playback thread: readiness, pacing, tags, states, and every observer call.
void runDemuxPlayback(const std::shared_ptr<DemuxState>& state);

}  // namespace orvcore
