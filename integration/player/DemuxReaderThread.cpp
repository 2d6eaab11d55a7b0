/*
 * Fills the packet queue of a shared DemuxState from one stream, on a thread of its own, and
 * provides the call that stops it. The thread opens the URL, then sleeps until the queue has room,
 * a newer seek is asked for or a stop is requested. The state's mutex guards the shared fields but
 * is released during seeks and reads, so a packet is checked against the seek generation before it
 * is queued.
 */
#include "integration/player/DemuxPlayerState.h"

namespace orvcore {

void requestStop(DemuxState& state, bool tellObservers) {
  std::lock_guard lock(state.mutex);
  // The first request decides whether willStop is told: once stop() has asked for it, a later
  // shutDown(false) changes nothing.
  if (!state.stopping.load()) state.tellWillStop = tellObservers;
  state.stopping.store(true);
  state.wake.notify_all();
}

void runDemuxReader(const std::shared_ptr<DemuxState>& state) {
  DemuxReader reader([state] { return state->stopping.load(); });
  DemuxReader::Settings settings;
  settings.openAttempts = state->options.openAttempts;
  settings.retryDelay = state->options.retryDelay;
  settings.ioTimeout = state->options.ioTimeout;
  const auto wait = [&](std::chrono::milliseconds delay) {
    std::unique_lock lock(state->mutex);
    // True once the full delay has passed, false as soon as a stop is requested, so a retry pause
    // does not hold up a stop.
    return !state->wake.wait_for(lock, delay, [&] { return state->stopping.load(); });
  };
  std::string error;
  const bool opened = reader.open(state->url, settings, wait, error);
  std::unique_lock lock(state->mutex);
  if (!opened) {
    // A stop during opening does not count as a failure.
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
             (!state->readerDone && !state->queueFull());
    });
    if (state->stopping.load()) return;
    if (state->seekGeneration != generation) {
      generation = state->seekGeneration;
      const double target = state->seekTarget;
      const std::int64_t origin = state->origin;
      // A seek revives a reader that had reached the end or failed; with readerDone still set it
      // would stay asleep.
      state->readerDone = false;
      state->readerFailed = false;
      lock.unlock();
      if (!reader.seek(target, origin, error)) logPlayer(error);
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
        state->push(std::move(packet));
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

}  // namespace orvcore
