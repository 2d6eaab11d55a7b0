// KLCreative: what linear and non-linear creatives share, chiefly their tracking reports.
//
// Reports due at a point in time (impression, creative view, start, quartiles, complete,
// progress) are filed under timeline markers, one active marker per cue time once the document
// has been post-processed (a single holding marker while it is parsed). All other reports
// (clicks, mute, pause, ...) are kept in the plain list nonTimeBasedTrackingEvents. The parser
// also uses a bare KLCreative for the VAST "Creative" element that holds the real creative.
//
// A creative whose document gave no time-based reports gets only the stub quartiles, whose
// markers follow from the advert's identifier, start and end alone. Post-processing records
// those three (deferStubQuartileMarkers) and the markers are made when the list is first read
// or changed, with exactly the result that making them at once would have had: in a pod of
// small adverts they would otherwise be most of the model, and a session needs an advert's
// markers only once the advert plays.
//
// No locking of its own: the parser builds creatives on its thread before they are shared;
// afterwards the sessions read them under the session lock or on the main thread. Reads may
// overlap (the first read of deferred markers makes them once, the others wait for it); writes
// must not overlap reads, as with every model field.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/platform/URL.h"
#include "model/KLLazyURL.h"
#include "model/KLReport.h"
#include "model/KLTimelineMarker.h"

namespace kalvora {

class KLTimelineElement;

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
  const KLTimelineMarkerList& timeBasedTrackingEvents() const {
    if (deferred_) makeDeferredMarkers();
    return timeBasedTrackingEvents_;
  }
  void setTimeBasedTrackingEvents(KLTimelineMarkerList value);
  void addTimeBasedTrackingEvent(std::shared_ptr<KLTimelineMarker> marker);
  // Does nothing on an empty list.
  void removeLastTimeBasedTrackingEvent();

  // Moves the reports of the holding marker (the first time-based marker), which leaves the
  // list, into one active marker per cue time within the advert, in the order in which the
  // times first occur; reports with equal times share a marker. Each report's timestamp
  // becomes its cue time. Nothing happens without a holding marker.
  void setWayPointReportTimes(const KLTimelineElement& advert);
  // On a creative without time-based markers: the same as adding the stub quartiles with the
  // identifier and then setWayPointReportTimes for an advert of that start and end, except that
  // the markers are made on the first read or change of the list. Returns false, changing
  // nothing, when the creative has time-based markers or has deferred them already.
  bool deferStubQuartileMarkers(std::string identifier, double start, double end);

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
  // Appends a report without URL, with the identifier, to the holding marker (created when
  // missing) for each quartile event that none of its reports has yet.
  void addMissingQuartileStubs(std::string_view identifier);

 private:
  // What deferStubQuartileMarkers records. Kept once the markers are made, since a reader may
  // still be looking at it; only writers, which no read overlaps, release it.
  struct DeferredMarkers {
    std::string identifier;
    double start = 0;
    double end = 0;
    std::atomic<bool> made{false};
    std::once_flag making;
  };
  void makeDeferredMarkers() const;
  // Makes deferred markers before a change of the list and forgets the record.
  void settleDeferredMarkers();

  std::string creativeId_;
  // Mutable for the deferred markers only, which are made inside the first read.
  mutable KLTimelineMarkerList timeBasedTrackingEvents_;
  std::unique_ptr<DeferredMarkers> deferred_;  // null unless markers were deferred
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
