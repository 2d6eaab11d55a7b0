#include "model/KLCreative.h"

#include <utility>

#include "model/KLDescription.h"

namespace kalvora {

namespace {
const std::optional<std::string> kNoText;
}  // namespace

KLCreative::KLCreative(const KLCreative& other) { *this = other; }

KLCreative& KLCreative::operator=(const KLCreative& other) {
  if (this == &other) return *this;
  creativeId_ = other.creativeId_;
  timeBasedTrackingEvents_ = other.timeBasedTrackingEvents_;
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
  optionalField(out, indent, "Ad id", adId());
  optionalField(out, indent, "Sequence", sequence());
  field(out, indent, "Duration", seconds(duration_));
  optionalField(out, indent, "Click-through", clickthroughURL());
  optionalField(out, indent, "Ad parameters", adParameters());
  optionalField(out, indent, "Extensions", extensions());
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
