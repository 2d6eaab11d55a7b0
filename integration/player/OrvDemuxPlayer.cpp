/*
 * Runs each URL as a session: a fresh State shared by a reader thread and a playback thread, which
 * the player's methods steer by setting fields under the state's mutex and waking the threads.
 * lifecycleMutex_ covers starting and joining threads, while stateMutex_ covers just the state_
 * pointer, so getters need not wait for a join. Calls from the playback thread take separate
 * paths, as a thread cannot join itself. A stopped state stays in place, so its last values remain
 * readable.
 */
#include "orvcore/OrvDemuxPlayer.h"

#include "integration/player/DemuxPlayerState.h"
#include "platform/LoopbackEndpoint.h"

namespace orvcore {

OrvDemuxPlayer::OrvDemuxPlayer() : OrvDemuxPlayer(Options{}) {}

OrvDemuxPlayer::OrvDemuxPlayer(Options options) : options_(options) {}

OrvDemuxPlayer::~OrvDemuxPlayer() {
  const std::shared_ptr<State> state = current();
  if (state && state->onPlaybackThread()) {
    // Destroyed from an observer's callback: the threads end by themselves once it returns,
    // and touch only the state they share.
    state->ownerGone.store(true);
    requestStop(*state, false);
    // Destroying a std::thread that is still joinable ends the program, so both handles are let go
    // here.
    if (reader_.joinable()) reader_.detach();
    if (playback_.joinable()) playback_.detach();
    return;
  }
  std::lock_guard lifecycle(lifecycleMutex_);
  shutDown(true);
  // Set after the join, so the session still counts its owner as present while it winds down.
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
  // Set after both joins, so neither thread can overwrite idle.
  state->setPlayback(OrvPlaybackState::idle, 0.0f);
}

void OrvDemuxPlayer::handleUrl(const std::string& url) {
  std::shared_ptr<State> previous = current();
  if (previous && previous->onPlaybackThread()) {
    logPlayer("handleUrl ignored: called from the player's own thread");
    return;
  }
  auto state = std::make_shared<State>();
  {
    std::lock_guard lifecycle(lifecycleMutex_);
    // A pause outlives the change of URL: the new session starts paused if the old one was, even
    // if that one had already stopped.
    bool paused = false;
    if (previous) {
      {
        std::lock_guard lock(previous->mutex);
        paused = previous->wantPaused;
      }
      shutDown(false);
    }
    state->url = kalvora::platform::LoopbackEndpoint::mapPlayerURL(url).value_or(url);
    state->options = options_;
    state->owner = this;
    state->wantPaused = paused;
    {
      std::lock_guard lock(stateMutex_);
      // The state is filled in before it is published and before the threads start, so the fields
      // set above need no lock.
      state_ = state;
    }
    reader_ = std::thread([state] { runDemuxReader(state); });
    playback_ = std::thread([state] {
      // Stored before playback runs, so that calls made from its callbacks are recognised by
      // onPlaybackThread().
      state->playbackThread.store(std::this_thread::get_id());
      runDemuxPlayback(state);
    });
  }
  // From here on only the local reference to the state is touched.
  std::lock_guard lock(state->mutex);
  state->launched = true;
  state->wake.notify_all();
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
    // Without a session there is no playback thread to tell them, so the observers hear it on the
    // caller's thread.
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
    logPlayer("seekTo ignored: the stream is live or not open yet");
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
  // The exchange lets a repeated value return early, so only a real change is reported. The flag
  // belongs to the player, not the session, so it stays set across URLs.
  if (muted_.exchange(muted) == muted) return;
  const std::shared_ptr<State> state = current();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->muteToReport = muted;
  state->wake.notify_all();
}

}  // namespace orvcore
