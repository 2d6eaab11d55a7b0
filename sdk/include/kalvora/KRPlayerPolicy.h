// KRPlayerPolicy: the questions a host asks before it lets the viewer act on the player.
//
// The session manager answers it. It holds no rules of its own: each question goes, with the
// player's position and the session's ad breaks, to the policy handler the host installed
// (KPPolicyHandling, see KRSessionManager::setPlayerPolicyDelegate), and without a handler every
// question is answered permissively: true, 0 seconds to wait before a skip, and a seek lands
// where it was asked to.
//
// Threads: main thread only. Nothing is locked or stored.
#pragma once

#include <any>

namespace kalvora {

class KRPlayerPolicy {
 public:
  virtual ~KRPlayerPolicy() = default;

  virtual bool canStart() = 0;
  virtual bool canStop() = 0;
  virtual bool canPause() = 0;
  virtual bool canRewind() = 0;
  // Seconds, as the handler answers them; 0 without a handler.
  virtual double canSkip() = 0;
  virtual bool canSeek() = 0;
  // Where the host should seek when the viewer asks for position (seconds).
  virtual double willSeekTo(double position) = 0;
  virtual bool canMute() = 0;
  // True to go full screen, false to leave it.
  virtual bool canChangeFullScreenMode(bool fullScreen) = 0;
  virtual bool canExpandCreative() = 0;
  virtual bool canCollapseCreative() = 0;
  // target is whatever the host clicks through to (a URL, a creative, a button); it reaches the
  // handler unchanged.
  virtual bool canClickThrough(const std::any& target) = 0;
};

}  // namespace kalvora
