// KRLinearCreative: what a host sees of the video creative that plays in place of content.
//
// Lists are snapshots taken at the call. Read on the main thread, where the host receives the
// adverts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRCustomClick.h"
#include "kalvora/KRIndustryIcon.h"
#include "kalvora/KRInteractiveUnit.h"
#include "kalvora/platform/URL.h"

namespace kalvora {

class KRLinearCreative {
 public:
  virtual ~KRLinearCreative() = default;

  virtual std::string linearIdentifier() const = 0;
  virtual std::optional<std::string> linearSequenceIdentifier() const = 0;
  virtual std::optional<std::string> linearAdIdentifier() const = 0;
  virtual std::optional<platform::URL> linearClickthroughURL() const = 0;
  virtual std::vector<std::shared_ptr<KRCustomClick>> customClickURLs() const = 0;
  virtual std::vector<std::shared_ptr<KRIndustryIcon>> linearIndustryIcons() const = 0;
  // Null when the creative has no interactive component.
  virtual std::shared_ptr<KRInteractiveUnit> interactiveUnit() const = 0;
  // Seconds after the advert's start from which the viewer may skip; -1 when not skippable.
  virtual double linearSkipOffset() const = 0;
};

}  // namespace kalvora
