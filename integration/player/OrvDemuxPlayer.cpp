#include "orvcore/OrvDemuxPlayer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "integration/player/DemuxReader.h"
#include "integration/player/Id3Tag.h"
#include "kalvora/platform/Log.h"
#include "platform/LoopbackEndpoint.h"

namespace orvcore {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTicksPerSecond = 90000.0;
// A playhead this far behind its next packet counts as waiting for media.
constexpr auto kBufferingGrace = std::chrono::milliseconds(250);
// While media is missing, how often the playback thread looks at the clock again.
constexpr auto kUnderrunPoll = std::chrono::milliseconds(50);

void log(const std::string& message) {
  kalvora::platform::Log::write("[OrvDemuxPlayer] " + message);
}

struct PendingTag {
  std::int64_t pts;
  std::vector<OrvMetadataItem> items;
};

}  // namespace

// What the two threads of one opened stream share. The threads hold it, not the player, so a
// thread that outlives its player (detached from inside a callback) touches nothing freed.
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

  void setPlayback(OrvPlaybackState value, float rate) {
    playbackState.store(static_cast<std::int64_t>(value));
    if (!ownerGone.load()) owner->player().setCurrentRate(rate);
  }
};

namespace {

using State = OrvDemuxPlayer::State;

void requestStop(State& state, bool tellObservers) {
  std::lock_guard lock(state.mutex);
  if (!state.stopping.load()) state.tellWillStop = tellObservers;
  state.stopping.store(true);
  state.wake.notify_all();
}

void runReader(const std::shared_ptr<State>& state) {
  DemuxReader reader([state] { return state->stopping.load(); });
  DemuxReader::Settings settings;
  settings.openAttempts = state->options.openAttempts;
  settings.retryDelay = state->options.retryDelay;
  settings.ioTimeout = state->options.ioTimeout;
  const auto wait = [&](std::chrono::milliseconds delay) {
    std::unique_lock lock(state->mutex);
    return !state->wake.wait_for(lock, delay, [&] { return state->stopping.load(); });
  };
  std::string error;
  const bool opened = reader.open(state->url, settings, wait, error);
  std::unique_lock lock(state->mutex);
  if (!opened) {
    state->readerFailed = !state->stopping.load();
    state->readerError = error;
    state->readerDone = true;
    state->wake.notify_all();
    return;
  }
  state->opened = true;
  state->duration.store(reader.duration());
  state->live.store(reader.isLive());
  state->wake.notify_all();

  std::uint64_t generation = 0;
  for (;;) {
    state->wake.wait(lock, [&] {
      return state->stopping.load() || state->seekGeneration != generation ||
             (!state->readerDone && state->queue.size() < state->options.readAhead);
    });
    if (state->stopping.load()) return;
    if (state->seekGeneration != generation) {
      generation = state->seekGeneration;
      const double target = state->seekTarget;
      const std::int64_t origin = state->origin;
      state->readerDone = false;
      state->readerFailed = false;
      lock.unlock();
      if (!reader.seek(target, origin, error)) log(error);
      lock.lock();
      continue;
    }
    lock.unlock();
    DemuxedPacket packet;
    const DemuxReader::Result result = reader.read(packet, error);
    lock.lock();
    // A seek made while reading throws away what was read for the old position.
    if (state->seekGeneration != generation) continue;
    switch (result) {
      case DemuxReader::Result::packet:
        packet.generation = generation;
        state->queue.push_back(std::move(packet));
        break;
      case DemuxReader::Result::interrupted:
        return;
      case DemuxReader::Result::failed:
        state->readerFailed = true;
        state->readerError = error;
        state->readerDone = true;
        break;
      case DemuxReader::Result::end:
        state->readerDone = true;
        break;
    }
    state->wake.notify_all();
  }
}

// The playback thread: readiness, pacing, tags, states, and every observer call.
class Playback {
 public:
  explicit Playback(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void run() {
    std::unique_lock lock(state_->mutex);
    if (waitForFirstVideo(lock)) {
      ready(lock);
      play(lock);
    }
    if (state_->tellWillStop) {
      lock.unlock();
      state_->notify([](OrvPlayerEventObserver& o, OrvPlayer& p) { o.willStop(p); });
    }
  }

 private:
  using Lock = std::unique_lock<std::mutex>;

  bool paced() const { return state_->options.paced; }
  Clock::time_point dueOf(std::int64_t pts) const {
    return anchorWall_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                             static_cast<double>(pts - anchorPts_) / kTicksPerSecond));
  }
  void publishPlayhead() {
    state_->currentTime.store(static_cast<double>(lastPts_ - state_->origin) / kTicksPerSecond);
  }

  template <typename Call>
  void tell(Lock& lock, Call call) {
    lock.unlock();
    state_->notify(call);
    lock.lock();
  }

  void fail(Lock& lock, const std::string& reason) {
    log("playback failed: " + reason);
    state_->setPlayback(OrvPlaybackState::failed, 0.0f);
    tell(lock, [](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackStateChanged(p); });
    tell(lock, [](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onOrvError(p, kOrvErrorFatal); });
  }

  // The open and the first packets, up to the first video packet.
  bool waitForFirstVideo(Lock& lock) {
    const auto hasVideo = [&] {
      return std::any_of(state_->queue.begin(), state_->queue.end(), [](const DemuxedPacket& p) {
        return p.kind == DemuxedPacket::Kind::video;
      });
    };
    state_->wake.wait(lock,
                      [&] { return state_->stopping.load() || state_->readerDone || hasVideo(); });
    if (state_->stopping.load()) return false;
    if (!hasVideo()) {
      fail(lock, state_->readerFailed || !state_->opened ? state_->readerError
                                                         : "the stream holds no video packet");
      return false;
    }
    for (const DemuxedPacket& p : state_->queue) {
      if (p.kind == DemuxedPacket::Kind::video) {
        state_->origin = p.pts;
        break;
      }
    }
    lastPts_ = state_->origin;
    return true;
  }

  void ready(Lock& lock) {
    state_->bufferingState.store(static_cast<std::int64_t>(OrvBufferingState::ready));
    tell(lock, [](OrvPlayerEventObserver& o, OrvPlayer& p) { o.streamReadyToPlay(p); });
    reportMute(lock);
    paused_ = state_->wantPaused;
    state_->setPlayback(paused_ ? OrvPlaybackState::paused : OrvPlaybackState::playing,
                        paused_ ? 0.0f : 1.0f);
    tell(lock, [](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackStateChanged(p); });
    reanchor(state_->origin);
  }

  void reanchor(std::int64_t pts) {
    anchorWall_ = Clock::now();
    anchorPts_ = pts;
  }

  void reportMute(Lock& lock) {
    if (!state_->muteToReport) return;
    const bool muted = *state_->muteToReport;
    state_->muteToReport.reset();
    tell(lock,
         [muted](OrvPlayerEventObserver& o, OrvPlayer&) { o.onMuteStateChangeWithIsMuted(muted); });
  }

  void setBuffering(Lock& lock, bool buffering) {
    if (buffering_ == buffering) return;
    buffering_ = buffering;
    state_->bufferingState.store(static_cast<std::int64_t>(buffering ? OrvBufferingState::buffering
                                                                     : OrvBufferingState::ready));
    tell(lock, [](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onBufferingStateChanged(p); });
  }

  void startSeek(Lock& lock) {
    const double duration = state_->duration.load();
    const double target = std::clamp(*state_->seekRequest, 0.0, duration);
    state_->seekRequest.reset();
    ++state_->seekGeneration;
    state_->seekTarget = target;
    state_->queue.clear();
    state_->readerDone = false;
    state_->readerFailed = false;
    tags_.clear();
    lastPts_ = state_->origin + static_cast<std::int64_t>(target * kTicksPerSecond);
    publishPlayhead();
    awaitingFirstPacket_ = true;
    if (ended_) {
      ended_ = false;
      state_->setPlayback(paused_ ? OrvPlaybackState::paused : OrvPlaybackState::playing,
                          paused_ ? 0.0f : 1.0f);
      tell(lock, [](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackStateChanged(p); });
    }
    state_->wake.notify_all();
  }

  // Parses a tag packet into the list of tags waiting for their time.
  void takeTag(const DemuxedPacket& packet) {
    Id3Tag tag;
    if (!tag.parseDemuxed(packet.data)) {
      log("skipped a timed ID3 tag at " +
          std::to_string(static_cast<double>(packet.pts - state_->origin) / kTicksPerSecond) +
          " s: " + tag.error());
      return;
    }
    if (tag.items().empty()) return;
    PendingTag pending{packet.pts, tag.items()};
    const auto at =
        std::upper_bound(tags_.begin(), tags_.end(), pending.pts,
                         [](std::int64_t pts, const PendingTag& t) { return pts < t.pts; });
    tags_.insert(at, std::move(pending));
  }

  void deliverTag(Lock& lock) {
    PendingTag tag = std::move(tags_.front());
    tags_.pop_front();
    tell(lock,
         [&tag](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onTimedMetadata(p, tag.items); });
  }

  // Whether the pacing must wait until `due`; false when it is time.
  bool waitUntil(Lock& lock, Clock::time_point due) {
    if (!paced() || Clock::now() >= due) return false;
    state_->wake.wait_until(lock, due);
    return true;
  }

  void play(Lock& lock) {
    State& s = *state_;
    while (!s.stopping.load()) {
      reportMute(lock);
      if (s.seekRequest) {
        startSeek(lock);
        continue;
      }
      if (s.wantPaused != paused_ && !ended_) {
        paused_ = s.wantPaused;
        if (!paused_) reanchor(lastPts_);
        s.setPlayback(paused_ ? OrvPlaybackState::paused : OrvPlaybackState::playing,
                      paused_ ? 0.0f : 1.0f);
        tell(lock, [](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackStateChanged(p); });
        continue;
      }
      if (paused_ || ended_) {
        s.wake.wait(lock);
        continue;
      }
      // Packets read before the latest seek are stale.
      while (!s.queue.empty() && s.queue.front().generation != s.seekGeneration) {
        s.queue.pop_front();
      }
      if (!s.queue.empty() && s.queue.front().kind == DemuxedPacket::Kind::id3) {
        takeTag(s.queue.front());
        s.queue.pop_front();
        s.wake.notify_all();
        continue;
      }
      if (!s.queue.empty()) {
        const std::int64_t pts = s.queue.front().pts;
        if (awaitingFirstPacket_) {
          reanchor(pts);
          awaitingFirstPacket_ = false;
        }
        // A tag plays at its own time, once the video around it has arrived.
        if (!tags_.empty() && tags_.front().pts <= pts) {
          if (waitUntil(lock, dueOf(tags_.front().pts))) continue;
          deliverTag(lock);
          continue;
        }
        if (waitUntil(lock, dueOf(pts))) continue;
        if (pts > lastPts_) frameTicks_ = pts - lastPts_;
        lastPts_ = pts;
        publishPlayhead();
        s.queue.pop_front();
        s.wake.notify_all();
        if (buffering_) {
          // Playback goes on from where it waited rather than racing to catch up.
          reanchor(pts);
          setBuffering(lock, false);
        }
        continue;
      }
      if (s.readerDone) {
        if (!tags_.empty()) {
          if (waitUntil(lock, dueOf(std::max(tags_.front().pts, lastPts_)))) continue;
          deliverTag(lock);
          continue;
        }
        if (s.readerFailed) {
          fail(lock, s.readerError);
          return;
        }
        ended_ = true;
        s.setPlayback(OrvPlaybackState::ended, 0.0f);
        tell(lock, [](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackStateChanged(p); });
        tell(lock, [](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackEnded(p); });
        continue;
      }
      // Media is missing: once the next frame is overdue, the player is waiting for it.
      if (paced() && !awaitingFirstPacket_ &&
          Clock::now() > dueOf(lastPts_ + frameTicks_) + kBufferingGrace) {
        setBuffering(lock, true);
      }
      s.wake.wait_for(lock, kUnderrunPoll);
    }
  }

  std::shared_ptr<State> state_;
  std::deque<PendingTag> tags_;
  Clock::time_point anchorWall_{};
  std::int64_t anchorPts_ = 0;
  std::int64_t lastPts_ = 0;
  std::int64_t frameTicks_ = 3600;
  bool paused_ = false;
  bool ended_ = false;
  bool buffering_ = false;
  bool awaitingFirstPacket_ = false;
};

}  // namespace

OrvDemuxPlayer::OrvDemuxPlayer() : OrvDemuxPlayer(Options{}) {}

OrvDemuxPlayer::OrvDemuxPlayer(Options options) : options_(options) {}

OrvDemuxPlayer::~OrvDemuxPlayer() {
  const std::shared_ptr<State> state = current();
  if (state && state->onPlaybackThread()) {
    // Destroyed from an observer's callback: the threads end by themselves once it returns,
    // and touch only the state they share.
    state->ownerGone.store(true);
    requestStop(*state, false);
    reader_.detach();
    playback_.detach();
    return;
  }
  std::lock_guard lifecycle(lifecycleMutex_);
  shutDown(true);
  if (state) state->ownerGone.store(true);
}

std::shared_ptr<OrvDemuxPlayer::State> OrvDemuxPlayer::current() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

void OrvDemuxPlayer::shutDown(bool tellObservers) {
  const std::shared_ptr<State> state = current();
  if (!state) return;
  requestStop(*state, tellObservers);
  if (reader_.joinable()) reader_.join();
  if (playback_.joinable()) playback_.join();
  state->setPlayback(OrvPlaybackState::idle, 0.0f);
}

void OrvDemuxPlayer::handleUrl(const std::string& url) {
  std::shared_ptr<State> previous = current();
  if (previous && previous->onPlaybackThread()) {
    log("handleUrl ignored: called from the player's own thread");
    return;
  }
  std::lock_guard lifecycle(lifecycleMutex_);
  bool paused = false;
  if (previous) {
    {
      std::lock_guard lock(previous->mutex);
      paused = previous->wantPaused;
    }
    shutDown(false);
  }
  auto state = std::make_shared<State>();
  state->url = kalvora::platform::LoopbackEndpoint::mapPlayerURL(url).value_or(url);
  state->options = options_;
  state->owner = this;
  state->wantPaused = paused;
  {
    std::lock_guard lock(stateMutex_);
    state_ = state;
  }
  reader_ = std::thread([state] { runReader(state); });
  playback_ = std::thread([state] {
    state->playbackThread.store(std::this_thread::get_id());
    Playback(state).run();
  });
}

void OrvDemuxPlayer::play() {
  const std::shared_ptr<State> state = current();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->wantPaused = false;
  state->wake.notify_all();
}

void OrvDemuxPlayer::pause() {
  const std::shared_ptr<State> state = current();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->wantPaused = true;
  state->wake.notify_all();
}

void OrvDemuxPlayer::stop() {
  const std::shared_ptr<State> state = current();
  if (!state) {
    observers_.forEach([this](OrvPlayerEventObserver& o) { o.willStop(*this); });
    return;
  }
  // From an observer's callback the playback thread cannot wait for itself: it stops, and tells
  // willStop, once the callback returns; the next handleUrl or the destructor joins it.
  if (state->onPlaybackThread()) {
    requestStop(*state, true);
    return;
  }
  std::lock_guard lifecycle(lifecycleMutex_);
  shutDown(true);
}

void OrvDemuxPlayer::seekTo(double seconds) {
  const std::shared_ptr<State> state = current();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  if (!state->opened || state->live.load()) {
    log("seekTo ignored: the stream is live or not open yet");
    return;
  }
  // Not a number seeks to the start.
  state->seekRequest = seconds >= 0 ? seconds : 0.0;
  state->wake.notify_all();
}

double OrvDemuxPlayer::currentTime() const {
  const std::shared_ptr<State> state = current();
  return state ? state->currentTime.load() : 0;
}

double OrvDemuxPlayer::duration() const {
  const std::shared_ptr<State> state = current();
  return state ? state->duration.load() : 0;
}

OrvPlaybackState OrvDemuxPlayer::playbackState() const {
  const std::shared_ptr<State> state = current();
  return state ? static_cast<OrvPlaybackState>(state->playbackState.load())
               : OrvPlaybackState::idle;
}

OrvBufferingState OrvDemuxPlayer::bufferingState() const {
  const std::shared_ptr<State> state = current();
  return state ? static_cast<OrvBufferingState>(state->bufferingState.load())
               : OrvBufferingState::unknown;
}

bool OrvDemuxPlayer::isMuted() const { return muted_.load(); }

void OrvDemuxPlayer::setMuted(bool muted) {
  if (muted_.exchange(muted) == muted) return;
  const std::shared_ptr<State> state = current();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->muteToReport = muted;
  state->wake.notify_all();
}

}  // namespace orvcore
