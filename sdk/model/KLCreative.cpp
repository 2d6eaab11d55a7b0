#include "model/KLCreative.h"

#include <utility>

#include "model/KLDescription.h"

namespace kalvora {

std::shared_ptr<KLTimelineMarker> KLCreative::activeCuePointAt(double t) const {
  for (const auto& marker : timeBasedTrackingEvents_) {
    if (marker && marker->start() == t && marker->isActive()) return marker;
  }
  return nullptr;
}

void KLCreative::addTimeBasedTrackingEvent(std::shared_ptr<KLTimelineMarker> marker) {
  timeBasedTrackingEvents_.push_back(std::move(marker));
}

void KLCreative::removeLastTimeBasedTrackingEvent() {
  if (!timeBasedTrackingEvents_.empty()) timeBasedTrackingEvents_.pop_back();
}

void KLCreative::addNonTimeBasedTrackingEvent(std::shared_ptr<KLReport> report) {
  nonTimeBasedTrackingEvents_.push_back(std::move(report));
}

void KLCreative::describeCommon(std::string& out, const std::string& indent) const {
  using namespace description;
  field(out, indent, "Identifier", creativeId_);
  optionalField(out, indent, "Ad id", adId_);
  optionalField(out, indent, "Sequence", sequence_);
  field(out, indent, "Duration", seconds(duration_));
  optionalField(out, indent, "Click-through", clickthroughURL_);
  optionalField(out, indent, "Ad parameters", adParameters_);
  optionalField(out, indent, "Extensions", extensions_);
}

void KLCreative::describeTracking(std::string& out, const std::string& indent) const {
  using namespace description;
  if (!timeBasedTrackingEvents_.empty()) {
    line(out, indent, "Time-based tracking:");
    const std::string inner = indent + "    ";
    for (const auto& marker : timeBasedTrackingEvents_) {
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
