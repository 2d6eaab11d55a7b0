// KalvoraStreamType: the kinds of stream the integration manager can start. A plain value: any
// thread.
#pragma once

#include <cstdint>

namespace kalvora {

enum class KalvoraStreamType : std::int64_t {
  vod = 0,
  live = 1,
  nonLinear = 2,     // a non-linear start-over view of a live stream
  noTargetType = 3,  // no session at all
};

}  // namespace kalvora
