/*
 * Maps VAST pricing model texts to their numbers, and the numbers to names for debug output.
 */
#include "model/KLPricing.h"

#include <algorithm>
#include <cctype>

namespace kalvora {

std::int64_t KLPricing::stringToPricingModel(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "cpc") return KRECostPerClick;
  if (lower == "cpm") return KRECostPerMile;
  if (lower == "cpe") return KRECostPerEngagement;
  if (lower == "cpv") return KRE_CostPerView;
  // The whole text must match, so " cpm" with a leading space ends here too.
  return KREUnknown_model;
}

std::string_view KLPricing::nameOfPricingModel(std::int64_t model) {
  switch (model) {
    case KRECostPerClick:
      return "KRECostPerClick";
    case KRECostPerMile:
      return "KRECostPerMile";
    case KRECostPerEngagement:
      return "KRECostPerEngagement";
    case KRE_CostPerView:
      return "KRE_CostPerView";
    default:
      return "KREUnknown_model";
  }
}

}  // namespace kalvora
