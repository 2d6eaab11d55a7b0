#include <algorithm>
#include <chrono>
#include <vector>

#include "integration/player/DemuxPlayerState.h"
#include "integration/player/Id3Tag.h"

namespace orvcore {

namespace {

using Clock = std::chrono::steady_clock;
using State = DemuxState;
constexpr double kTicksPerSecond = 90000.0;
// A playhead this far behind its next packet counts as waiting for media.
constexpr auto kBufferingGrace = std::chrono::milliseconds(250);
// While media is missing, how often the playback thread looks at the clock again.
constexpr auto kUnderrunPoll = std::chrono::milliseconds(50);
// Tags that may wait for their time: a stream of far-future tags must not grow the player
// without bound.
constexpr std::size_t kMaxPendingTags = 1024;
// A video timestamp this far from where the previous frame leads is a discontinuity (a stitched
// advert, a restarted encoder): playback goes on from it instead of racing or waiting.
constexpr std::int64_t kDiscontinuityTicks = 2 * 90000;

struct PendingTag {
  std::int64_t pts;
  std::vector<OrvMetadataItem> items;
};

// The playback thread: readiness, pacing, tags, states, and every observer call.
class Playback {
 public:
  explicit Playback(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void run() {
    std::unique_lock lock(state_->mutex);
    state_->wake.wait(lock, [&] { return state_->launched; });
    if (waitForFirstVideo(lock)) {
      ready(lock);
      play(lock);
    }
    // A failed stream stays as it is until the player is stopped, which then hears willStop.
    state_->wake.wait(lock, [&] { return state_->stopping.load(); });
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
    logPlayer("playback failed: " + reason);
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
    state_->clearQueue();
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
      logPlayer("skipped a timed ID3 tag at " +
                std::to_string(static_cast<double>(packet.pts - state_->origin) / kTicksPerSecond) +
                " s: " + tag.error());
      return;
    }
    if (tag.items().empty()) return;
    if (tags_.size() >= kMaxPendingTags) {
      logPlayer("skipped a timed ID3 tag: " + std::to_string(kMaxPendingTags) + " wait already");
      return;
    }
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
        s.pop();
      }
      if (!s.queue.empty() && s.queue.front().kind == DemuxedPacket::Kind::id3) {
        takeTag(s.queue.front());
        s.pop();
        s.wake.notify_all();
        continue;
      }
      if (!s.queue.empty()) {
        const std::int64_t pts = s.queue.front().pts;
        if (awaitingFirstPacket_) {
          reanchor(pts);
          awaitingFirstPacket_ = false;
        } else if (const std::int64_t jump = pts - (lastPts_ + frameTicks_);
                   jump > kDiscontinuityTicks || jump < -kDiscontinuityTicks) {
          // The frame plays when its predecessor's successor would have, and the playhead runs
          // on as if it were that successor.
          const Clock::time_point expected = dueOf(lastPts_ + frameTicks_);
          s.origin += jump;
          lastPts_ = pts - frameTicks_;
          anchorWall_ = expected;
          anchorPts_ = pts;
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
        s.pop();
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

void runDemuxPlayback(const std::shared_ptr<DemuxState>& state) { Playback(state).run(); }

}  // namespace orvcore
