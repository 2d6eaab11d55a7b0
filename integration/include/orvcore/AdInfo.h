// AdInfo: what the player's observers learn of an advert that starts or ends.
//
// A plain value: any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvcore {

struct AdInfo {
  AdInfo(std::string title, std::string adDescription, std::int64_t position, double duration,
         std::string vendor)
      : title(std::move(title)),
        adDescription(std::move(adDescription)),
        position(position),
        duration(duration),
        vendor(std::move(vendor)) {}

  std::string title;
  std::string adDescription;
  std::int64_t position;  // 1 for the first advert of its break
  double duration;        // seconds
  std::string vendor;     // an AdVendor text
};

}  // namespace orvcore
