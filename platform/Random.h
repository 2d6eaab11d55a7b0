// Random: the process-wide random source for cache-busting numbers and identifiers.
//
// Seeded from the operating system unless a test seeds it for a repeatable sequence. Any thread.
#pragma once

#include <cstdint>

namespace kalvora::platform {

class Random {
 public:
  // A uniform whole number in [0, bound); 0 when bound is 0.
  static std::uint32_t uniform(std::uint32_t bound);
  static void seed(std::uint64_t seed);
  static void reseedFromSystem();
};

}  // namespace kalvora::platform
