#include "model/KLCreative.h"

#include <array>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/KLDescription.h"
#include "model/KLTimelineElement.h"

namespace kalvora {

namespace {

const std::optional<std::string> kNoText;

void addStubs(KLTimelineMarkerList& markers, std::string_view identifier) {
  std::array<std::pair<KRETrackingEvent, bool>, 5> quartiles{{
      {KREStartEvent, true},
      {KREFirstQuartileEvent, true},
      {KREMidpointEvent, true},
      {KREThirdQuartileEvent, true},
      {KRECompleteEvent, true},
  }};

  std::shared_ptr<KLTimelineMarker> holding = markers.empty() ? nullptr : markers.front();
  if (holding) {
    for (const auto& report : holding->trackingEvents()) {
      if (!report) continue;
      for (auto& [type, missing] : quartiles) {
        if (report->type() == type) missing = false;
      }
    }
  } else {
    holding = std::make_shared<KLTimelineMarker>();
    if (markers.empty()) {
      markers.push_back(holding);
    } else {
      markers.front() = holding;  // a null first entry stands for a missing holding marker
    }
  }

  std::size_t count = 0;
  for (const auto& [type, missing] : quartiles) count += missing ? 1 : 0;
  if (count == 0) return;
  // Every linear creative gets these, so they share one allocation: each stub is an alias into
  // the block, which lives while any of them does.
  std::shared_ptr<KLReport[]> block = std::make_shared<KLReport[]>(count);
  std::size_t next = 0;
  for (const auto& [type, missing] : quartiles) {
    if (!missing) continue;
    KLReport& stub = block[next++];
    stub.setType(type);
    stub.setIdentifier(std::string(identifier));
    holding->addTrackingEvent(std::shared_ptr<KLReport>(block, &stub));
  }
}

void fileByCueTime(KLTimelineMarkerList& markers, const KLTimelineElement& advert) {
  if (markers.empty()) return;
  const std::shared_ptr<KLTimelineMarker> holding = markers.front();
  if (!holding) return;
  markers.pop_back();
  // A copy of the holding marker's reports: should the holding marker still be in the list, a
  // report filed back into it must not be met again.
  const KLReportList reports = holding->trackingEvents();
  // The markers already in the list (none, unless the creative was built by hand) are searched
  // first, as activeCuePointAt would; the markers made here, all active and one per time, are
  // found by their time, so that a document with thousands of distinct progress offsets is
  // timed in linear rather than quadratic time. Not-a-number never equals a time, so each such
  // report gets a marker of its own.
  //
  // The first pass only decides where each report goes, so that the new markers, which every
  // creative of a pod has several of, can share one allocation.
  const std::size_t earlier = markers.size();
  struct Placement {
    double time;
    std::size_t marker;  // index into markers; at or past `earlier` for a new one
  };
  std::vector<Placement> placements(reports.size());
  // A creative has a handful of cue times, found fastest by a scan of the few made so far; the
  // map takes over when a document gives many, so that the work stays linear.
  constexpr std::size_t kScannedTimes = 16;
  std::array<std::pair<double, std::size_t>, kScannedTimes> recent;
  std::size_t recentCount = 0;
  std::unordered_map<double, std::size_t> made;
  auto findMade = [&](double t) -> std::optional<std::size_t> {
    if (made.empty()) {
      for (std::size_t i = 0; i < recentCount; ++i) {
        if (recent[i].first == t) return recent[i].second;
      }
    } else if (auto found = made.find(t); found != made.end()) {
      return found->second;
    }
    return std::nullopt;
  };
  auto addMade = [&](double t, std::size_t index) {
    if (made.empty() && recentCount < kScannedTimes) {
      recent[recentCount++] = {t, index};
      return;
    }
    if (made.empty()) made.insert(recent.begin(), recent.begin() + recentCount);
    made.emplace(t, index);
  };
  std::size_t fresh = 0;
  for (std::size_t r = 0; r < reports.size(); ++r) {
    if (!reports[r]) continue;
    const double t = reports[r]->cuePointFromAdvert(advert);
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < earlier && !index; ++i) {
      const auto& candidate = markers[i];
      if (candidate && candidate->start() == t && candidate->isActive()) index = i;
    }
    if (!index && !std::isnan(t)) index = findMade(t);
    if (!index) {
      index = earlier + fresh++;
      if (!std::isnan(t)) addMade(t, *index);
    }
    placements[r] = Placement{t, *index};
  }

  if (fresh > 0) {
    std::shared_ptr<KLTimelineMarker[]> block = std::make_shared<KLTimelineMarker[]>(fresh);
    // Exactly as many as needed: markers live as long as their advert.
    KLTimelineMarkerList grown;
    grown.reserve(earlier + fresh);
    grown.insert(grown.end(), std::make_move_iterator(markers.begin()),
                 std::make_move_iterator(markers.end()));
    for (std::size_t i = 0; i < fresh; ++i) {
      grown.push_back(std::shared_ptr<KLTimelineMarker>(block, &block[i]));
    }
    markers = std::move(grown);
  }
  for (std::size_t r = 0; r < reports.size(); ++r) {
    if (!reports[r]) continue;
    const Placement& placement = placements[r];
    reports[r]->setTimestamp(placement.time);
    const auto& marker = markers[placement.marker];
    // A new marker starts at the time of the first report filed into it.
    if (placement.marker >= earlier && marker->countOfTrackingEvents() == 0) {
      marker->setStart(placement.time);
    }
    marker->addTrackingEvent(reports[r]);
  }
}

}  // namespace

KLCreative::KLCreative(const KLCreative& other) { *this = other; }

KLCreative& KLCreative::operator=(const KLCreative& other) {
  if (this == &other) return *this;
  creativeId_ = other.creativeId_;
  // The copy shares the markers, deferred ones included, so they are made first.
  KLTimelineMarker::noteDueTimesChanged();
  timeBasedTrackingEvents_ = other.timeBasedTrackingEvents();
  deferred_.reset();
  nonTimeBasedTrackingEvents_ = other.nonTimeBasedTrackingEvents_;
  clickthroughURL_ = other.clickthroughURL_;
  duration_ = other.duration_;
  rareTexts_ = other.rareTexts_ ? std::make_unique<RareTexts>(*other.rareTexts_) : nullptr;
  return *this;
}

KLCreative::RareTexts& KLCreative::rareTexts() {
  if (!rareTexts_) rareTexts_ = std::make_unique<RareTexts>();
  return *rareTexts_;
}

const std::optional<std::string>& KLCreative::sequence() const {
  return rareTexts_ ? rareTexts_->sequence : kNoText;
}

void KLCreative::setSequence(std::optional<std::string> value) {
  if (value || rareTexts_) rareTexts().sequence = std::move(value);
}

const std::optional<std::string>& KLCreative::adId() const {
  return rareTexts_ ? rareTexts_->adId : kNoText;
}

void KLCreative::setAdId(std::optional<std::string> value) {
  if (value || rareTexts_) rareTexts().adId = std::move(value);
}

const std::optional<std::string>& KLCreative::adParameters() const {
  return rareTexts_ ? rareTexts_->adParameters : kNoText;
}

void KLCreative::setAdParameters(std::optional<std::string> value) {
  if (value || rareTexts_) rareTexts().adParameters = std::move(value);
}

const std::optional<std::string>& KLCreative::extensions() const {
  return rareTexts_ ? rareTexts_->extensions : kNoText;
}

void KLCreative::setExtensions(std::optional<std::string> value) {
  if (value || rareTexts_) rareTexts().extensions = std::move(value);
}

std::shared_ptr<KLTimelineMarker> KLCreative::activeCuePointAt(double t) const {
  for (const auto& marker : timeBasedTrackingEvents()) {
    if (marker && marker->start() == t && marker->isActive()) return marker;
  }
  return nullptr;
}

void KLCreative::makeDeferredMarkers() const {
  DeferredMarkers& deferred = *deferred_;
  if (deferred.made.load(std::memory_order_acquire)) return;
  std::call_once(deferred.making, [this, &deferred] {
    KLTimelineElement advert(deferred.start);
    advert.setEnd(deferred.end);
    KLTimelineMarker::noteDueTimesChanged();
    addStubs(timeBasedTrackingEvents_, deferred.identifier);
    fileByCueTime(timeBasedTrackingEvents_, advert);
    std::string().swap(deferred.identifier);
    deferred.made.store(true, std::memory_order_release);
  });
}

void KLCreative::settleDeferredMarkers() {
  if (!deferred_) return;
  makeDeferredMarkers();
  deferred_.reset();
}

bool KLCreative::deferStubQuartileMarkers(std::string identifier, double start, double end) {
  if (deferred_ || !timeBasedTrackingEvents_.empty()) return false;
  deferred_ = std::make_unique<DeferredMarkers>();
  deferred_->identifier = std::move(identifier);
  deferred_->start = start;
  deferred_->end = end;
  return true;
}

void KLCreative::setTimeBasedTrackingEvents(KLTimelineMarkerList value) {
  // Deferred markers that nobody has read are replaced unseen, just as made ones would be.
  deferred_.reset();
  KLTimelineMarker::noteDueTimesChanged();
  timeBasedTrackingEvents_ = std::move(value);
}

void KLCreative::addTimeBasedTrackingEvent(std::shared_ptr<KLTimelineMarker> marker) {
  settleDeferredMarkers();
  KLTimelineMarker::noteDueTimesChanged();
  timeBasedTrackingEvents_.push_back(std::move(marker));
}

void KLCreative::removeLastTimeBasedTrackingEvent() {
  settleDeferredMarkers();
  if (!timeBasedTrackingEvents_.empty()) timeBasedTrackingEvents_.pop_back();
}

void KLCreative::addMissingQuartileStubs(std::string_view identifier) {
  settleDeferredMarkers();
  KLTimelineMarker::noteDueTimesChanged();
  addStubs(timeBasedTrackingEvents_, identifier);
}

void KLCreative::setWayPointReportTimes(const KLTimelineElement& advert) {
  settleDeferredMarkers();
  KLTimelineMarker::noteDueTimesChanged();
  fileByCueTime(timeBasedTrackingEvents_, advert);
}

void KLCreative::addNonTimeBasedTrackingEvent(std::shared_ptr<KLReport> report) {
  nonTimeBasedTrackingEvents_.push_back(std::move(report));
}

void KLCreative::describeCommon(std::string& out, const std::string& indent) const {
  using namespace description;
  field(out, indent, "Identifier", creativeId_);
  optionalField(out, indent, "Ad id", adId());
  optionalField(out, indent, "Sequence", sequence());
  field(out, indent, "Duration", seconds(duration_));
  optionalField(out, indent, "Click-through", clickthroughURL());
  optionalField(out, indent, "Ad parameters", adParameters());
  optionalField(out, indent, "Extensions", extensions());
}

void KLCreative::describeTracking(std::string& out, const std::string& indent) const {
  using namespace description;
  const KLTimelineMarkerList& markers = timeBasedTrackingEvents();
  if (!markers.empty()) {
    line(out, indent, "Time-based tracking:");
    const std::string inner = indent + "    ";
    for (const auto& marker : markers) {
      if (!marker) continue;
      line(out, inner,
           "at " + seconds(marker->start()) + (marker->isActive() ? "" : " (fired)") + ":");
      describeReports(out, inner + "    ", marker->trackingEvents());
    }
  }
  if (!nonTimeBasedTrackingEvents_.empty()) {
    line(out, indent, "Tracking:");
    describeReports(out, indent + "    ", nonTimeBasedTrackingEvents_);
  }
}

void KLCreative::describeReports(std::string& out, const std::string& indent,
                                 const KLReportList& reports) {
  for (const auto& report : reports) {
    if (report) description::line(out, indent, description::report(*report));
  }
}

}  // namespace kalvora
