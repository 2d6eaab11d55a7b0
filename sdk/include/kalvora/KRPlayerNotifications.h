// The player-to-library notifications: what a player side posts on the process-wide
// notification centre (platform::NotificationCenter::defaultCenter()), with the player object
// as the sender, for the session manager to follow playback.
//
// Each key's value has one C++ type; write and read it only through the helpers below, so poster
// and reader always agree:
//   kKlPlayheadKey   double                                    seconds
//   kKlCompletedKey  bool                                      playback reached the end
//   kKlErrorKey      platform::ErrorPtr                        the player's error
//   kKlMutedKey      bool                                      the player is now muted
//   kKlMetadataKey   std::shared_ptr<kalvora::KRTimedMetadata> one ID3 tag
//
// Threads: post on the main thread. The session manager handles a notification posted there at
// once, inside the post; one posted on another thread it hands to the main thread, in order.
#pragma once

#include <any>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "kalvora/platform/Error.h"
#include "kalvora/platform/NotificationCenter.h"

namespace kalvora {

class KRTimedMetadata;

inline constexpr std::string_view KlPlaybackStartedNotification = "KlPlaybackStartedNotification";
inline constexpr std::string_view KlPlaybackEndedNotification = "KlPlaybackEndedNotification";
inline constexpr std::string_view KlPlaybackPausedNotification = "KlPlaybackPausedNotification";
inline constexpr std::string_view KlPlaybackResumedNotification = "KlPlaybackResumedNotification";
inline constexpr std::string_view KlPlaybackErrorNotification = "KlPlaybackErrorNotification";
inline constexpr std::string_view KlPlaybackStalledNotification = "KlPlaybackStalledNotification";
inline constexpr std::string_view KlPlaybackContinuedNotification =
    "KlPlaybackContinuedNotification";
inline constexpr std::string_view KlPlaybackVolumeChangedNotification =
    "KlPlaybackVolumeChangedNotification";
inline constexpr std::string_view KlTimedMetadataNotification = "KlTimedMetadataNotification";

inline constexpr std::array<std::string_view, 9> kKlPlayerNotifications = {
    KlPlaybackStartedNotification,   KlPlaybackEndedNotification,
    KlPlaybackPausedNotification,    KlPlaybackResumedNotification,
    KlPlaybackErrorNotification,     KlPlaybackStalledNotification,
    KlPlaybackContinuedNotification, KlPlaybackVolumeChangedNotification,
    KlTimedMetadataNotification,
};

inline constexpr std::string_view kKlPlayheadKey = "kKlPlayheadKey";
inline constexpr std::string_view kKlCompletedKey = "kKlCompletedKey";
inline constexpr std::string_view kKlErrorKey = "kKlErrorKey";
inline constexpr std::string_view kKlMutedKey = "kKlMutedKey";
inline constexpr std::string_view kKlMetadataKey = "kKlMetadataKey";

// Writing the values.
inline void setPlayhead(platform::UserInfo& info, double seconds) {
  info[std::string(kKlPlayheadKey)] = seconds;
}
inline void setCompleted(platform::UserInfo& info, bool completed) {
  info[std::string(kKlCompletedKey)] = completed;
}
inline void setMuted(platform::UserInfo& info, bool muted) {
  info[std::string(kKlMutedKey)] = muted;
}
inline void setPlayerError(platform::UserInfo& info, platform::ErrorPtr error) {
  info[std::string(kKlErrorKey)] = std::move(error);
}
inline void setMetadata(platform::UserInfo& info, std::shared_ptr<KRTimedMetadata> metadata) {
  info[std::string(kKlMetadataKey)] = std::move(metadata);
}

// Reading them: absent when the key is missing or holds another type.
inline std::optional<double> playheadOf(const platform::Notification& n) {
  const double* v = n.get<double>(kKlPlayheadKey);
  return v ? std::optional<double>(*v) : std::nullopt;
}
inline std::optional<bool> completedOf(const platform::Notification& n) {
  const bool* v = n.get<bool>(kKlCompletedKey);
  return v ? std::optional<bool>(*v) : std::nullopt;
}
inline std::optional<bool> mutedOf(const platform::Notification& n) {
  const bool* v = n.get<bool>(kKlMutedKey);
  return v ? std::optional<bool>(*v) : std::nullopt;
}
inline platform::ErrorPtr playerErrorOf(const platform::Notification& n) {
  const auto* v = n.get<platform::ErrorPtr>(kKlErrorKey);
  return v ? *v : nullptr;
}
inline std::shared_ptr<KRTimedMetadata> metadataOf(const platform::Notification& n) {
  const auto* v = n.get<std::shared_ptr<KRTimedMetadata>>(kKlMetadataKey);
  return v ? *v : nullptr;
}

}  // namespace kalvora
