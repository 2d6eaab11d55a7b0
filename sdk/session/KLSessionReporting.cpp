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

// Every marker of a list, for fireMarkers.
constexpr std::uint64_t kEveryMarker = ~std::uint64_t{0};

// The walk shared by both kinds of object; only the published event differs. The published
// item is made once a marker is due: most calls, one per tag of a live stream, find none, and
// making it allocates. Only the markers whose bit is set in `only` are read, until a due time
// changes during the walk (an observer of it acting on the model): the markers after that are
// all read, as a full walk would.
template <typename Item>
void fireMarkers(KLSession& session, const KLTimelineMarkerList& markers, double distance,
                 double breakDuration, std::string_view event, std::string_view itemKey,
                 const std::shared_ptr<Item>& object, std::uint64_t only = kEveryMarker) {
  auto& reports = KLReportsManager::sharedReportsManager();
  const std::uint64_t changes = KLTimelineMarker::dueTimeChanges();
  std::any item;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    if (i < 64 && !((only >> i) & 1) && KLTimelineMarker::dueTimeChanges() == changes) continue;
    const auto& marker = markers[i];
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

// The advert's linear creative's markers; none without a linear creative.
const KLTimelineMarkerList& linearMarkersOf(const KLAdvert& advert) {
  static const KLTimelineMarkerList kNone;
  const auto& linear = advert.linearCreative();
  return linear ? linear->timeBasedTrackingEvents() : kNone;
}

}  // namespace

void KLSession::fireActiveLiveReports(double distance, const std::shared_ptr<KLAdvert>& advert,
                                      double breakDuration) {
  auto current = currentAdvert();
  if (!current) return;
  // Read before the markers: a change made while they fire (by an observer) is seen next time.
  const std::uint64_t changes = KLTimelineMarker::dueTimeChanges();
  MarkerWatermark seen;
  {
    std::lock_guard<platform::RecursiveMutex> guard(lock_);
    seen = markerWatermark_;
  }
  const bool known = seen.holdsFor(current.get(), changes);
  if (known && distance < seen.nextDue) return;

  if (known && seen.scheduled) {
    // No overlay was added since (that changes due times): the linear creative's due markers
    // are all there is to fire.
    std::uint8_t due = 0;
    for (std::size_t i = 0; i < kScheduledMarkers; ++i) {
      const auto bit = static_cast<std::uint8_t>(1u << i);
      if ((seen.active & bit) && seen.starts[i] <= distance)
        due = static_cast<std::uint8_t>(due | bit);
    }
    if (due) {
      fireMarkers(*this, linearMarkersOf(*current), distance, breakDuration,
                  KlAdvertTrackingEventNotification, kKlAdvertItem,
                  std::shared_ptr<KRAdvert>(advert), due);
    }
    seen = lookAtScheduledMarkers(*current, seen, distance);
  } else {
    if (const auto& linear = current->linearCreative()) {
      fireActiveLiveReports(linear->timeBasedTrackingEvents(), distance, advert, breakDuration);
    }
    // A copy of the list: firing may reach observers that change the advert.
    const KLAdvert::NonLinearList overlays = current->nonlinearCreatives();
    for (const auto& creative : overlays) {
      if (!creative || creative->inactive()) continue;
      fireActiveLiveReports(creative->timeBasedTrackingEvents(), distance, creative, breakDuration);
    }
    seen = lookAtMarkers(*current, changes);
  }
  std::lock_guard<platform::RecursiveMutex> guard(lock_);
  markerWatermark_ = seen;
}

// The earliest start of a marker still active, those of inactive overlays included (one may be
// made active again without a change of due times). A start that is not a number is never due.
KLSession::MarkerWatermark KLSession::lookAtMarkers(const KLAdvert& current,
                                                    std::uint64_t changes) {
  MarkerWatermark seen{&current, changes, std::numeric_limits<double>::infinity()};
  const auto earliest = [&seen](const KLTimelineMarkerList& markers) {
    for (const auto& marker : markers) {
      if (marker && marker->isActive() && marker->start() < seen.nextDue) {
        seen.nextDue = marker->start();
      }
    }
  };
  const auto& markers = linearMarkersOf(current);
  earliest(markers);
  const auto& overlays = current.nonlinearCreatives();
  for (const auto& creative : overlays) {
    if (creative) earliest(creative->timeBasedTrackingEvents());
  }

  if (!overlays.empty() || markers.size() > kScheduledMarkers) return seen;
  seen.scheduled = true;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    if (!markers[i] || !markers[i]->isActive()) continue;
    seen.active = static_cast<std::uint8_t>(seen.active | (1u << i));
    seen.starts[i] = markers[i]->start();
  }
  return seen;
}

// The markers it read were due or found inactive; a due one has fired, and the rest, left
// unread, are as they were.
KLSession::MarkerWatermark KLSession::lookAtScheduledMarkers(const KLAdvert& current,
                                                             MarkerWatermark seen,
                                                             double distance) {
  const auto& markers = linearMarkersOf(current);
  seen.nextDue = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < kScheduledMarkers; ++i) {
    const auto bit = static_cast<std::uint8_t>(1u << i);
    if (!(seen.active & bit)) continue;
    if (seen.starts[i] <= distance &&
        (i >= markers.size() || !markers[i] || !markers[i]->isActive())) {
      seen.active = static_cast<std::uint8_t>(seen.active & ~bit);
      continue;
    }
    if (seen.starts[i] < seen.nextDue) seen.nextDue = seen.starts[i];
  }
  return seen;
}

bool KLSession::mayHaveDueMarkers(const KLAdvert& current, double distance) const {
  const std::uint64_t changes = KLTimelineMarker::dueTimeChanges();
  std::lock_guard<platform::RecursiveMutex> guard(lock_);
  const MarkerWatermark& seen = markerWatermark_;
  return !(seen.holdsFor(&current, changes) && distance < seen.nextDue);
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
