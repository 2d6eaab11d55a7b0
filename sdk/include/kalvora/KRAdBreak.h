// KRAdBreak: what a host sees of an ad break, a stretch of the timeline filled with adverts.
//
// Times are seconds on the stream timeline. A break is active while at least one of its adverts
// is. The analytic callbacks hand breaks to the host on the main thread; read them there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRAdvert.h"

namespace kalvora {

// Where a break sits in the stream.
inline constexpr std::int64_t kAdBreakPositionMidRoll = 0;
inline constexpr std::int64_t kAdBreakPositionPreRoll = 1;
inline constexpr std::int64_t kAdBreakPositionPostRoll = 2;

class KRAdBreak {
 public:
  virtual ~KRAdBreak() = default;

  virtual std::string adBreakIdentifier() const = 0;
  virtual std::optional<std::string> adBreakDescription() const = 0;
  virtual double adBreakStart() const = 0;
  virtual double adBreakEnd() const = 0;
  virtual double adBreakDuration() const = 0;
  // kAdBreakPositionMidRoll, kAdBreakPositionPreRoll or kAdBreakPositionPostRoll.
  virtual std::int64_t adBreakPosition() const = 0;
  // A snapshot of the adverts, in timeline order.
  virtual std::vector<std::shared_ptr<KRAdvert>> adverts() const = 0;
  virtual bool isAdBreakActive() const = 0;
  // Activates or deactivates every advert of the break.
  virtual void setAdBreakActive(bool active) = 0;
};

}  // namespace kalvora
