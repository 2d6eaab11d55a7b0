// KPPolicyHandling: the rules of what the viewer may do, as a host supplies them.
//
// A host implements it and installs it on a session manager with setPlayerPolicyDelegate; the
// manager then hands it every KRPlayerPolicy question with the player's position (seconds) and
// the session's ad breaks (absent when the session has none), and answers what it answers. The
// preloading questions decide which advert resources the manager fetches ahead (preloadVAST).
// KRStandardPolicyHandler is a ready-made one.
//
// Every operation is required except the preloading questions, whose defaults are what a
// manager without a handler does: preload interactive units and graphical overlays, not iframes.
//
// Threads: the manager calls it on the main thread only.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kalvora/KRAdBreak.h"

namespace kalvora {

class KPPolicyHandling {
 public:
  using Timeline = std::optional<std::vector<std::shared_ptr<KRAdBreak>>>;

  virtual ~KPPolicyHandling() = default;

  // Told once, when the handler is installed: 0 on demand, 1 live, 2 start-over, 3 live pause.
  virtual void setPlaybackMode(std::int64_t playbackMode) = 0;

  virtual bool canStart(double playhead, const Timeline& timeline) = 0;
  virtual bool canStop(double playhead, const Timeline& timeline) = 0;
  virtual bool canPause(double playhead, const Timeline& timeline) = 0;
  virtual bool canSeek(double playhead, const Timeline& timeline) = 0;
  virtual bool canRewind(double playhead, const Timeline& timeline) = 0;
  // duration is the stream's length in seconds, 0 for a live stream. The playhead is never
  // negative or NaN here.
  virtual double canSkip(double playhead, const Timeline& timeline, double duration) = 0;
  // The position the host should seek to when the viewer asks for `position`.
  virtual double willSeekTo(double position, const Timeline& timeline) = 0;
  virtual bool canMute(double playhead, const Timeline& timeline) = 0;
  virtual bool canGoFullScreen(double playhead, const Timeline& timeline) = 0;
  virtual bool canExitFullScreen(double playhead, const Timeline& timeline) = 0;
  virtual bool canExpandCreative(double playhead, const Timeline& timeline) = 0;
  virtual bool canCollapseCreative(double playhead, const Timeline& timeline) = 0;
  virtual bool canClickThrough(const std::any& target, double playhead,
                               const Timeline& timeline) = 0;

  virtual bool shouldPreloadInteractiveUnits() { return true; }
  virtual bool shouldPreloadIFrameResourceElements() { return false; }
  virtual bool shouldPreloadNonLinearGraphicalElements() { return true; }
};

}  // namespace kalvora
