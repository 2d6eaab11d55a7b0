// KRStream: the public description of a loaded stream.
//
// The session object answers it; the session manager hands it to its observer once the stream
// is loaded. Read it on the main thread, where the host receives it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRAdBreak.h"
#include "kalvora/platform/Date.h"
#include "kalvora/platform/URL.h"

namespace kalvora {

// Playback modes, the library-wide numbering of stream kinds.
inline constexpr std::int64_t kPlaybackModeVoD = 0;
inline constexpr std::int64_t kPlaybackModeLive = 1;
inline constexpr std::int64_t kPlaybackModeVLive = 2;
inline constexpr std::int64_t kPlaybackModeLivePause = 3;

class KRStream {
 public:
  using Timeline = std::vector<std::shared_ptr<KRAdBreak>>;

  virtual ~KRStream() = default;

  virtual std::string streamIdentifier() const = 0;
  virtual std::int64_t playbackMode() const = 0;
  virtual std::optional<platform::Date> streamStart() const = 0;
  // Seconds.
  virtual double streamWindowStart() const = 0;
  virtual double streamWindowEnd() const = 0;
  virtual double streamWindowSize() const = 0;
  virtual double streamDuration() const = 0;
  // What the player is to play; absent when the session has no usable player URL.
  virtual std::optional<platform::URL> streamSource() const = 0;
  // The ad breaks in timeline order (a snapshot), or absent for kinds without a timeline.
  virtual std::optional<Timeline> timeline() const = 0;
  virtual bool isFailover() const = 0;
  virtual bool hasPrerollAdBreak() const = 0;
  virtual bool hasPostrollAdBreak() const = 0;
};

}  // namespace kalvora
