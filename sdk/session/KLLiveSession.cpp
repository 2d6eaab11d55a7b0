#include "session/KLLiveSession.h"

#include <algorithm>

#include "base/KLParsingUtils.h"
#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/KRTimedMetadata.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "reporting/KLAnalyticValues.h"
#include "reporting/KLReportsManager.h"

namespace kalvora {

namespace {

using Guard = std::lock_guard<platform::RecursiveMutex>;

void publishBreakEvent(std::string_view event, const std::shared_ptr<KLAdBreak>& adBreak) {
  KLReportsManager::sharedReportsManager().publish(
      {analytic::item(std::shared_ptr<KRAdBreak>(adBreak))}, {kKlAdBreakItem}, event);
}

void publishAdvertEvent(std::string_view event, const std::shared_ptr<KLAdvert>& advert) {
  KLReportsManager::sharedReportsManager().publish(
      {analytic::item(std::shared_ptr<KRAdvert>(advert))}, {kKlAdvertItem}, event);
}

}  // namespace

KLLiveSession::KLLiveSession() { appendAdBreak(std::make_shared<KLAdBreak>()); }

KLLiveSession::~KLLiveSession() {
  // The run loop would drop a watchdog of a dead session anyway; this frees it sooner.
  if (auto timer = watchdogTimer_.lock()) timer->invalidate();
}

void KLLiveSession::handleTimedMetaData(const std::shared_ptr<KRTimedMetadata>& metadata) {
  if (!metadata) return;
  Guard guard(lock());
  if (isCleanedUp_) return;

  // Every tag, repeats included, pushes the watchdog back: it fires only once tags stop.
  scheduleAdvertEnd(metadataTimeout(metadata), std::string(kAnyAdvertIdentifier));
  if (metadata->isDuplicateMeta(lastTimedMeta())) return;

  if (!metadata->timestamp()) metadata->setTimestamp(platform::now());
  // Advert times count from liveStart; a tag that beats the playback start to it (the player
  // reports metadata before it reports playing) marks the start itself.
  if (!liveStart_) liveStart_ = metadata->timestamp();

  const auto advert = adForString(metadata->mediaId());
  if (!advert) {
    // Its VAST has not arrived: open the break and keep the advert's first tag for the replay.
    if (metadata->isFirstMetaDataTag()) {
      pendingTimedMeta_ = metadata;
      lastTimedMeta_.reset();
    }
    startAdBreak();
    return;
  }

  if (isTimedMetaDataInSequencewith(metadata, lastTimedMeta())) {
    handleInSequence(metadata, advert);
  } else {
    handleOutOfSequence(metadata, advert);
  }
  lastTimedMeta_ = *metadata;
}

void KLLiveSession::handleInSequence(const std::shared_ptr<KRTimedMetadata>& metadata,
                                     const std::shared_ptr<KLAdvert>& advert) {
  const auto current = currentAdvert();
  if (metadata->isFirstMetaDataTag()) {
    startAdvert(advert, secondsSinceLiveStart(*metadata->timestamp()));
  } else if (metadata->isLastMetaDataTag() && !advert->isFiller()) {
    endAdvertWithId(advert->identifier(), true);
  } else if (current && current->isFiller() && metadata->type() == kId3EndPosition) {
    // A filler's tags do not tell its end; its linear duration, counted down, does.
    if (hasFillerExpired()) endAdvertWithId(advert->identifier(), true);
  } else if (!current) {
    startAdBreak();
  } else {
    const double distance = secondsSinceLiveStart(platform::now()) - current->start();
    // Most tags fall between two markers; the break's duration is then not needed.
    if (mayHaveDueMarkers(*current, distance)) {
      fireActiveLiveReports(distance, current, currentBreakDuration());
    }
  }
}

void KLLiveSession::handleOutOfSequence(const std::shared_ptr<KRTimedMetadata>& metadata,
                                        const std::shared_ptr<KLAdvert>& advert) {
  pendingTimedMeta_.reset();
  if (const auto current = currentAdvert()) {
    // Compared as objects: adverts whose documents give no identifier share the empty one, and
    // a tag of one of them must still end another.
    if (current == advert) return;
    endAdvertWithId(current->identifier(), true);
    if (metadata->isFirstMetaDataTag()) {
      startAdvert(advert, secondsSinceLiveStart(*metadata->timestamp()));
    }
  } else if (metadata->isFirstMetaDataTag()) {
    startAdvert(advert, secondsSinceLiveStart(*metadata->timestamp()));
  } else {
    scheduleAdvertBreakEnd();
  }
}

void KLLiveSession::replayPendingTimedMeta() {
  Guard guard(lock());
  const auto pending = pendingTimedMeta_;
  if (!pending || isCleanedUp_) return;
  handleTimedMetaData(pending);
  // Held back again (its advert is still unknown), the tag must wait for the next poll.
  if (pendingTimedMeta_ != pending) pendingTimedMeta_.reset();
}

void KLLiveSession::startAdBreak() {
  Guard guard(lock());
  if (isInAnAdBreak_) return;
  isInAnAdBreak_ = true;
  const auto adBreak = firstAdBreak();
  if (!adBreak) return;
  const bool preroll =
      secondsSinceLiveStart(platform::now()) < static_cast<double>(targetDuration());
  adBreak->setPositionInStream(preroll ? kAdBreakPositionPreRoll : kAdBreakPositionMidRoll);
  publishBreakEvent(KlAdvertBreakStartNotification, adBreak);
}

void KLLiveSession::endAdBreak(const platform::Timer*) {
  Guard guard(lock());
  if (!isInAnAdBreak_) return;
  isInAnAdBreak_ = false;
  publishBreakEvent(KlAdvertBreakEndNotification, firstAdBreak());
  lastTimedMeta_.reset();
  pendingTimedMeta_.reset();
  setCurrentAdvert(nullptr);
}

void KLLiveSession::startAdvert(const std::shared_ptr<KLAdvert>& advert, double timestamp) {
  if (!advert) return;
  Guard guard(lock());
  const auto current = currentAdvert();
  // Starting it again would send its impression a second time.
  if (current == advert) return;
  endAdvertWithId(current ? current->identifier() : std::string(kAnyAdvertIdentifier), true);
  startAdBreak();

  setCurrentAdvert(advert);
  advert->setStart(timestamp);
  advert->setEnd(timestamp + advert->end());
  const auto& linear = advert->linearCreative();
  if (advert->isFiller()) fillerCountdown_ = linear ? linear->duration() : 0;

  publishAdvertEvent(KlAdvertStartNotification, advert);
  sendImpression(advert);
  fireActiveLiveReports(0, advert, currentBreakDuration());

  // Ending the previous advert left no watchdog, or a break-end one that would close the break
  // under this advert; an advert whose first tag is the last one received must still end.
  scheduleAdvertEnd(metadataTimeout(nullptr), advert->identifier());
}

void KLLiveSession::sendImpression(const std::shared_ptr<KLAdvert>& advert) {
  const auto& marker = advert->impressionMarker();
  if (!marker) return;
  auto& reports = KLReportsManager::sharedReportsManager();
  reports.publish({analytic::item(std::shared_ptr<KRAdvert>(advert)),
                   analytic::trackingEvent(KREImpressionEvent)},
                  {kKlAdvertItem, kKlTrackingEvent}, KlAdvertTrackingEventNotification);
  const auto& props = properties();
  const auto& linear = advert->linearCreative();
  const KLReportingParams params(props ? props->analyticsUserAgent() : std::nullopt,
                                 std::string("00:00:00"),
                                 linear ? linear->urlOfSelectedMediaFile() : std::nullopt,
                                 KLParsingUtils::millisToTimeString(currentBreakDuration()));
  // Sent whenever the advert starts, whatever the marker's state.
  reports.sendReports(marker->trackingEvents(), params);
  marker->setIsActive(false);
}

void KLLiveSession::endAdvertWithId(const std::string&, bool fireTrackingEvents) {
  Guard guard(lock());
  // Nothing the watchdog was set for may happen while observers hear of the end; it is armed
  // again below for the break's end, or cancelled.
  disarmWatchdog();
  const auto current = currentAdvert();
  if (!current) {
    // A break with no advert playing must still close when its tags stop.
    if (isInAnAdBreak_) {
      scheduleAdvertBreakEnd();
    } else {
      cancelWatchdogTimer();
    }
    return;
  }
  fillerCountdown_ = 0;
  if (fireTrackingEvents) {
    // Every report still due, up to the completion.
    const auto& linear = current->linearCreative();
    fireActiveLiveReports(linear ? linear->duration() : 0, current, currentBreakDuration());
  }
  publishAdvertEvent(KlAdvertEndNotification, current);
  removeCurrentAdvert();

  const auto adBreak = firstAdBreak();
  if (adBreak && !adBreak->advertArray().empty()) {
    scheduleAdvertBreakEnd();
  } else {
    cancelWatchdogTimer();
    endAdBreak();
  }
}

std::shared_ptr<KLAdvert> KLLiveSession::adForString(std::string_view mediaId) const {
  if (mediaId.empty()) return nullptr;
  Guard guard(lock());
  const auto adBreak = firstAdBreak();
  if (!adBreak) return nullptr;
  for (const auto& advert : adBreak->advertArray()) {
    if (advert && advert->klAdId() == mediaId) return advert;
  }
  return nullptr;
}

void KLLiveSession::removeCurrentAdvert() {
  Guard guard(lock());
  const auto current = currentAdvert();
  setCurrentAdvert(nullptr);
  const auto adBreak = firstAdBreak();
  if (!current || !adBreak) return;
  auto adverts = adBreak->advertArray();
  const auto it = std::find(adverts.begin(), adverts.end(), current);
  if (it == adverts.end()) return;
  adverts.erase(it);
  adBreak->setAdvertArray(std::move(adverts));
}

void KLLiveSession::removeAllAdverts() {
  Guard guard(lock());
  setCurrentAdvert(nullptr);
  if (const auto adBreak = firstAdBreak()) adBreak->setAdvertArray({});
}

bool KLLiveSession::isTimedMetaDataInSequencewith(const std::shared_ptr<KRTimedMetadata>& metadata,
                                                  const KRTimedMetadata* previous) const {
  if (!metadata) return false;
  Guard guard(lock());
  if (pendingTimedMeta_) return false;
  return metadata->isLikelyToBeInExpectedSequence(previous);
}

std::shared_ptr<KLAdBreak> KLLiveSession::currentAdBreak(double) const {
  Guard guard(lock());
  return isInAnAdBreak_ ? firstAdBreak() : nullptr;
}

double KLLiveSession::currentBreakDuration() const {
  const auto adBreak = currentAdBreak(0);
  return adBreak ? adBreak->adBreakDuration() : 0;
}

std::int64_t KLLiveSession::targetDuration() const {
  const auto& props = properties();
  return props ? props->targetDuration() : KRSessionProperties::kDefaultTargetDuration;
}

double KLLiveSession::secondsSinceLiveStart(platform::Date date) const {
  return liveStart_ ? platform::secondsBetween(*liveStart_, date) : 0;
}

std::string KLLiveSession::streamIdentifier() const { return "0"; }

std::int64_t KLLiveSession::playbackMode() const { return kPlaybackModeLive; }

std::optional<platform::Date> KLLiveSession::streamStart() const { return std::nullopt; }

double KLLiveSession::streamWindowStart() const { return 0; }

double KLLiveSession::streamWindowEnd() const { return 0; }

double KLLiveSession::streamWindowSize() const { return 0; }

double KLLiveSession::streamDuration() const {
  return liveStart_ ? platform::secondsBetween(*liveStart_, platform::now()) : 0;
}

std::optional<platform::URL> KLLiveSession::streamSource() const {
  return platform::URL::fromString(playerUrl());
}

std::optional<KRStream::Timeline> KLLiveSession::timeline() const { return std::nullopt; }

bool KLLiveSession::isFailover() const { return isFailoverUrl(); }

bool KLLiveSession::hasPrerollAdBreak() const { return false; }

bool KLLiveSession::hasPostrollAdBreak() const { return false; }

}  // namespace kalvora
