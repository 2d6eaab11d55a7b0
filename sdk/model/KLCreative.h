// KLCreative: what linear and non-linear creatives share, chiefly their tracking reports.
//
// Reports due at a point in time (impression, creative view, start, quartiles, complete,
// progress) are filed under timeline markers, one active marker per cue time once the document
// has been post-processed (a single holding marker while it is parsed). All other reports
// (clicks, mute, pause, ...) are kept in the plain list nonTimeBasedTrackingEvents. The parser
// also uses a bare KLCreative for the VAST "Creative" element that holds the real creative.
//
// No locking of its own: the parser builds creatives on its thread before they are shared;
// afterwards the sessions read them under the session lock or on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "model/KLLazyURL.h"
#include "kalvora/platform/URL.h"
#include "model/KLReport.h"
#include "model/KLTimelineMarker.h"

namespace kalvora {

class KLCreative {
 public:
  KLCreative() = default;
  virtual ~KLCreative() = default;
  KLCreative(const KLCreative& other);
  KLCreative& operator=(const KLCreative& other);

  // The first active marker whose start equals t exactly; null when there is none.
  std::shared_ptr<KLTimelineMarker> activeCuePointAt(double t) const;

  const std::string& creativeId() const { return creativeId_; }
  void setCreativeId(std::string value) { creativeId_ = std::move(value); }
  const std::optional<std::string>& sequence() const;
  void setSequence(std::optional<std::string> value);
  const std::optional<std::string>& adId() const;
  void setAdId(std::optional<std::string> value);

  // The time-based reports, filed under markers.
  const KLTimelineMarkerList& timeBasedTrackingEvents() const { return timeBasedTrackingEvents_; }
  void setTimeBasedTrackingEvents(KLTimelineMarkerList value) {
    timeBasedTrackingEvents_ = std::move(value);
  }
  void addTimeBasedTrackingEvent(std::shared_ptr<KLTimelineMarker> marker);
  // Does nothing on an empty list.
  void removeLastTimeBasedTrackingEvent();

  // The stored list of reports that are not time-based (the document's "trackingEvents").
  const KLReportList& nonTimeBasedTrackingEvents() const { return nonTimeBasedTrackingEvents_; }
  void setNonTimeBasedTrackingEvents(KLReportList value) {
    nonTimeBasedTrackingEvents_ = std::move(value);
  }
  void addNonTimeBasedTrackingEvent(std::shared_ptr<KLReport> report);

  const std::optional<platform::URL>& clickthroughURL() const { return clickthroughURL_.get(); }
  void setClickthroughURL(std::optional<platform::URL> value) {
    clickthroughURL_.set(std::move(value));
  }
  // The URL as text, parsed when first read; text that is no URL reads as absent.
  void setClickthroughURLText(std::string text) { clickthroughURL_.setText(std::move(text)); }
  // Seconds: the linear duration, or an overlay's minimum suggested duration.
  double duration() const { return duration_; }
  void setDuration(double value) { duration_ = value; }
  const std::optional<std::string>& adParameters() const;
  void setAdParameters(std::optional<std::string> value);
  // Raw text of the creative's extensions.
  const std::optional<std::string>& extensions() const;
  void setExtensions(std::optional<std::string> value);

 protected:
  // Lines shared by the debug descriptions of the subclasses, each indented by `indent`: the
  // common fields, and the reports (timed ones under their cue times, then the others).
  void describeCommon(std::string& out, const std::string& indent) const;
  void describeTracking(std::string& out, const std::string& indent) const;
  static void describeReports(std::string& out, const std::string& indent,
                              const KLReportList& reports);

 private:
  std::string creativeId_;
  KLTimelineMarkerList timeBasedTrackingEvents_;
  KLReportList nonTimeBasedTrackingEvents_;
  KLLazyURL clickthroughURL_;
  double duration_ = 0;
  // Texts that few creatives have, kept apart so that the many without them stay small.
  struct RareTexts {
    std::optional<std::string> sequence;
    std::optional<std::string> adId;
    std::optional<std::string> adParameters;
    std::optional<std::string> extensions;
  };
  RareTexts& rareTexts();
  std::unique_ptr<RareTexts> rareTexts_;
};

using KLCreativePtr = std::shared_ptr<KLCreative>;

}  // namespace kalvora
