// KRAdvert: what a host sees of one advert of an ad break.
//
// Times are seconds on the stream timeline. The analytic callbacks hand adverts to the host on
// the main thread; read them and change their active flag there.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/KRLinearCreative.h"
#include "kalvora/KRNonLinearCreative.h"
#include "kalvora/KRPricing.h"
#include "kalvora/KRUIProperties.h"

namespace kalvora {

class KRAdvert {
 public:
  // Impression identifier -> beacon URL text (absent where the impression has no URL).
  using ImpressionMap = std::map<std::string, std::optional<std::string>>;

  virtual ~KRAdvert() = default;

  virtual std::string advertIdentifier() const = 0;
  // A document property by its element name: "sequence", "Description", "AdSystem",
  // "Advertiser", "AdTitle", "Survey" or "Extensions" (exact text). Absent when the advert
  // does not have it; any other name gives the empty text.
  virtual std::optional<std::string> advertProperty(std::string_view name) const = 0;
  virtual double advertStart() const = 0;
  virtual double advertEnd() const = 0;
  virtual double advertDuration() const = 0;
  virtual std::shared_ptr<KRUIProperties> userInterfaceProperties() const = 0;
  // Absent when the advert has no impressions.
  virtual std::optional<ImpressionMap> impressions() const = 0;
  virtual std::shared_ptr<KRPricing> advertPricing() const = 0;
  // Null for an advert with only overlays.
  virtual std::shared_ptr<KRLinearCreative> linearCreativeElement() const = 0;
  virtual bool hasLinearInteractiveUnit() const = 0;
  // The overlays in document order.
  virtual std::vector<std::shared_ptr<KRNonLinearCreative>> nonlinearCreativeElements() const = 0;
  virtual bool isFiller() const = 0;
  virtual bool isAdvertActive() const = 0;
  virtual void setAdvertActive(bool active) = 0;
};

}  // namespace kalvora
