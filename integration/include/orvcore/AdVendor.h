// AdVendor: the vendor texts that AdInfo carries.
#pragma once

#include <string_view>

namespace orvcore {

struct AdVendor {
  static constexpr std::string_view KALVORA = "KALVORA";
};

}  // namespace orvcore
