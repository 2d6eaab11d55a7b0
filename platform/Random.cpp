/*
 * Draws bounded random numbers from one process-wide engine. Drawing and both ways of reseeding
 * take the same mutex, so the engine's state changes under one thread at a time.
 */
#include "platform/Random.h"

#include <mutex>
#include <random>

namespace kalvora::platform {

namespace {

struct Source {
  std::mutex mutex;
  std::mt19937_64 engine{systemSeed()};

  static std::uint64_t systemSeed() {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }
};

Source& source() {
  // Never destroyed, so it stays usable during process exit.
  static auto* instance = new Source();
  return *instance;
}

}  // namespace

std::uint32_t Random::uniform(std::uint32_t bound) {
  if (bound == 0) return 0;
  auto& s = source();
  std::lock_guard lock(s.mutex);
  // Multiply-and-shift with rejection of the few low products that would favour some results,
  // so every value below the bound is equally likely.
  auto draw = [&] { return static_cast<std::uint32_t>(s.engine() >> 32); };
  std::uint64_t product = std::uint64_t{draw()} * bound;
  auto low = static_cast<std::uint32_t>(product);
  if (low < bound) {
    // The negation wraps, giving 2^32 mod bound; for bound 6 that is 4, so low values 0 to 3 are
    // redrawn. The threshold is below the bound, so the outer test usually avoids this division.
    const std::uint32_t threshold = static_cast<std::uint32_t>(-bound) % bound;
    while (low < threshold) {
      product = std::uint64_t{draw()} * bound;
      low = static_cast<std::uint32_t>(product);
    }
  }
  return static_cast<std::uint32_t>(product >> 32);
}

void Random::seed(std::uint64_t seed) {
  auto& s = source();
  std::lock_guard lock(s.mutex);
  s.engine.seed(seed);
}

void Random::reseedFromSystem() {
  // The system is read before locking, so other draws don't wait for it.
  const auto seed = Source::systemSeed();
  auto& s = source();
  std::lock_guard lock(s.mutex);
  s.engine.seed(seed);
}

}  // namespace kalvora::platform
