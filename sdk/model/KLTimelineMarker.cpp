/*
 * Implements copying, labels and the report list of a marker. Identifier, description and display
 * properties sit in a separate block, created once one of them receives a real value. Until then
 * the getters answer with shared empty constants. A copy gets its own block but shares the report
 * objects and the display properties with the original.
 */
#include "model/KLTimelineMarker.h"

#include <utility>

namespace kalvora {

namespace {
const std::string kNoIdentifier;
const std::optional<std::string> kNoDesc;
const std::shared_ptr<KLUIProperties> kNoProperties;
}  // namespace

KLTimelineMarker::KLTimelineMarker(const KLTimelineMarker& other) { *this = other; }

KLTimelineMarker& KLTimelineMarker::operator=(const KLTimelineMarker& other) {
  if (this == &other) return *this;
  // The copied start or active flag may make this marker due sooner, so every copy counts as a
  // change, copy construction included; self-assignment returned above.
  noteDueTimesChanged();
  trackingEvents_ = other.trackingEvents_;
  isActive_ = other.isActive_;
  start_ = other.start_;
  labels_ = other.labels_ ? std::make_unique<Labels>(*other.labels_) : nullptr;
  return *this;
}

KLTimelineMarker::Labels& KLTimelineMarker::labels() {
  if (!labels_) labels_ = std::make_unique<Labels>();
  return *labels_;
}

const std::string& KLTimelineMarker::identifier() const {
  return labels_ ? labels_->identifier : kNoIdentifier;
}

void KLTimelineMarker::setIdentifier(std::string value) {
  // An empty text creates no block, yet must overwrite an earlier one: "a" followed by "" leaves
  // "".
  if (!value.empty() || labels_) labels().identifier = std::move(value);
}

const std::optional<std::string>& KLTimelineMarker::desc() const {
  return labels_ ? labels_->desc : kNoDesc;
}

void KLTimelineMarker::setDesc(std::optional<std::string> value) {
  if (value || labels_) labels().desc = std::move(value);
}

const std::shared_ptr<KLUIProperties>& KLTimelineMarker::uiProperties() const {
  return labels_ ? labels_->uiProperties : kNoProperties;
}

void KLTimelineMarker::setUiProperties(std::shared_ptr<KLUIProperties> value) {
  if (value || labels_) labels().uiProperties = std::move(value);
}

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
