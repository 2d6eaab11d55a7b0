/*
 * Checks how tracking reports and timeline markers behave. A text from a document becomes an event
 * type, the type decides whether the event is time-based and whether an overlay may have it, and
 * together with an advert's start and end it gives the cue point. Markers hold such reports and
 * are ordered by their start. Most tests are tables of cases, so a new event type usually means a
 * new row in more than one of them.
 */
#include "model/KLReport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "kalvora/KRReportTypes.h"
#include "model/KLTimelineElement.h"
#include "model/KLTimelineMarker.h"

namespace kalvora {
namespace {

TEST(ReportTest, ReportTypeTextsMapToTheirValues) {
  struct Case {
    std::string_view constant;
    std::string_view text;
    KRETrackingEvent type;
  };
  // The mapping cannot be reversed: "expand" gives the same type as "fullscreen", and "collapse"
  // the same as "exitFullscreen". The non-linear click text begins with a capital, unlike the
  // other texts.
  const Case cases[] = {
      {kReportTypeTrackingString, "tracking", KREGeneralTrackingEvent},
      {kReportTypeImpressionString, "impression", KREImpressionEvent},
      {kReportTypeCreativeViewString, "creativeView", KRECreativeViewEvent},
      {kReportTypeStartString, "start", KREStartEvent},
      {kReportTypeFirstQuartileString, "firstQuartile", KREFirstQuartileEvent},
      {kReportTypeMidpointString, "midpoint", KREMidpointEvent},
      {kReportTypeThirdQuartileString, "thirdQuartile", KREThirdQuartileEvent},
      {kReportTypeCompleteString, "complete", KRECompleteEvent},
      {kReportTypeMuteString, "mute", KREMuteEvent},
      {kReportTypeUnmuteString, "unmute", KREUnmuteEvent},
      {kReportTypePauseString, "pause", KREPauseEvent},
      {kReportTypeRewindString, "rewind", KRERewindEvent},
      {kReportTypeResumeString, "resume", KREResumeEvent},
      {kReportTypeFullScreenString, "fullscreen", KREFullscreenEvent},
      {kReportTypeExitFullScreenString, "exitFullscreen", KREExitfullscreenEvent},
      {kReportTypeExpandString, "expand", KREFullscreenEvent},
      {kReportTypeCollapseString, "collapse", KREExitfullscreenEvent},
      {kReportTypeAcceptInvitationLinearString, "acceptInvitationLinear",
       KREAcceptInvitationLinearEvent},
      {kReportTypeCloseLinearString, "closeLinear", KRECloseLinearEvent},
      {kReportTypeSkipEvent, "skip", KRESkipEvent},
      {kReportTypeProgressEvent, "progress", KREProgressEvent},
      {kReportTypeAcceptInvitationString, "acceptInvitation", KREAcceptInvitationEvent},
      {kReportTypeCloseString, "close", KRECloseEvent},
      {kReportTypeClickTrackingEvent, "clickTracking", KREClickTrackingEvent},
      {kReportTypeNonLinearClickTrackingEvent, "NonLinearClickThrough",
       KRENonLinearClickTrackingEvent},
      {kReportTypeIconClickTrackingEvent, "iconClickTracking", KREIconClickTrackingEvent},
      {kReportTypeIconViewTrackingEvent, "iconViewTracking", KREIconViewTrackingEvent},
  };
  for (const auto& c : cases) {
    // Ties the constant to its literal text, so a changed constant fails here even if the lookup
    // changes along with it.
    EXPECT_EQ(c.constant, c.text);
    EXPECT_EQ(KLReport::stringToReportType(c.text), c.type) << c.text;
  }
}

TEST(ReportTest, UnknownAndMiscasedTextsAreGeneralTracking) {
  // Matching is exact: a different case or a trailing space is enough to fall back to general
  // tracking, just as an empty text does.
  for (const char* text : {"Start", "nonLinearClickThrough", "", "expand ", "unknown"}) {
    EXPECT_EQ(KLReport::stringToReportType(text), KREGeneralTrackingEvent) << text;
  }
  EXPECT_EQ(KLReport::stringToReportType(std::optional<std::string>()), KREGeneralTrackingEvent);
}

TEST(ReportTest, TimeBasedAndNonLinearPredicatesFollowTheTable) {
  // Index = event value; T = time-based, N = allowed on an overlay.
  const char* const kTimeBased = "-TTTTTTT------------T------";
  // Both strings have 27 characters, for the values 0 to 26, and the loop bound below must stay in
  // step with their length. Value 2, for example, reads T and N, so it is time-based and allowed
  // on an overlay; value 20 reads T and -, so it is time-based but not allowed there.
  const char* const kNonLinear = "N-N----------NNNNNN--NNNNNN";
  for (int value = 0; value <= 26; ++value) {
    const auto type = static_cast<KRETrackingEvent>(value);
    EXPECT_EQ(KLReport::IsTimeBasedTrackingEvent(type), kTimeBased[value] == 'T') << value;
    EXPECT_EQ(KLReport::isValidNonLinearTrackingEvent(type), kNonLinear[value] == 'N') << value;
  }
  // Values outside the table are not time-based, yet they count as valid for an overlay.
  for (std::int64_t value : {-1, 27, 1000}) {
    const auto type = static_cast<KRETrackingEvent>(value);
    EXPECT_FALSE(KLReport::IsTimeBasedTrackingEvent(type));
    EXPECT_TRUE(KLReport::isValidNonLinearTrackingEvent(type));
  }
}

// The fraction goes in as the report's timestamp and is a share of the advert's length, not a time
// in seconds. Only the progress cases pass one.
double cuePoint(KRETrackingEvent type, double start, double end, double fraction = 0) {
  KLTimelineElement advert(start);
  advert.setEnd(end);
  KLReport report(std::nullopt, type);
  report.setTimestamp(fraction);
  return report.cuePointFromAdvert(advert);
}

TEST(ReportTest, CuePointsFromTheAdvertsTimes) {
  struct Case {
    KRETrackingEvent type;
    double start, end, fraction, expected;
  };
  // An advert from 100 to 130 is 30 long: the first quartile falls at 100 + 7.5 = 107.5, and
  // progress at 0.1 falls at 100 + 3 = 103. Truncation differs from rounding in the complete case,
  // where 40.019 becomes 40.01 and not 40.02. Types without a place on the timeline give -1, which
  // cannot be confused with the valid cue point 0 of an advert that starts at 0.
  const Case cases[] = {
      {KREStartEvent, 100, 130, 0, 100},
      {KREImpressionEvent, 100, 130, 0, 100},
      {KRECreativeViewEvent, 100, 130, 0, 100},
      {KREFirstQuartileEvent, 100, 130, 0, 107.5},
      {KREMidpointEvent, 100, 130, 0, 115},
      {KREThirdQuartileEvent, 100, 130, 0, 122.5},
      {KRECompleteEvent, 100, 130, 0, 130},
      {KREProgressEvent, 100, 130, 0.1, 103},
      // Start and complete are truncated to hundredths, the others are not.
      {KREStartEvent, 12.345, 40.019, 0, 12.34},
      {KRECompleteEvent, 12.345, 40.019, 0, 40.01},
      {KREMidpointEvent, 12.345, 40.019, 0, 12.345 + (40.019 - 12.345) * 0.5},
      {KREStartEvent, 0, 20, 0, 0},
      {KREProgressEvent, 0, 20, 0.5, 10},
      {KREGeneralTrackingEvent, 100, 130, 0, -1},
      {KREMuteEvent, 100, 130, 0, -1},
      {KRESkipEvent, 100, 130, 0, -1},
      {KREClickTrackingEvent, 100, 130, 0, -1},
      {static_cast<KRETrackingEvent>(99), 100, 130, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(cuePoint(c.type, c.start, c.end, c.fraction), c.expected)
        << KLReport::nameOfReportType(c.type) << " " << c.start;
  }
}

TEST(ReportTest, EventUrlIsAbsentWithoutAUsableSource) {
  // A report made without arguments has general tracking as its type and no source.
  KLReport stub;
  EXPECT_EQ(stub.eventURL(), std::nullopt);
  EXPECT_EQ(stub.eventTrackingType(), KREGeneralTrackingEvent);
  // A source that cannot be parsed as a URL gives an absent URL, the same result as having no
  // source.
  EXPECT_EQ(KLReport("not a url", KREMuteEvent).eventURL(), std::nullopt);
  EXPECT_EQ(KLReport("", KREMuteEvent).eventURL(), std::nullopt);

  KLReport beacon("http://t.example/i?x=1", KREImpressionEvent);
  beacon.setIdentifier("ad1");
  const KRTrackingEvent& event = beacon;
  ASSERT_TRUE(event.eventURL());
  EXPECT_EQ(event.eventURL()->host(), "t.example");
  EXPECT_EQ(event.advertIdentifier(), "ad1");
  EXPECT_EQ(event.eventTrackingType(), KREImpressionEvent);
}

TEST(ReportTest, NamesOfTypesForDescriptions) {
  EXPECT_EQ(KLReport::nameOfReportType(KREGeneralTrackingEvent), "KREGeneralTrackingEvent");
  EXPECT_EQ(KLReport::nameOfReportType(KREIconViewTrackingEvent), "KREIconViewTrackingEvent");
  // An unknown value keeps its number in the name, so a description still shows which value it
  // was.
  EXPECT_EQ(KLReport::nameOfReportType(static_cast<KRETrackingEvent>(-3)), "KREUnknownEvent(-3)");
}

TEST(TimelineMarkerTest, CompareOrdersByStart) {
  KLTimelineMarker a(5.0), b(7.5), c(5.0);
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_EQ(b.compare(a), 1);
  // Different objects with the same start compare as equal; nothing but the start decides.
  EXPECT_EQ(a.compare(c), 0);
}

// Both ways of making a marker leave it active; without a time it starts at 0.
TEST(TimelineMarkerTest, NewMarkersAreActiveAndEmpty) {
  KLTimelineMarker plain;
  EXPECT_TRUE(plain.isActive());
  EXPECT_EQ(plain.start(), 0);
  EXPECT_EQ(plain.countOfTrackingEvents(), 0u);
  EXPECT_EQ(plain.uiProperties(), nullptr);
  KLTimelineMarker timed(12.5);
  EXPECT_TRUE(timed.isActive());
  EXPECT_EQ(timed.start(), 12.5);
}

TEST(TimelineMarkerTest, SetTrackingEventsKeepsItsOwnCopy) {
  KLReportList reports{std::make_shared<KLReport>("http://a/1", KREStartEvent)};
  KLTimelineMarker marker;
  marker.setTrackingEvents(reports);
  // Grows the caller's list only; the marker must keep the single report it was given.
  reports.push_back(std::make_shared<KLReport>("http://a/2", KREStartEvent));
  EXPECT_EQ(marker.countOfTrackingEvents(), 1u);

  // Passes the marker its own list, so the setter has to cope with source and target being the
  // same and must not empty the list while copying.
  marker.setTrackingEvents(marker.trackingEvents());
  EXPECT_EQ(marker.countOfTrackingEvents(), 1u);

  marker.addTrackingEvent(reports[0]);  // duplicates are not checked
  EXPECT_EQ(marker.countOfTrackingEvents(), 2u);
  EXPECT_EQ(marker.trackingEventAtIndex(1), reports[0]);
  // The index equals the count here, one past the last report, and gives null instead of reading
  // beyond the list.
  EXPECT_EQ(marker.trackingEventAtIndex(2), nullptr);
}

}  // namespace
}  // namespace kalvora
