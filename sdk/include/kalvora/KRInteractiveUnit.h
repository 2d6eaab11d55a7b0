// KRInteractiveUnit: the interactive (VPAID) component of a linear creative.
//
// A host that runs the component gets its URL, its fetched bytes once loaded, its parameters
// and the tracking beacons it is to fire. unitResource may be read on any thread while a fetch
// completes; the other operations are read on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRTrackingEvent.h"
#include "kalvora/platform/URL.h"

namespace kalvora {

class KRInteractiveUnit {
 public:
  virtual ~KRInteractiveUnit() = default;

  virtual std::optional<platform::URL> unitSource() const = 0;
  // The fetched component, or null before its bytes have arrived. An immutable snapshot.
  virtual std::shared_ptr<const std::string> unitResource() const = 0;
  // A copy of the unit's beacons (those of its creative); absent until the advert is complete.
  virtual std::optional<std::vector<std::shared_ptr<KRTrackingEvent>>> trackingEvents() const = 0;
  virtual std::optional<std::string> unitAdParameters() const = 0;
  virtual std::optional<std::string> unitMIMEType() const = 0;
  virtual std::optional<std::string> unitAPIFramework() const = 0;
};

}  // namespace kalvora
