/*
 * Translates report texts into event types, classifies the types, and computes when a report is
 * due within an advert. A report keeps its source as text and its type as an enumeration value;
 * the type selects the formula in cuePointFromAdvert. The classification checks and the name table
 * depend on the numeric order of the enumeration or on its listed members, so a change to the
 * enumeration has to be carried through all of them.
 */
#include "model/KLReport.h"

#include <array>
#include <cmath>
#include <utility>

#include "kalvora/KRReportTypes.h"
#include "model/KLTimelineElement.h"

namespace kalvora {

namespace {

// Report texts in enumeration order; the first match wins, so "expand" and "collapse" name 13
// and 14 rather than 15 and 16.
constexpr std::array<std::pair<std::string_view, KRETrackingEvent>, 27> kReportTypeTexts{{
    {kReportTypeTrackingString, KREGeneralTrackingEvent},
    {kReportTypeImpressionString, KREImpressionEvent},
    {kReportTypeCreativeViewString, KRECreativeViewEvent},
    {kReportTypeStartString, KREStartEvent},
    {kReportTypeMidpointString, KREMidpointEvent},
    {kReportTypeFirstQuartileString, KREFirstQuartileEvent},
    {kReportTypeThirdQuartileString, KREThirdQuartileEvent},
    {kReportTypeCompleteString, KRECompleteEvent},
    {kReportTypeMuteString, KREMuteEvent},
    {kReportTypeUnmuteString, KREUnmuteEvent},
    {kReportTypePauseString, KREPauseEvent},
    {kReportTypeRewindString, KRERewindEvent},
    {kReportTypeResumeString, KREResumeEvent},
    {kReportTypeFullScreenString, KREFullscreenEvent},
    {kReportTypeExitFullScreenString, KREExitfullscreenEvent},
    {kReportTypeExpandString, KREFullscreenEvent},
    {kReportTypeCollapseString, KREExitfullscreenEvent},
    {kReportTypeAcceptInvitationLinearString, KREAcceptInvitationLinearEvent},
    {kReportTypeCloseLinearString, KRECloseLinearEvent},
    {kReportTypeSkipEvent, KRESkipEvent},
    {kReportTypeProgressEvent, KREProgressEvent},
    {kReportTypeAcceptInvitationString, KREAcceptInvitationEvent},
    {kReportTypeCloseString, KRECloseEvent},
    {kReportTypeClickTrackingEvent, KREClickTrackingEvent},
    {kReportTypeNonLinearClickTrackingEvent, KRENonLinearClickTrackingEvent},
    {kReportTypeIconClickTrackingEvent, KREIconClickTrackingEvent},
    {kReportTypeIconViewTrackingEvent, KREIconViewTrackingEvent},
}};

// Indexed directly by the enumeration value, so the order must match it exactly: entry 13 is
// KREFullscreenEvent and entry 15 KREExpandEvent. The texts table above is searched instead and
// may map two texts to one type.
constexpr std::array<std::string_view, 27> kReportTypeNames{
    "KREGeneralTrackingEvent",
    "KREImpressionEvent",
    "KRECreativeViewEvent",
    "KREStartEvent",
    "KREMidpointEvent",
    "KREFirstQuartileEvent",
    "KREThirdQuartileEvent",
    "KRECompleteEvent",
    "KREMuteEvent",
    "KREUnmuteEvent",
    "KREPauseEvent",
    "KRERewindEvent",
    "KREResumeEvent",
    "KREFullscreenEvent",
    "KREExitfullscreenEvent",
    "KREExpandEvent",
    "KRECollapseEvent",
    "KREAcceptInvitationLinearEvent",
    "KRECloseLinearEvent",
    "KRESkipEvent",
    "KREProgressEvent",
    "KREAcceptInvitationEvent",
    "KRECloseEvent",
    "KREClickTrackingEvent",
    "KRENonLinearClickTrackingEvent",
    "KREIconClickTrackingEvent",
    "KREIconViewTrackingEvent",
};

// x truncated toward zero to hundredths.
double trunc2(double x) { return std::trunc(x * 100) / 100; }

}  // namespace

KLReport::KLReport(std::optional<std::string> source, KRETrackingEvent type)
    : source_(std::move(source)), type_(type) {}

KRETrackingEvent KLReport::stringToReportType(std::string_view text) {
  // Compares whole texts with letter case. An unknown text gives the same result as the general
  // tracking text, so callers cannot tell the two apart.
  for (const auto& [name, type] : kReportTypeTexts) {
    if (name == text) return type;
  }
  return KREGeneralTrackingEvent;
}

KRETrackingEvent KLReport::stringToReportType(const std::optional<std::string>& text) {
  // The explicit string_view selects the other overload; a plain std::string converts equally well
  // to both parameter types, and the call would be ambiguous.
  return text ? stringToReportType(std::string_view(*text)) : KREGeneralTrackingEvent;
}

bool KLReport::IsTimeBasedTrackingEvent(KRETrackingEvent type) {
  // The range covers values 1 to 7, impression through complete, and relies on their being
  // adjacent; progress lies outside it and is tested separately. These are the same types for
  // which cuePointFromAdvert has a formula, so keep the two in step.
  return (type >= KREImpressionEvent && type <= KRECompleteEvent) || type == KREProgressEvent;
}

bool KLReport::isValidNonLinearTrackingEvent(KRETrackingEvent type) {
  switch (type) {
    // Creative view is the one time-based type accepted here; the other seven are rejected below.
    case KRECreativeViewEvent:
      return true;
    case KREImpressionEvent:
    case KREStartEvent:
    case KREMidpointEvent:
    case KREFirstQuartileEvent:
    case KREThirdQuartileEvent:
    case KRECompleteEvent:
    case KREProgressEvent:
    case KREMuteEvent:
    case KREUnmuteEvent:
    case KREPauseEvent:
    case KRERewindEvent:
    case KREResumeEvent:
    case KRESkipEvent:
      return false;
    // Types not listed are accepted, including the general type that unknown texts become. A newly
    // added type is valid for overlays until it is listed above.
    default:
      return true;
  }
}

std::string KLReport::nameOfReportType(KRETrackingEvent type) {
  // The bounds check protects the array index; a value of 40 gives "KREUnknownEvent(40)".
  if (type >= 0 && type < static_cast<std::int64_t>(kReportTypeNames.size())) {
    return std::string(kReportTypeNames[static_cast<std::size_t>(type)]);
  }
  return "KREUnknownEvent(" + std::to_string(static_cast<std::int64_t>(type)) + ")";
}

// Gives the report's moment on the same time axis as the advert's start and end. For an advert
// from 10 to 30, the first quartile falls at 15, the midpoint at 20 and the third quartile at 25.
double KLReport::cuePointFromAdvert(const KLTimelineElement& advert) const {
  const double start = advert.start();
  const double end = advert.end();
  switch (type_) {
    case KREImpressionEvent:
    case KRECreativeViewEvent:
    case KREStartEvent:
      // Cut to hundredths rather than rounded, so that the cue does not move past the start:
      // 12.349 becomes 12.34.
      return start == 0 ? 0 : trunc2(start);
    case KREMidpointEvent:
      return start + (end - start) * 0.5;
    case KREFirstQuartileEvent:
      return start + (end - start) * 0.25;
    case KREThirdQuartileEvent:
      return start + (end - start) * 3 * 0.25;
    case KRECompleteEvent:
      return trunc2(end);
    case KREProgressEvent:
      // timestamp_ acts as a fraction of the advert's length, not as seconds: 0.1 in an advert
      // from 10 to 30 gives 12.
      return start + (end - start) * timestamp_;
    default:
      // Marks a type without a fixed moment, such as mute or skip; check for it before using the
      // result as a time.
      return -1;
  }
}

std::optional<platform::URL> KLReport::eventURL() const {
  // A report may have no source, as the quartile stubs do. The text is parsed anew on each call,
  // since nothing is cached here.
  if (!source_) return std::nullopt;
  return platform::URL::fromString(*source_);
}

}  // namespace kalvora
