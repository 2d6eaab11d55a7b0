/*
 * Gathers a creative's reports into the unit and answers the host's questions about its source and
 * tracking. Reports are shared with the creative, not cloned: only the pointers are copied.
 */
#include "model/KLInteractiveUnit.h"

#include <utility>

namespace kalvora {

KLInteractiveUnit::KLInteractiveUnit(std::optional<std::string> mimeType,
                                     std::optional<std::string> apiFramework)
    : apiFramework_(std::move(apiFramework)), mimeType_(std::move(mimeType)) {}

void KLInteractiveUnit::addTimeBasedTrackingEvents(const KLTimelineMarkerList& markers,
                                                   const KLReportList& reports) {
  // Tests for presence, not emptiness: a first call that finds no reports still stores an empty
  // list and blocks later calls.
  if (trackingEvents_) return;
  KLReportList all = reports;
  for (const auto& marker : markers) {
    if (!marker) continue;
    const auto& timed = marker->trackingEvents();
    all.insert(all.end(), timed.begin(), timed.end());
  }
  trackingEvents_ = std::move(all);
}

// The URL is built from the source text at this moment, so setSource has to come first.
void KLInteractiveUnit::loadResource() { fetch_.start(unitSource()); }

std::optional<platform::URL> KLInteractiveUnit::unitSource() const {
  if (!source_) return std::nullopt;
  return platform::URL::fromString(*source_);
}

std::optional<std::vector<std::shared_ptr<KRTrackingEvent>>> KLInteractiveUnit::trackingEvents()
    const {
  if (!trackingEvents_) return std::nullopt;
  // A new vector is needed because a list of KLReport pointers does not convert to one of
  // base-class pointers.
  return std::vector<std::shared_ptr<KRTrackingEvent>>(trackingEvents_->begin(),
                                                       trackingEvents_->end());
}

}  // namespace kalvora
