// KLReport: one tracking beacon of one event type, with the time at which it is due.
//
// The source is the advertiser's URL text with its macros not yet filled; stub reports (quartile
// moments that only reach the analytic observers) have none. The class operations map report
// texts to types and tell which types are due at a point in time and which an overlay may carry.
//
// Model objects carry no locking: the parser builds reports on its thread before they are
// shared; afterwards they are read on the main thread. The class operations may run anywhere.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/KRETrackingEvent.h"
#include "kalvora/KRTrackingEvent.h"
#include "model/KLReportList.h"

namespace kalvora {

class KLTimelineElement;

class KLReport : public KRTrackingEvent {
 public:
  // Type 0, no source, empty identifier, timestamp 0.
  KLReport() = default;
  KLReport(std::optional<std::string> source, KRETrackingEvent type);

  // The type named by a report text (exact, case-sensitive); 0 for absent, empty or unknown text.
  static KRETrackingEvent stringToReportType(std::string_view text);
  static KRETrackingEvent stringToReportType(const std::optional<std::string>& text);
  static KRETrackingEvent stringToReportType(const std::string& text) {
    return stringToReportType(std::string_view(text));
  }
  static KRETrackingEvent stringToReportType(const char* text) {
    return text ? stringToReportType(std::string_view(text)) : KREGeneralTrackingEvent;
  }
  // Impression, creative view, start, the quartiles, complete and progress.
  static bool IsTimeBasedTrackingEvent(KRETrackingEvent type);
  // Whether an overlay may carry a report of the type. Types outside the table are allowed.
  static bool isValidNonLinearTrackingEvent(KRETrackingEvent type);
  // The enumeration name of a type ("KREStartEvent"), for debug descriptions; unknown numbers
  // give "KREUnknownEvent(n)".
  static std::string nameOfReportType(KRETrackingEvent type);

  // The due time in seconds of this report within the advert (start and end in stream seconds);
  // -1 for types that are not time-based.
  double cuePointFromAdvert(const KLTimelineElement& advert) const;

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string value) { identifier_ = std::move(value); }
  const std::optional<std::string>& source() const { return source_; }
  void setSource(std::optional<std::string> value) { source_ = std::move(value); }
  KRETrackingEvent type() const { return type_; }
  void setType(KRETrackingEvent value) { type_ = value; }
  // While parsed, a progress report's offset as a fraction of the creative; once timed, its
  // cue point in seconds.
  double timestamp() const { return timestamp_; }
  void setTimestamp(double value) { timestamp_ = value; }

  // KRTrackingEvent
  std::string advertIdentifier() const override { return identifier_; }
  std::optional<platform::URL> eventURL() const override;
  KRETrackingEvent eventTrackingType() const override { return type_; }
  double eventTimestamp() const override { return timestamp_; }

 private:
  std::string identifier_;
  std::optional<std::string> source_;
  KRETrackingEvent type_ = KREGeneralTrackingEvent;
  double timestamp_ = 0;
};

using KLReportPtr = std::shared_ptr<KLReport>;

}  // namespace kalvora
