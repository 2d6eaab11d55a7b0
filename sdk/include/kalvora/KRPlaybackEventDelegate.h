// KRPlaybackEventDelegate: what the viewer does while adverts play, told to the library.
//
// The session manager answers it: the host (or the player adapter) calls these when the viewer
// goes full screen, seeks, clicks an advert or an icon, or a creative reports an interaction.
// The manager sends the current advert's tracking beacons for the event and publishes the
// analytic event; outside an advert nothing is sent.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace kalvora {

class KRPlaybackEventDelegate {
 public:
  virtual ~KRPlaybackEventDelegate() = default;

  virtual void fullScreenModeDidChange(bool fullScreen) = 0;
  // Seconds.
  virtual void seekDidStart(double position) = 0;
  virtual void seekDidEnd(double position) = 0;
  // eventName is a report-type text of VAST ("mute", "pause", ...).
  virtual void linearEventDidOccur(const std::string& eventName) = 0;
  virtual void nonlinearEventDidOccur(const std::string& eventName,
                                      const std::string& nonlinearIdentifier) = 0;
  virtual void linearClickThroughDidOccur() = 0;
  virtual void nonlinearClickThroughDidOccur(const std::string& nonlinearIdentifier) = 0;
  virtual void iconClickThroughDidOccur(std::int64_t iconIdentifier) = 0;
  virtual void iconViewDidOccur(std::int64_t iconIdentifier) = 0;
};

}  // namespace kalvora
