// The report-firing operations of KLSession: time-based tracking reports and error beacons.
#include <any>
#include <limits>
#include <string_view>

#include "base/KLParsingUtils.h"
#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRSessionProperties.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLNonLinearCreative.h"
#include "model/KLReport.h"
#include "model/KLTimelineMarker.h"
#include "reporting/KLAnalyticValues.h"
#include "reporting/KLReportsManager.h"
#include "session/KLSession.h"

namespace kalvora {

namespace {

std::optional<std::string> userAgentOf(const KLSession& session) {
  const auto& properties = session.properties();
  return properties ? properties->analyticsUserAgent() : std::nullopt;
}

// The walk shared by both kinds of object; only the published event differs. The published
// item is made once a marker is due: most calls, one per tag of a live stream, find none, and
// making it allocates.
template <typename Item>
void fireMarkers(KLSession& session, const KLTimelineMarkerList& markers, double distance,
                 double breakDuration, std::string_view event, std::string_view itemKey,
                 const std::shared_ptr<Item>& object) {
  auto& reports = KLReportsManager::sharedReportsManager();
  std::any item;
  for (const auto& marker : markers) {
    // Due means start <= distance; written this way so that a distance that is not a number
    // (an unknown playhead) reaches no marker instead of every one.
    if (!marker || !marker->isActive() || !(marker->start() <= distance)) continue;
    if (!item.has_value()) item = analytic::item(object);

    // A copy: observers called by publish may change the model.
    const KLReportList markerReports = marker->trackingEvents();
    for (const auto& report : markerReports) {
      if (!report) continue;
      reports.publish({item, analytic::trackingEvent(report->type())}, {itemKey, kKlTrackingEvent},
                      event);
    }

    // A lone report without URL only marks a moment for the observers.
    if (markerReports.size() == 1 && markerReports.front() && !markerReports.front()->source()) {
      marker->setIsActive(false);
      continue;
    }

    std::optional<std::string> asset;
    if (auto advert = session.currentAdvert()) {
      if (const auto& linear = advert->linearCreative()) asset = linear->urlOfSelectedMediaFile();
    }
    const KLReportingParams params(userAgentOf(session),
                                   KLParsingUtils::millisToTimeString(distance), std::move(asset),
                                   KLParsingUtils::millisToTimeString(breakDuration));
    reports.sendReports(markerReports, params);
    marker->setIsActive(false);
  }
}

}  // namespace

void KLSession::fireActiveLiveReports(double distance, const std::shared_ptr<KLAdvert>& advert,
                                      double breakDuration) {
  auto current = currentAdvert();
  if (!current) return;
  // Read before the markers: a change made while they fire (by an observer) is seen next time.
  const std::uint64_t changes = KLTimelineMarker::dueTimeChanges();
  if (!mayHaveDueMarkers(*current, distance, changes)) return;
  if (const auto& linear = current->linearCreative()) {
    fireActiveLiveReports(linear->timeBasedTrackingEvents(), distance, advert, breakDuration);
  }
  // A copy of the list: firing may reach observers that change the advert.
  const KLAdvert::NonLinearList overlays = current->nonlinearCreatives();
  for (const auto& creative : overlays) {
    if (!creative || creative->inactive()) continue;
    fireActiveLiveReports(creative->timeBasedTrackingEvents(), distance, creative, breakDuration);
  }

  // The earliest start of a marker still active, those of inactive overlays included (one may
  // be made active again without a change of due times). A start that is not a number is never
  // due.
  double nextDue = std::numeric_limits<double>::infinity();
  const auto earliest = [&nextDue](const KLTimelineMarkerList& markers) {
    for (const auto& marker : markers) {
      if (marker && marker->isActive() && marker->start() < nextDue) nextDue = marker->start();
    }
  };
  if (const auto& linear = current->linearCreative()) earliest(linear->timeBasedTrackingEvents());
  for (const auto& creative : current->nonlinearCreatives()) {
    if (creative) earliest(creative->timeBasedTrackingEvents());
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  markerWatermark_ = {current.get(), changes, nextDue};
}

bool KLSession::mayHaveDueMarkers(const KLAdvert& current, double distance) const {
  return mayHaveDueMarkers(current, distance, KLTimelineMarker::dueTimeChanges());
}

bool KLSession::mayHaveDueMarkers(const KLAdvert& current, double distance,
                                  std::uint64_t changes) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const MarkerWatermark& seen = markerWatermark_;
  return !(seen.advert == &current && seen.dueTimeChanges == changes && distance < seen.nextDue);
}

void KLSession::fireActiveLiveReports(const std::vector<std::shared_ptr<KLTimelineMarker>>& markers,
                                      double distance, const std::shared_ptr<KLAdvert>& advert,
                                      double breakDuration) {
  fireMarkers(*this, markers, distance, breakDuration, KlAdvertTrackingEventNotification,
              kKlAdvertItem, std::shared_ptr<KRAdvert>(advert));
}

void KLSession::fireActiveLiveReports(const std::vector<std::shared_ptr<KLTimelineMarker>>& markers,
                                      double distance,
                                      const std::shared_ptr<KLNonLinearCreative>& creative,
                                      double breakDuration) {
  fireMarkers(*this, markers, distance, breakDuration, KlNonLinearTrackingEventNotification,
              kKlNonLinearItem, std::shared_ptr<KRNonLinearCreative>(creative));
}

void KLSession::sendErrorReport(const std::shared_ptr<KLReport>& report) {
  KLReportsManager::sharedReportsManager().sendReport(report,
                                                      KLReportingParams(userAgentOf(*this)));
}

}  // namespace kalvora
