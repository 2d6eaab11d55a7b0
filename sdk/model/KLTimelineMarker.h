// KLTimelineMarker: a point in stream time that owns an ordered list of tracking reports.
//
// Markers are the cue points of a creative (one per due time), the holder of an advert's
// impression reports, and, through KLTimelineElement, the base of ad breaks and adverts. The
// active flag is cleared once the reports have been fired, so a marker fires at most once.
//
// Model objects carry no locking of their own; the sessions serialise access (their lock, or
// the main thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/KLReport.h"

namespace kalvora {

class KLUIProperties;

class KLTimelineMarker {
 public:
  // Active, start 0, no reports.
  KLTimelineMarker() = default;
  explicit KLTimelineMarker(double timestamp) : start_(timestamp) {}
  virtual ~KLTimelineMarker() = default;
  KLTimelineMarker(const KLTimelineMarker& other);
  KLTimelineMarker& operator=(const KLTimelineMarker& other);

  const KLReportList& trackingEvents() const { return trackingEvents_; }
  // Stores a copy: later changes to the caller's list do not reach the marker.
  void setTrackingEvents(KLReportList reports) { trackingEvents_ = std::move(reports); }
  // Appends, without checking type or duplicates.
  void addTrackingEvent(std::shared_ptr<KLReport> report);
  std::size_t countOfTrackingEvents() const { return trackingEvents_.size(); }
  // Null for an index at or past the count.
  std::shared_ptr<KLReport> trackingEventAtIndex(std::size_t index) const;

  // -1, 0 or 1 as this marker's start is smaller than, equal to or larger than the other's.
  int compare(const KLTimelineMarker& other) const;

  virtual bool isActive() const { return isActive_; }
  virtual void setIsActive(bool value) {
    if (value && !isActive_) noteDueTimesChanged();
    isActive_ = value;
  }

  const std::string& identifier() const;
  void setIdentifier(std::string value);
  const std::optional<std::string>& desc() const;
  void setDesc(std::optional<std::string> value);
  // Seconds on the stream timeline.
  double start() const { return start_; }
  void setStart(double value) {
    noteDueTimesChanged();
    start_ = value;
  }
  // Null unless set.
  const std::shared_ptr<KLUIProperties>& uiProperties() const;
  void setUiProperties(std::shared_ptr<KLUIProperties> value);

  // A count of the changes that can make some marker due sooner than before: a start moved, a
  // marker made active again, a creative's list of markers or an advert's creatives changed. A
  // session that saw no active marker due before some distance may skip looking again while the
  // count stays the same (firing only clears markers, which changes nothing it relies on). Any
  // thread; the model's own setters call noteDueTimesChanged().
  static std::uint64_t dueTimeChanges() { return dueTimeChanges_.load(std::memory_order_acquire); }
  static void noteDueTimesChanged() { dueTimeChanges_.fetch_add(1, std::memory_order_acq_rel); }

 protected:
  // For an element on the stream's timeline (a break, an advert), whose start is no marker's
  // due time: advert markers fall due by the distance from it, worked out afresh each time.
  void setStartKeepingDueTimes(double value) { start_ = value; }
  // The reports, leaving the list empty and without storage.
  KLReportList takeTrackingEvents() { return std::exchange(trackingEvents_, {}); }

 private:
  // Cue-time markers, the most numerous objects of a parsed document, have none of these; they
  // are kept apart so that such a marker is little more than its time and its reports.
  struct Labels {
    std::string identifier;
    std::optional<std::string> desc;
    std::shared_ptr<KLUIProperties> uiProperties;
  };
  Labels& labels();

  KLReportList trackingEvents_;
  bool isActive_ = true;
  double start_ = 0;
  std::unique_ptr<Labels> labels_;  // null while every label is empty

  static inline std::atomic<std::uint64_t> dueTimeChanges_{0};
};

using KLTimelineMarkerPtr = std::shared_ptr<KLTimelineMarker>;
using KLTimelineMarkerList = std::vector<std::shared_ptr<KLTimelineMarker>>;

}  // namespace kalvora
