/*
 * Appends reports to an icon's two tracking lists, keeping call order and any duplicates or nulls.
 */
#include "model/KLIcon.h"

#include <utility>

namespace kalvora {

void KLIcon::addClickTrackingUrl(std::shared_ptr<KLReport> report) {
  clickTrackingUrls_.push_back(std::move(report));
}

void KLIcon::addViewTrackingUrl(std::shared_ptr<KLReport> report) {
  viewTrackingUrls_.push_back(std::move(report));
}

}  // namespace kalvora
