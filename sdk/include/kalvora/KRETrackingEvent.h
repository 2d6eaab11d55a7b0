// KRETrackingEvent: the numbering of tracking event types.
//
// The values are fixed: hosts pass them as numbers and observers receive them as numbers. The
// report-type texts that name them in ad documents and in host calls are in KRReportTypes.h.
// No text maps to KREExpandEvent or KRECollapseEvent ("expand" and "collapse" give 13 and 14);
// they occur only where a caller passes the numbers. A plain value; any thread.
#pragma once

#include <cstdint>

namespace kalvora {

enum KRETrackingEvent : std::int64_t {
  KREGeneralTrackingEvent = 0,
  KREImpressionEvent = 1,
  KRECreativeViewEvent = 2,
  KREStartEvent = 3,
  KREMidpointEvent = 4,
  KREFirstQuartileEvent = 5,
  KREThirdQuartileEvent = 6,
  KRECompleteEvent = 7,
  KREMuteEvent = 8,
  KREUnmuteEvent = 9,
  KREPauseEvent = 10,
  KRERewindEvent = 11,
  KREResumeEvent = 12,
  KREFullscreenEvent = 13,
  KREExitfullscreenEvent = 14,
  KREExpandEvent = 15,
  KRECollapseEvent = 16,
  KREAcceptInvitationLinearEvent = 17,
  KRECloseLinearEvent = 18,
  KRESkipEvent = 19,
  KREProgressEvent = 20,
  KREAcceptInvitationEvent = 21,
  KRECloseEvent = 22,
  KREClickTrackingEvent = 23,
  KRENonLinearClickTrackingEvent = 24,
  KREIconClickTrackingEvent = 25,
  KREIconViewTrackingEvent = 26,
};

}  // namespace kalvora
