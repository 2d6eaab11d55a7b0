// Report-type and media-type texts exported for hosts.
//
// The report-type texts name tracking event types (KRETrackingEvent.h) in ad documents and in
// the session manager's event operations; they are compared exactly, letter case included.
// The media-type texts name the kinds of media on the timeline; the library itself never
// reads them. Constants; any thread.
#pragma once

#include <string_view>

namespace kalvora {

inline constexpr std::string_view kReportTypeTrackingString = "tracking";
inline constexpr std::string_view kReportTypeImpressionString = "impression";
inline constexpr std::string_view kReportTypeCreativeViewString = "creativeView";
inline constexpr std::string_view kReportTypeStartString = "start";
inline constexpr std::string_view kReportTypeFirstQuartileString = "firstQuartile";
inline constexpr std::string_view kReportTypeMidpointString = "midpoint";
inline constexpr std::string_view kReportTypeThirdQuartileString = "thirdQuartile";
inline constexpr std::string_view kReportTypeCompleteString = "complete";
inline constexpr std::string_view kReportTypeMuteString = "mute";
inline constexpr std::string_view kReportTypeUnmuteString = "unmute";
inline constexpr std::string_view kReportTypePauseString = "pause";
inline constexpr std::string_view kReportTypeRewindString = "rewind";
inline constexpr std::string_view kReportTypeResumeString = "resume";
inline constexpr std::string_view kReportTypeFullScreenString = "fullscreen";
inline constexpr std::string_view kReportTypeExitFullScreenString = "exitFullscreen";
inline constexpr std::string_view kReportTypeExpandString = "expand";
inline constexpr std::string_view kReportTypeCollapseString = "collapse";
inline constexpr std::string_view kReportTypeAcceptInvitationLinearString =
    "acceptInvitationLinear";
inline constexpr std::string_view kReportTypeCloseLinearString = "closeLinear";
inline constexpr std::string_view kReportTypeSkipEvent = "skip";
inline constexpr std::string_view kReportTypeProgressEvent = "progress";
inline constexpr std::string_view kReportTypeAcceptInvitationString = "acceptInvitation";
inline constexpr std::string_view kReportTypeCloseString = "close";
inline constexpr std::string_view kReportTypeClickTrackingEvent = "clickTracking";
inline constexpr std::string_view kReportTypeNonLinearClickTrackingEvent = "NonLinearClickThrough";
inline constexpr std::string_view kReportTypeIconClickTrackingEvent = "iconClickTracking";
inline constexpr std::string_view kReportTypeIconViewTrackingEvent = "iconViewTracking";

inline constexpr std::string_view kMediaTypeContentString = "content";
inline constexpr std::string_view kMediaTypeAdString = "advert";
inline constexpr std::string_view kMediaTypeAdBreakString = "adbreak";

}  // namespace kalvora
