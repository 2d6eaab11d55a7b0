// Tracking events, click-throughs, seeks and preloading of the session manager.
#include "manager/KLSessionManager.h"

#include <algorithm>
#include <memory>

#include "base/KLParsingUtils.h"
#include "kalvora/KPPolicyHandling.h"
#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRStream.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLReport.h"
#include "reporting/KLAnalyticValues.h"
#include "reporting/KLReportingParams.h"
#include "reporting/KLReportsManager.h"
#include "session/KLSession.h"

namespace kalvora {

namespace {

// Compared for exact equality in preloadVAST, so a creative whose type is spelled in any other way
// takes the graphical branch there.
constexpr std::string_view kIFrameMimeType = "doc/iframe";

KLReportsManager& reports() { return KLReportsManager::sharedReportsManager(); }

}  // namespace

// Gathers the values afresh for each send. Without a session or a current advert it still gives
// usable parameters: zero times and no asset.
KLReportingParams KLSessionManager::reportingParamsOfTheMoment() const {
  // Read once, so that the elapsed time and the ad-break lookup below refer to the same player
  // position even while playback moves on.
  const double time = playerTime();
  auto session = session_;
  auto advert = session ? session->currentAdvert() : nullptr;
  // The session measures the advert's elapsed time on the clock its adverts are timed by (for
  // a live advert not the player's), so the playhead macro is the advert's own.
  const double elapsed = session ? session->advertElapsedTime(time) : 0.0;
  std::optional<std::string> asset;
  if (advert && advert->linearCreative())
    asset = advert->linearCreative()->urlOfSelectedMediaFile();
  auto adBreak = session ? session->currentAdBreak(time) : nullptr;
  return KLReportingParams(
      sessionLoadProperties_->analyticsUserAgent(), KLParsingUtils::millisToTimeString(elapsed),
      std::move(asset),
      KLParsingUtils::millisToTimeString(adBreak ? adBreak->adBreakDuration() : 0.0));
}

bool KLSessionManager::fireTrackingEvent(KRETrackingEvent type) {
  return fireTrackingEvent(type, std::nullopt);
}

// The result tells whether there was a current advert, not whether a beacon went out. An advert
// with no events for the type sends nothing, yet the notification is published and the answer is
// true.
bool KLSessionManager::fireTrackingEvent(KRETrackingEvent type,
                                         const std::optional<std::string>& item) {
  auto session = session_;
  auto advert = session ? session->currentAdvert() : nullptr;
  if (!advert) return false;
  // An empty string still counts as an item here; only an absent one selects the lookup by type
  // alone.
  const auto events =
      item ? advert->eventsForEventType(type, *item) : advert->eventsForEventType(type);
  if (!events.empty()) reports().sendReports(events, reportingParamsOfTheMoment());
  // Values and keys pair up by position, so both lists must keep the same order. This comes last
  // because a subscriber may let go of the manager: no member is touched after it.
  reports().publish(
      {analytic::item(std::shared_ptr<KRAdvert>(advert)), analytic::trackingEvent(type)},
      {kKlAdvertItem, kKlTrackingEvent}, KlAdvertTrackingEventNotification);
  return true;
}

// Stricter than fireTrackingEvent: it publishes nothing itself and answers true only when there
// were reports to send. Types other than icon view and icon click leave the list absent and so
// give false.
bool KLSessionManager::fireIconTrackingEvent(KRETrackingEvent type, std::int64_t iconIdentifier) {
  auto session = session_;
  auto advert = session ? session->currentAdvert() : nullptr;
  if (!advert) return false;
  std::optional<KLReportList> events;
  if (type == KREIconViewTrackingEvent) {
    events = advert->viewReportsForIcon(iconIdentifier);
  } else if (type == KREIconClickTrackingEvent) {
    events = advert->clickReportsForIcon(iconIdentifier);
  }
  if (!events || events->empty()) return false;
  reports().sendReports(*events, reportingParamsOfTheMoment());
  return true;
}

void KLSessionManager::fullScreenModeDidChange(bool fullScreen) {
  fireTrackingEvent(fullScreen ? KREFullscreenEvent : KREExitfullscreenEvent, std::nullopt);
}

void KLSessionManager::linearEventDidOccur(const std::string& eventName) {
  fireTrackingEvent(KLReport::stringToReportType(eventName), std::nullopt);
}

// The identifier is passed on as the item, which limits the event lookup to the one made for that
// item.
void KLSessionManager::nonlinearEventDidOccur(const std::string& eventName,
                                              const std::string& nonlinearIdentifier) {
  fireTrackingEvent(KLReport::stringToReportType(eventName), nonlinearIdentifier);
}

// A host called back from a publication below may shut the manager down and let go of it; the
// strong references keep the manager and the advert until the operation is done.

void KLSessionManager::linearClickThroughDidOccur() {
  auto self = shared_from_this();
  auto session = session_;
  auto advert = session ? session->currentAdvert() : nullptr;
  std::shared_ptr<KRLinearCreative> creative = advert ? advert->linearCreative() : nullptr;
  // Published even without a current advert or linear creative; the item is then made from a null
  // pointer, so subscribers can't count on a creative.
  reports().publish({analytic::item(std::move(creative))}, {kKlLinearItem},
                    KlLinearClickThroughNotification);
  // Each call looks up the current advert again. If a subscriber to the publication above changed
  // the session's state, the events follow the new state, not the advert read at the top.
  fireTrackingEvent(KREClickTrackingEvent, std::nullopt);
  fireTrackingEvent(KREAcceptInvitationLinearEvent, std::nullopt);
}

void KLSessionManager::nonlinearClickThroughDidOccur(const std::string& nonlinearIdentifier) {
  auto self = shared_from_this();
  auto session = session_;
  auto advert = session ? session->currentAdvert() : nullptr;
  std::shared_ptr<KRNonLinearCreative> creative =
      advert ? advert->nonlinearCreativeWithIdentifier(nonlinearIdentifier) : nullptr;
  reports().publish({analytic::item(std::move(creative))}, {kKlNonLinearItem},
                    KlNonlinearClickThroughNotification);
  fireTrackingEvent(KREAcceptInvitationEvent, nonlinearIdentifier);
  fireTrackingEvent(KRENonLinearClickTrackingEvent, nonlinearIdentifier);
}

void KLSessionManager::iconClickThroughDidOccur(std::int64_t iconIdentifier) {
  auto self = shared_from_this();
  auto session = session_;
  auto advert = session ? session->currentAdvert() : nullptr;
  // Unlike the creative click-throughs, an unknown icon publishes nothing. The tracking call below
  // still runs and makes its own lookup.
  if (auto icon = advert ? advert->iconWithIdentifier(iconIdentifier) : nullptr) {
    reports().publish({analytic::item(std::shared_ptr<KRIndustryIcon>(icon))}, {kKlIconItem},
                      KlIconClickThroughNotification);
  }
  fireIconTrackingEvent(KREIconClickTrackingEvent, iconIdentifier);
}

void KLSessionManager::iconViewDidOccur(std::int64_t iconIdentifier) {
  auto self = shared_from_this();
  auto session = session_;
  auto advert = session ? session->currentAdvert() : nullptr;
  if (auto icon = advert ? advert->iconWithIdentifier(iconIdentifier) : nullptr) {
    reports().publish({analytic::item(std::shared_ptr<KRIndustryIcon>(icon)),
                       analytic::item(std::shared_ptr<KRAdvert>(advert))},
                      {kKlIconItem, kKlAdvertItem}, KlIconViewThroughNotification);
  }
  fireIconTrackingEvent(KREIconViewTrackingEvent, iconIdentifier);
}

void KLSessionManager::seekDidStart(double) {
  // A repeated start is ignored until the matching end: start, start, end, end stops the polling
  // once and restarts it once.
  if ((context_ & kContextSeeking) != 0) return;
  context_ |= kContextSeeking;
  const auto mode = playbackMode();
  // Only these two modes pause ad-server polling during a seek. The poll at the end of seekDidEnd
  // sets it going again, as its result schedules the next one.
  if (mode == kPlaybackModeVoD || mode == kPlaybackModeVLive) stopPollingForAdServerData();
}

void KLSessionManager::seekDidEnd(double position) {
  if ((context_ & kContextSeeking) == 0) return;
  context_ &= ~kContextSeeking;
  // The running playhead timer has an interval chosen for the old position, so it is stopped and
  // replaced by one chosen for the place landed on. Live mode keeps its timer.
  if (playbackMode() != kPlaybackModeLive) {
    stopPollingForPlayheadPosition();
    schedulePollingForPlayheadPositionByDistance(position);
  }
  // Done in every mode, also where the seek's start left polling alone. If a poll is already
  // running, this starts no second one.
  doPollForAdServerResponse();
}

// Runs after the load and again after successful ad-server polls, so it has to be repeatable: the
// loaded checks keep it from fetching the same resources each time.
void KLSessionManager::preloadVAST() {
  auto session = session_;
  if (!session) return;
  for (const auto& adBreak : session->adBreakArray()) {
    if (!adBreak) continue;
    for (const auto& advert : adBreak->advertArray()) {
      if (!advert) continue;
      const auto& linear = advert->linearCreative();
      // The policy is asked last, so the handler hears only about units that exist and are not
      // loaded yet.
      if (const auto unit = linear ? linear->klInteractiveUnit() : nullptr;
          unit && !unit->resourceIsLoaded() && shouldPreloadInteractiveUnits()) {
        unit->loadResource();
      }
      // Must stay below the interactive unit's step: it skips the rest of this advert, and loaded
      // non-linear resources say nothing about the linear unit.
      if (advert->nonLinearResourcesHaveBeenLoaded()) continue;
      for (const auto& creative : advert->nonlinearCreatives()) {
        if (!creative) continue;
        const bool iframe = creative->mimeType() == kIFrameMimeType;
        if (iframe ? shouldPreloadIFrameResourceElements()
                   : shouldPreloadNonLinearGraphicalElements()) {
          creative->loadResource();
        }
      }
    }
  }
}

// Each answer holds the handler: it may replace itself while it answers.
bool KLSessionManager::shouldPreloadInteractiveUnits() const {
  auto handler = policyHandler_;
  return !handler || handler->shouldPreloadInteractiveUnits();
}

bool KLSessionManager::shouldPreloadIFrameResourceElements() const {
  auto handler = policyHandler_;
  return handler && handler->shouldPreloadIFrameResourceElements();
}

bool KLSessionManager::shouldPreloadNonLinearGraphicalElements() const {
  auto handler = policyHandler_;
  return !handler || handler->shouldPreloadNonLinearGraphicalElements();
}

void KLSessionManager::creativesDisplayed(std::optional<std::vector<std::string>> identifiers,
                                          std::shared_ptr<KLAdvert> advert) {
  if (!advert) return;
  for (const auto& creative : advert->nonlinearCreatives()) {
    if (!creative) continue;
    // Absent and empty lists differ. With creatives "a" and "b", a list holding "a" leaves "b"
    // inactive, an empty list makes both inactive, and an absent one makes both active. The
    // absence test comes first because the search dereferences the list.
    const bool displayed = !identifiers || std::find(identifiers->begin(), identifiers->end(),
                                                     creative->creativeId()) != identifiers->end();
    creative->setInactive(!displayed);
  }
}

}  // namespace kalvora
