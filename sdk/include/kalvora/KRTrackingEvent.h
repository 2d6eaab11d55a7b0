// KRTrackingEvent: what a host sees of one tracking beacon of an advert.
//
// Hosts receive these from interactive units and VPAID overlays (KRInteractiveUnit,
// KRNonLinearCreative). The URL is the advertiser's beacon with its macros not yet filled.
// Read on the main thread, where the host receives the adverts.
#pragma once

#include <optional>
#include <string>

#include "kalvora/KRETrackingEvent.h"
#include "kalvora/platform/URL.h"

namespace kalvora {

class KRTrackingEvent {
 public:
  virtual ~KRTrackingEvent() = default;

  // Whose beacon it is: the advert's identifier, a creative's identifier for click tracking, or
  // an icon's number in decimal for icon tracking.
  virtual std::string advertIdentifier() const = 0;
  // Absent for beacons without a URL or whose text is not a URL.
  virtual std::optional<platform::URL> eventURL() const = 0;
  virtual KRETrackingEvent eventTrackingType() const = 0;
  // The due time in seconds once the advert has been timed; 0 for beacons without a time.
  virtual double eventTimestamp() const = 0;
};

}  // namespace kalvora
