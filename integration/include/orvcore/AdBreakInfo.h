// AdBreakInfo: what the player's observers learn of an ad break that starts or ends.
//
// A plain value: any thread.
#pragma once

#include <cstdint>

namespace orvcore {

struct AdBreakInfo {
  AdBreakInfo(std::int64_t totalAds, double duration, std::int64_t breakIndex)
      : totalAds(totalAds), duration(duration), breakIndex(breakIndex) {}

  std::int64_t totalAds;
  double duration;          // seconds
  std::int64_t breakIndex;  // 0 mid-roll, 1 pre-roll, 2 post-roll
};

}  // namespace orvcore
