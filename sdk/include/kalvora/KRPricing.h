// KRPricing: the price an advertiser pays for an advert, as the ad document states it.
// Read on the main thread, where the host receives the adverts.
#pragma once

#include <cstdint>
#include <string>

namespace kalvora {

// Pricing models. Texts other than the four known ones give KREUnknown_model, which is 100.
enum KREPricingModel : std::int64_t {
  KRECostPerClick = 0,
  KRECostPerMile = 1,
  KRECostPerEngagement = 2,
  KRE_CostPerView = 3,
  KREUnknown_model = 100,
};

class KRPricing {
 public:
  virtual ~KRPricing() = default;

  virtual float pricingValue() const = 0;
  virtual std::string pricingCurrency() const = 0;
  // A KREPricingModel value.
  virtual std::int64_t pricingModel() const = 0;
};

}  // namespace kalvora
