/*
 * Gathers the tracking events of an overlay for the host, starts its resource fetch and describes
 * it for diagnostics. The bytes belong to fetch_, so toString shows a content size only if they
 * are there when it runs.
 */
#include "model/KLNonLinearCreative.h"

#include <cstdio>

#include "model/KLDescription.h"

namespace kalvora {

void KLNonLinearCreative::loadResource() { fetch_.start(source_.get()); }

std::optional<std::vector<std::shared_ptr<KRTrackingEvent>>> KLNonLinearCreative::trackingEvents()
    const {
  // The match is exact and case-sensitive, and a missing framework also counts as different.
  // Absent therefore means "not VPAID", while a VPAID overlay without events gives an empty list.
  if (apiFramework_ != "VPAID") return std::nullopt;
  const auto& stored = nonTimeBasedTrackingEvents();
  std::vector<std::shared_ptr<KRTrackingEvent>> all(stored.begin(), stored.end());
  for (const auto& marker : timeBasedTrackingEvents()) {
    if (!marker) continue;
    const auto& timed = marker->trackingEvents();
    // Timed events follow the untimed ones, marker by marker, so the result is not sorted by time.
    all.insert(all.end(), timed.begin(), timed.end());
  }
  return all;
}

std::string KLNonLinearCreative::toString(int indent) const {
  using namespace description;
  const std::string pad(static_cast<std::size_t>(indent < 0 ? 0 : indent), ' ');
  const std::string inner = pad + "    ";
  std::string out;
  line(out, pad, "Non-linear creative:");
  describeCommon(out, inner);
  optionalField(out, inner, "NonLinear id", nonlinearCreativeId_);
  optionalField(out, inner, "Resource", source_.get());
  optionalField(out, inner, "MIME type", mimeType_);
  optionalField(out, inner, "API framework", apiFramework_);
  if (auto bytes = byteData())
    field(out, inner, "Content", std::to_string(bytes->size()) + " bytes");
  field(out, inner, "Shown", inactive_ ? "no (inactive)" : "yes");
  if (uiProperties_) {
    const KRRect rect = uiProperties_->rect();
    char size[96];
    // %g drops trailing zeros, so a 300 by 250 overlay reads "300 x 250".
    std::snprintf(size, sizeof size, "%g x %g", rect.width, rect.height);
    field(out, inner, "Size", size);
    field(out, inner, "Scalable", uiProperties_->isScalable() ? "yes" : "no");
    field(out, inner, "Keeps aspect ratio", uiProperties_->maintainAspectRatio() ? "yes" : "no");
  }
  describeTracking(out, inner);
  return out;
}

}  // namespace kalvora
