// OrvPlayer: the player framework's player: opens a stream URL, plays, pauses, seeks, reports
// its playhead, and tells its registered observers (OrvPlayerEventObserver) what happens.
//
// Two players stand behind it: OrvSimulatedPlayer (scripted, on the run loop's clock) and
// OrvDemuxPlayer (a real HLS player on libavformat). Commands may come from any thread and
// return at once; the player's work and its observer calls happen later, never inside the
// command (handleUrl in particular never calls an observer before it returns). Observers are
// held weakly and called outside the player's locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orvcore/OrvMediaPlayer.h"
#include "orvcore/OrvObserverList.h"
#include "orvcore/OrvPlayerState.h"
#include "orvcore/OrvPlayerView.h"

namespace orvcore {

class OrvPlayer {
 public:
  virtual ~OrvPlayer() = default;

  // Opens and prepares the stream; streamReadyToPlay follows once it can play. The player
  // starts playing when ready unless it was told to pause.
  virtual void handleUrl(const std::string& url) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  // Stops for good: observers hear willStop, then the player is idle.
  virtual void stop() = 0;
  // No completion is reported.
  virtual void seekTo(double seconds) = 0;

  // Seconds; 0 before the stream is open. duration is 0 for a live stream.
  virtual double currentTime() const = 0;
  virtual double duration() const = 0;
  virtual OrvPlaybackState playbackState() const = 0;
  virtual OrvBufferingState bufferingState() const = 0;
  virtual bool isMuted() const = 0;
  virtual void setMuted(bool muted) = 0;

  // The platform media player (rate, video layer).
  OrvMediaPlayer& player() { return mediaPlayer_; }
  // The view that shows the video; absent until a host sets one.
  std::shared_ptr<OrvPlayerView> playerView() const { return playerView_; }
  void setPlayerView(std::shared_ptr<OrvPlayerView> view) { playerView_ = std::move(view); }

  // Observers are held weakly; the identifier is what removeObserver takes.
  std::int64_t registerObserver(const std::shared_ptr<OrvPlayerEventObserver>& observer) {
    return observers_.add(observer);
  }
  void removeObserver(std::int64_t identifier) { observers_.remove(identifier); }
  // The player's collection of event observers.
  OrvObserverList* observable() { return &observers_; }

 protected:
  OrvMediaPlayer mediaPlayer_;
  std::shared_ptr<OrvPlayerView> playerView_;
  OrvObserverList observers_;
};

}  // namespace orvcore
