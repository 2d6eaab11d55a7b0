// KRNonLinearCreative: what a host sees of an overlay shown over the content.
//
// creativeElement may be read on any thread while a resource fetch completes; the other
// operations are read on the main thread, where the host receives the adverts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRTrackingEvent.h"
#include "kalvora/KRUIProperties.h"
#include "kalvora/platform/URL.h"

namespace kalvora {

class KRNonLinearCreative {
 public:
  virtual ~KRNonLinearCreative() = default;

  // The identifier by which the host names the overlay to the session manager.
  virtual std::string nonlinearIdentifier() const = 0;
  virtual std::optional<std::string> nonlinearSequenceIdentifier() const = 0;
  virtual std::optional<std::string> nonlinearAdIdentifier() const = 0;
  virtual std::optional<platform::URL> nonlinearClickthroughURL() const = 0;
  // The static or iframe resource.
  virtual std::optional<platform::URL> creativeSource() const = 0;
  // The resource's content (HTML text, or the fetched bytes); null when there is none yet. An
  // immutable snapshot.
  virtual std::shared_ptr<const std::string> creativeElement() const = 0;
  virtual std::shared_ptr<KRUIProperties> userInterfaceProperties() const = 0;
  // Seconds.
  virtual double minimumSuggestedDuration() const = 0;
  virtual std::optional<std::string> creativeMIMEType() const = 0;
  virtual std::optional<std::string> nonlinearAdParameters() const = 0;
  virtual std::optional<std::string> nonlinearAPIFramework() const = 0;
  // For a VPAID overlay (API framework exactly "VPAID"): its beacons, those without a time first,
  // then the timed ones, cue point by cue point. Absent for any other overlay.
  virtual std::optional<std::vector<std::shared_ptr<KRTrackingEvent>>> trackingEvents() const = 0;
};

}  // namespace kalvora
