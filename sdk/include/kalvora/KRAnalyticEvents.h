// KRAnalyticEvents: the names and user-info keys of the library's analytic notifications.
//
// The library publishes every analytic event as a notification on the process-wide
// notification centre (platform::NotificationCenter::defaultCenter()), always on the main
// thread and always with the shared reports manager as sender. A session manager's dispatcher
// turns them into KRAnalyticObserver calls; a host may also observe the names directly.
//
// User-info values are std::any; each key always carries the one type listed beside it, so a
// host reads them with std::any_cast (or platform::Notification::get<T>):
//
//   kKlPlayheadPosition   double                                   seconds
//   kKlAdBreakItem        std::shared_ptr<kalvora::KRAdBreak>
//   kKlAdvertItem         std::shared_ptr<kalvora::KRAdvert>
//   kKlLinearItem         std::shared_ptr<kalvora::KRLinearCreative>
//   kKlNonLinearItem      std::shared_ptr<kalvora::KRNonLinearCreative>
//   kKlIconItem           std::shared_ptr<kalvora::KRIndustryIcon>
//   kKlTrackingEvent      std::int32_t                             a KRETrackingEvent value
//   kKlPayloadKey         std::string                              the VAST or VMAP document
//
// Items are never null: an event whose item is missing is not published at all.
// Constants only; usable from any thread.
#pragma once

#include <array>
#include <string_view>

namespace kalvora {

// Notification names, in the order in which dispatchers register for them.
inline constexpr std::string_view KlContentStartNotification = "KlContentStartNotification";
inline constexpr std::string_view KlContentPauseNotification = "KlContentPauseNotification";
inline constexpr std::string_view KlContentResumeNotification = "KlContentResumeNotification";
inline constexpr std::string_view KlContentEndNotification = "KlContentEndNotification";
inline constexpr std::string_view KlAdvertTrackingEventNotification =
    "KlAdvertTrackingEventNotification";
inline constexpr std::string_view KlNonLinearTrackingEventNotification =
    "KlNonLinearTrackingEventNotification";
inline constexpr std::string_view KlAdvertBreakStartNotification = "KlAdvertBreakStartNotification";
inline constexpr std::string_view KlAdvertBreakEndNotification = "KlAdvertBreakEndNotification";
inline constexpr std::string_view KlAdvertStartNotification = "KlAdvertStartNotification";
inline constexpr std::string_view KlAdvertEndNotification = "KlAdvertEndNotification";
inline constexpr std::string_view KlLinearClickThroughNotification =
    "KlLinearClickThroughNotification";
inline constexpr std::string_view KlNonlinearClickThroughNotification =
    "KlNonlinearClickThroughNotification";
inline constexpr std::string_view KlIconClickThroughNotification = "KlIconClickThroughNotification";
inline constexpr std::string_view KlIconViewThroughNotification = "KlIconViewThroughNotification";
inline constexpr std::string_view KlVASTReceivedNotification = "KlVASTReceivedNotification";
inline constexpr std::string_view KlVMAPReceivedNotification = "KlVMAPReceivedNotification";

inline constexpr std::array<std::string_view, 16> kKlAnalyticNotifications = {
    KlContentStartNotification,        KlContentPauseNotification,
    KlContentResumeNotification,       KlContentEndNotification,
    KlAdvertTrackingEventNotification, KlNonLinearTrackingEventNotification,
    KlAdvertBreakStartNotification,    KlAdvertBreakEndNotification,
    KlAdvertStartNotification,         KlAdvertEndNotification,
    KlLinearClickThroughNotification,  KlNonlinearClickThroughNotification,
    KlIconClickThroughNotification,    KlIconViewThroughNotification,
    KlVASTReceivedNotification,        KlVMAPReceivedNotification,
};

// User-info keys; the value types are listed at the top of this file.
inline constexpr std::string_view kKlPlayheadPosition = "kKlPlayheadPosition";
inline constexpr std::string_view kKlAdBreakItem = "kKlAdBreakItem";
inline constexpr std::string_view kKlAdvertItem = "kKlAdvertItem";
inline constexpr std::string_view kKlLinearItem = "kKlLinearItem";
inline constexpr std::string_view kKlNonLinearItem = "kKlNonLinearItem";
inline constexpr std::string_view kKlIconItem = "kKlIconItem";
inline constexpr std::string_view kKlTrackingEvent = "kKlTrackingEvent";
inline constexpr std::string_view kKlPayloadKey = "kKlPayloadKey";

}  // namespace kalvora
