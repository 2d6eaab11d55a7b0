// The player framework's state values: playback state, buffering state and error codes.
//
// The numbers are the framework's own; the player adapter reacts only to buffering states 1 and
// 2, playback state 3 and error code 3. Plain values: any thread.
#pragma once

#include <cstdint>

namespace orvcore {

enum class OrvPlaybackState : std::int64_t {
  idle = 0,     // nothing opened, or stopped
  playing = 1,  // the playhead moves (or would, once buffered)
  paused = 2,
  failed = 3,   // the stream cannot be played
  ended = 4,    // the end of an on-demand stream was reached
};

enum class OrvBufferingState : std::int64_t {
  unknown = 0,
  ready = 1,      // enough media is buffered to play
  buffering = 2,  // playback waits for media
};

// Codes of onOrvError: a recoverable problem (a segment retried) or a fatal one.
inline constexpr std::int64_t kOrvErrorRecoverable = 2;
inline constexpr std::int64_t kOrvErrorFatal = 3;

}  // namespace orvcore
