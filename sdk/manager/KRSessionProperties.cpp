/*
 * Holds the process-wide debug flags in one atomic word, so threads can read, replace or add bits
 * without a lock.
 */
#include "kalvora/KRSessionProperties.h"

#include <atomic>

namespace kalvora {

namespace {

std::atomic<std::uint64_t>& debugFlagWord() {
  // Built on first use, so it is ready even for callers running during static initialisation.
  static std::atomic<std::uint64_t> word{KRSessionProperties::kInitialDebugFlags};
  return word;
}

}  // namespace

std::uint64_t KRSessionProperties::debugFlags() { return debugFlagWord().load(); }

void KRSessionProperties::setDebugFlags(std::uint64_t flags) { debugFlagWord().store(flags); }

void KRSessionProperties::addDebugFlags(std::uint64_t flags) { debugFlagWord().fetch_or(flags); }

}  // namespace kalvora
