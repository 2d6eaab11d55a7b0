#include "model/KLTimelineMarker.h"

#include <utility>

namespace kalvora {

void KLTimelineMarker::addTrackingEvent(std::shared_ptr<KLReport> report) {
  trackingEvents_.push_back(std::move(report));
}

std::shared_ptr<KLReport> KLTimelineMarker::trackingEventAtIndex(std::size_t index) const {
  return index < trackingEvents_.size() ? trackingEvents_[index] : nullptr;
}

int KLTimelineMarker::compare(const KLTimelineMarker& other) const {
  if (start_ < other.start_) return -1;
  if (start_ > other.start_) return 1;
  return 0;
}

}  // namespace kalvora
