// OrvPlayerEventObserver: what a player tells the objects registered with it.
//
// Every operation is optional (a do-nothing default). A player calls them on a thread of its
// own choosing: the simulated player on the main thread, the demuxing player on its playback
// thread. An observer that touches main-thread state hands the call over to the main thread
// first. A player never calls an observer from inside the call that registered it or from
// inside handleUrl.
#pragma once

#include <cstdint>
#include <vector>

#include "orvcore/AdBreakInfo.h"
#include "orvcore/AdInfo.h"
#include "orvcore/OrvMetadataItem.h"

namespace orvcore {

class OrvPlayer;

class OrvPlayerEventObserver {
 public:
  virtual ~OrvPlayerEventObserver() = default;

  // The stream opened by handleUrl is prepared and can play.
  virtual void streamReadyToPlay(OrvPlayer& player) { (void)player; }
  // Read the new value from player.bufferingState().
  virtual void onBufferingStateChanged(OrvPlayer& player) { (void)player; }
  // Read the new value from player.playbackState().
  virtual void onPlaybackStateChanged(OrvPlayer& player) { (void)player; }
  virtual void onPlaybackStalled(OrvPlayer& player) { (void)player; }
  virtual void onPlaybackEnded(OrvPlayer& player) { (void)player; }
  // code: kOrvErrorRecoverable or kOrvErrorFatal (OrvPlayerState.h).
  virtual void onOrvError(OrvPlayer& player, std::int64_t code) {
    (void)player;
    (void)code;
  }
  virtual void onMuteStateChangeWithIsMuted(bool isMuted) { (void)isMuted; }
  // The items of one timed-metadata tag, when the playhead reaches the tag's time.
  virtual void onTimedMetadata(OrvPlayer& player, const std::vector<OrvMetadataItem>& metadata) {
    (void)player;
    (void)metadata;
  }

  // Ad information that the integration layer hands to the player's observers.
  virtual void onAdBreakStartedWithBreak(const AdBreakInfo& adBreak) { (void)adBreak; }
  virtual void onAdBreakEndedWithBreak(const AdBreakInfo& adBreak) { (void)adBreak; }
  virtual void onAdStartedWithAd(const AdInfo& ad) { (void)ad; }
  virtual void onAdEndedWithAd(const AdInfo& ad) { (void)ad; }

  // Application lifecycle, as the player framework hears of it.
  virtual void onHandledResignActive(OrvPlayer& player) { (void)player; }
  virtual void onHandledDidBecomeActive(OrvPlayer& player) { (void)player; }
  // The player stops for good (stop()); observers clean up.
  virtual void willStop(OrvPlayer& player) { (void)player; }
};

}  // namespace orvcore
