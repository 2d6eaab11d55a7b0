// KLPricing: an advert's VAST pricing (value, currency, model). No locking of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kalvora/KRPricing.h"

namespace kalvora {

class KLPricing : public KRPricing {
 public:
  KLPricing() = default;

  // The model named by the text, ignoring letter case: "cpc" 0, "cpm" 1, "cpe" 2, "cpv" 3,
  // anything else KREUnknown_model (100).
  static std::int64_t stringToPricingModel(std::string_view text);
  // The model's name for debug descriptions ("KRECostPerMile"; "KREUnknown_model" for others).
  static std::string_view nameOfPricingModel(std::int64_t model);

  float value() const { return value_; }
  void setValue(float value) { value_ = value; }
  const std::string& currency() const { return currency_; }
  void setCurrency(std::string value) { currency_ = std::move(value); }
  std::int64_t model() const { return model_; }
  void setModel(std::int64_t value) { model_ = value; }

  // KRPricing
  float pricingValue() const override { return value_; }
  std::string pricingCurrency() const override { return currency_; }
  std::int64_t pricingModel() const override { return model_; }

 private:
  float value_ = 0;
  std::string currency_;
  std::int64_t model_ = KRECostPerClick;
};

}  // namespace kalvora
