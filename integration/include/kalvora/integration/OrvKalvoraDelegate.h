// OrvKalvoraDelegate: what the host hears from the integration manager: the content and ad
// events of its stream, and the failure of the session's start.
//
// The host implements every operation and gives the delegate to OrvKalvoraManager::create; the
// manager calls it only on the main thread, and no more once the player has stopped.
#pragma once

#include <cstdint>
#include <memory>

#include "kalvora/KRAdBreak.h"
#include "kalvora/KRAdvert.h"
#include "kalvora/KRETrackingEvent.h"
#include "kalvora/KRNonLinearCreative.h"
#include "kalvora/platform/Error.h"

namespace kalvora {

class OrvKalvoraDelegate {
 public:
  virtual ~OrvKalvoraDelegate() = default;

  // Playheads in seconds.
  virtual void contentDidStart(double playhead) = 0;
  virtual void contentDidPause(double playhead) = 0;
  virtual void contentDidResume(double playhead) = 0;
  virtual void contentDidEnd(double playhead) = 0;
  // eventType: a KRETrackingEvent value.
  virtual void trackingEventDidOccur(std::int64_t eventType, std::shared_ptr<KRAdvert> advert) = 0;
  virtual void trackingEventDidOccur(std::int64_t eventType,
                                     std::shared_ptr<KRNonLinearCreative> creative) = 0;
  virtual void advertBreakDidStart(std::shared_ptr<KRAdBreak> adBreak) = 0;
  virtual void advertBreakDidEnd(std::shared_ptr<KRAdBreak> adBreak) = 0;
  virtual void advertDidStart(std::shared_ptr<KRAdvert> advert) = 0;
  virtual void advertDidEnd(std::shared_ptr<KRAdvert> advert) = 0;
  // The session could not be started.
  virtual void operationDidFailWithError(platform::ErrorPtr error) = 0;
};

}  // namespace kalvora
