// OrvDemuxPlayer: the real player: opens HLS (live and on demand) with libavformat, demuxes the
// transport stream without decoding it and plays it in real time against a steady clock of its
// own, handing the stream's timed-ID3 tags to its observers when the playhead reaches them.
//
// The playhead is the timestamp of the last played video packet less the stream's first one.
// A reader thread fetches packets ahead; a playback thread paces them and makes every observer
// call, outside the player's locks. Commands may come from any thread (an observer's callback
// included) and return at once, except stop() and the destructor, which wait for both threads;
// libavformat's interrupt callback makes that prompt even while a server is slow. A stream that
// cannot be opened or read ends as failed with onOrvError(kOrvErrorFatal); a tag that cannot be
// parsed is left out with a log line. The player does not survive an observer that destroys it
// from inside a callback beyond that callback: it stops there.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "orvcore/OrvPlayer.h"

namespace orvcore {

class OrvDemuxPlayer : public OrvPlayer {
 public:
  struct Options {
    // False plays as fast as the stream can be demuxed (benchmarks).
    bool paced = true;
    // Opening retries answers that may change (a live playlist gives 404 until its first
    // segment exists, a server error may pass), this many attempts in all, this far apart.
    int openAttempts = 10;
    std::chrono::milliseconds retryDelay{500};
    // No single read of the network waits longer.
    std::chrono::milliseconds ioTimeout{5000};
    // How far the reader may run ahead of playback, in packets.
    std::size_t readAhead = 512;
  };

  OrvDemuxPlayer();
  explicit OrvDemuxPlayer(Options options);
  ~OrvDemuxPlayer() override;
  OrvDemuxPlayer(const OrvDemuxPlayer&) = delete;
  OrvDemuxPlayer& operator=(const OrvDemuxPlayer&) = delete;

  // The URL goes through the loopback endpoint first (platform/LoopbackEndpoint.h); a stream
  // already open is closed without willStop.
  void handleUrl(const std::string& url) override;
  void play() override;
  void pause() override;
  void stop() override;
  // On demand only, clamped to the stream; a live stream ignores it.
  void seekTo(double seconds) override;

  double currentTime() const override;
  double duration() const override;
  OrvPlaybackState playbackState() const override;
  OrvBufferingState bufferingState() const override;
  bool isMuted() const override;
  void setMuted(bool muted) override;

  struct State;

 private:
  std::shared_ptr<State> current() const;
  // Ends both threads and waits for them; never on the playback thread.
  void shutDown(bool tellObservers);

  const Options options_;
  std::atomic<bool> muted_{false};
  // Serialises opening, stopping and destruction.
  std::mutex lifecycleMutex_;
  mutable std::mutex stateMutex_;
  std::shared_ptr<State> state_;
  std::thread reader_;
  std::thread playback_;
};

}  // namespace orvcore
