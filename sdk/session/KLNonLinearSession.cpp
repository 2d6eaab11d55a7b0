/*
 * Carries out the starts and ends of breaks and adverts on a stream with a fixed break list, and
 * answers where a playhead stands among those breaks. The heartbeat decides when something starts
 * or ends and calls in here: a break is started before its adverts, and an advert is ended before
 * its break. Each operation takes the recursive session lock, checks what is in progress, updates
 * it and publishes notifications while still holding the lock. Adverts and breaks are made
 * inactive when they end, which is what stops them from being started again.
 */
#include "session/KLNonLinearSession.h"

#include <cmath>

#include "base/KLParsingUtils.h"
#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRSessionProperties.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLTimelineMarker.h"
#include "reporting/KLAnalyticValues.h"
#include "reporting/KLReportsManager.h"

namespace kalvora {

namespace {

void publishAdvert(const std::shared_ptr<KLAdvert>& advert, std::string_view event) {
  KLReportsManager::sharedReportsManager().publish(
      {analytic::item(std::shared_ptr<KRAdvert>(advert))}, {kKlAdvertItem}, event);
}

void publishAdBreak(const std::shared_ptr<KLAdBreak>& adBreak, std::string_view event) {
  KLReportsManager::sharedReportsManager().publish(
      {analytic::item(std::shared_ptr<KRAdBreak>(adBreak))}, {kKlAdBreakItem}, event);
}

}  // namespace

KLNonLinearSession::KLNonLinearSession() = default;

KLNonLinearSession::~KLNonLinearSession() = default;

std::shared_ptr<KLAdBreak> KLNonLinearSession::currentAdBreak() const {
  std::lock_guard<platform::RecursiveMutex> guard(lock());
  return currentAdBreak_.lock();
}

void KLNonLinearSession::setCurrentAdBreak(const std::shared_ptr<KLAdBreak>& value) {
  std::lock_guard<platform::RecursiveMutex> guard(lock());
  currentAdBreak_ = value;
}

std::shared_ptr<KLAdBreak> KLNonLinearSession::currentAdBreak(double playhead) const {
  // Looks only at the list, so the result can differ from the break in progress, for example on
  // the first tick after a seek.
  return breakAt(*adBreakSnapshot(), playhead);
}

bool KLNonLinearSession::hasPreroll() const {
  auto first = firstAdBreak();
  return first && first->start() == 0 && first->adBreakDuration() > 0;
}

bool KLNonLinearSession::hasPostRoll(double streamDuration) const {
  auto last = lastAdBreak();
  // Without breaks the end counts as 0, so a duration of 0 gives true; inPostRoll therefore still
  // checks that there is a last break.
  double lastEnd = last ? last->end() : 0;
  return lastEnd == streamDuration;
}

bool KLNonLinearSession::inPreroll(double playhead) const {
  // The virtual query is asked rather than hasPreroll, so a derived kind that overrides it also
  // decides the answer here.
  if (!hasPrerollAdBreak()) return false;
  auto first = firstAdBreak();
  return first && first->start() <= playhead && playhead < first->end();
}

bool KLNonLinearSession::inPostRoll(double playhead) const {
  if (!hasPostrollAdBreak()) return false;
  auto last = lastAdBreak();
  // The end is included so that a playhead resting on the last position of the stream still counts
  // as in the post-roll.
  return last && last->start() <= playhead && playhead <= last->end();
}

bool KLNonLinearSession::playheadIsCloseToActiveAdBreak(double playhead) const {
  if (!std::isfinite(playhead)) return false;
  const auto& props = properties();
  const double target = static_cast<double>(props ? props->targetDuration()
                                                  : KRSessionProperties::kDefaultTargetDuration);
  const auto breaks = adBreakSnapshot();
  for (const auto& adBreak : *breaks) {
    if (!adBreak) continue;
    // With a target of 10 and a break from 60 to 120, playhead 51 is near (9 < 10) and 50 is not;
    // 100 is 40 away from the start and counts only through the inside test.
    const bool near = std::abs(adBreak->start() - playhead) < target;
    const bool inside = adBreak->start() <= playhead && playhead < adBreak->end();
    if ((near || inside) && adBreak->isActive()) return true;
  }
  return false;
}

void KLNonLinearSession::endVpaid(double playhead) {
  const auto adBreak = currentAdBreak();
  if (!adBreak) return;
  const KLAdBreak::AdvertList adverts = adBreak->advertArray();
  for (const auto& advert : adverts) {
    if (advert && std::abs(advert->end() - playhead) < kTolerance &&
        advert->hasLinearInteractiveUnit()) {
      advert->setAdvertActive(false);
    }
  }
}

double KLNonLinearSession::breakDurationInProgress() const {
  const auto adBreak = currentAdBreak();
  return adBreak ? adBreak->adBreakDuration() : 0;
}

void KLNonLinearSession::startAdvert(const std::shared_ptr<KLAdvert>& advertArg) {
  // Copies: observers called from here may drop the caller's references and the session.
  const auto advert = advertArg;
  // Declared before the guard, so it is destroyed after it: the mutex is unlocked while the
  // session still exists.
  const auto self = weak_from_this().lock();
  if (!advert) return;
  std::lock_guard<platform::RecursiveMutex> guard(lock());
  // An inactive advert has played (or was switched off): starting it again would repeat its
  // start and impression.
  if (isInAnAdvert() || !advert->isActive()) return;

  // Set before anything is published: an observer that calls startAdvert from the notification
  // passes the recursive lock but is turned away by the check above.
  setCurrentAdvert(advert);
  // Read before publishing, since an observer that ends the break would turn it into 0.
  const double breakDuration = breakDurationInProgress();
  publishAdvert(advert, KlAdvertStartNotification);

  if (const auto marker = advert->impressionMarker()) {
    auto& reports = KLReportsManager::sharedReportsManager();
    // One copy serves both the notifications and the sending, whatever observers do to the marker
    // in between.
    const KLReportList impressions = marker->trackingEvents();
    for (const auto& report : impressions) {
      if (!report) continue;
      reports.publish({analytic::item(std::shared_ptr<KRAdvert>(advert)),
                       analytic::trackingEvent(KREImpressionEvent)},
                      {kKlAdvertItem, kKlTrackingEvent}, KlAdvertTrackingEventNotification);
    }
    std::optional<std::string> asset;
    if (const auto& linear = advert->linearCreative()) asset = linear->urlOfSelectedMediaFile();
    const auto& props = properties();
    const KLReportingParams params(props ? props->analyticsUserAgent() : std::nullopt,
                                   std::string("00:00:00"), std::move(asset),
                                   KLParsingUtils::millisToTimeString(breakDuration));
    reports.sendReports(impressions, params);
    marker->setIsActive(false);
  }

  // Uses the advert's start, not the playhead; after a seek into the middle, the next heartbeat
  // passes the real position.
  fireActiveLiveReports(advert->start(), advert, breakDuration);
}

void KLNonLinearSession::endAdvert(const std::shared_ptr<KLAdvert>& advertArg) {
  const auto advert = advertArg;
  const auto self = weak_from_this().lock();
  if (!advert) return;
  std::lock_guard<platform::RecursiveMutex> guard(lock());
  // The reports fired here are the current advert's, so only the current advert is ended.
  if (currentAdvert() != advert) return;
  // Uses the advert's end because the heartbeat may end it up to 0.2 seconds early: with an end of
  // 30 and a tick at 29.85, reports due in the last 0.15 seconds still count as reached.
  fireActiveLiveReports(advert->end(), advert, breakDurationInProgress());
  publishAdvert(advert, KlAdvertEndNotification);
  // Must be inactive before the current advert is cleared, as the same tick then looks for an
  // active advert at this playhead and would find this one again.
  advert->setIsActive(false);
  setCurrentAdvert(nullptr);
}

// The advert becomes inactive here too, so seeking back into it does not play its start and
// impression a second time.
void KLNonLinearSession::abandonAdvert(const std::shared_ptr<KLAdvert>& advertArg) {
  const auto advert = advertArg;
  const auto self = weak_from_this().lock();
  if (!advert) return;
  std::lock_guard<platform::RecursiveMutex> guard(lock());
  if (currentAdvert() != advert) return;
  publishAdvert(advert, KlAdvertEndNotification);
  advert->setIsActive(false);
  setCurrentAdvert(nullptr);
}

void KLNonLinearSession::startAdBreak(const std::shared_ptr<KLAdBreak>& adBreakArg) {
  const auto adBreak = adBreakArg;
  const auto self = weak_from_this().lock();
  if (!adBreak) return;
  std::lock_guard<platform::RecursiveMutex> guard(lock());
  // A running break is never replaced: the caller has to end it first, as the heartbeat does when
  // two breaks touch.
  if (currentAdBreak()) return;
  setCurrentAdBreak(adBreak);
  publishAdBreak(adBreak, KlAdvertBreakStartNotification);
}

void KLNonLinearSession::endAdBreak(const std::shared_ptr<KLAdBreak>& adBreakArg) {
  const auto adBreak = adBreakArg;
  const auto self = weak_from_this().lock();
  if (!adBreak) return;
  std::lock_guard<platform::RecursiveMutex> guard(lock());
  if (currentAdBreak() != adBreak) return;
  // An advert still playing would otherwise stay current after its break and block every
  // later advert.
  if (const auto advert = currentAdvert()) abandonAdvert(advert);
  // Inactive before the notification but still current during it, so an observer cannot start
  // another break until the line after has run.
  adBreak->setIsActive(false);
  publishAdBreak(adBreak, KlAdvertBreakEndNotification);
  setCurrentAdBreak(nullptr);
}

std::optional<KLSession::AdBreakList> KLNonLinearSession::adBreaks() const {
  return adBreakArray();
}

std::string KLNonLinearSession::streamIdentifier() const { return "0"; }

std::int64_t KLNonLinearSession::playbackMode() const { return kPlaybackModeVoD; }

std::optional<platform::Date> KLNonLinearSession::streamStart() const { return std::nullopt; }

double KLNonLinearSession::streamWindowStart() const { return 0; }

double KLNonLinearSession::streamWindowEnd() const { return 0; }

double KLNonLinearSession::streamWindowSize() const { return 0; }

double KLNonLinearSession::streamDuration() const { return duration_; }

std::optional<platform::URL> KLNonLinearSession::streamSource() const {
  return platform::URL::fromString(playerUrl());
}

std::optional<KRStream::Timeline> KLNonLinearSession::timeline() const {
  const auto breaks = adBreakArray();
  // Both iterators have to come from the same list, hence the local.
  return Timeline(breaks.begin(), breaks.end());
}

bool KLNonLinearSession::isFailover() const { return isFailoverUrl(); }

bool KLNonLinearSession::hasPrerollAdBreak() const { return hasPreroll(); }

// The comparison is exact: a last break ending at 1800 is a post-roll for a duration of 1800 but
// not for 1800.5, so the heartbeat's content end depends on the duration being set to match.
bool KLNonLinearSession::hasPostrollAdBreak() const { return hasPostRoll(duration_); }

}  // namespace kalvora
