/*
 * Stores one advert's creatives, reports and texts, and answers lookups over them. Seldom-used
 * texts live in a block allocated at the first real value; until then their getters return a
 * shared absent text. An error URL may be stored unchecked, in which case the first read or copy
 * validates it. Impression reports begin in the inherited tracking list and move to a marker in
 * groupImpressionReports; impressions and toString read whichever of the two holds them and match
 * reports to impression ids by index.
 */
#include "model/KLAdvert.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "kalvora/platform/URL.h"
#include "model/KLDescription.h"
#include "model/KLUIProperties.h"

namespace kalvora {

namespace {

// Appends to what is already there, so reports from several creatives keep the order in which the
// creatives are visited.
void appendOfType(KLReportList& out, const KLReportList& reports, KRETrackingEvent type) {
  for (const auto& report : reports) {
    if (report && report->type() == type) out.push_back(report);
  }
}

// The getters return references, so the absent value needs an object that outlives the call.
const std::optional<std::string> kNoText;

}  // namespace

// Leaves the copying of members to the assignment operator, so a new member has to be added there
// or copies will lack it.
KLAdvert::KLAdvert(const KLAdvert& other) : KLTimelineElement(other), KRAdvert(other) {
  *this = other;
}

// Creatives, reports and pricing are shared with the source, not cloned; only the block of rare
// texts is duplicated.
KLAdvert& KLAdvert::operator=(const KLAdvert& other) {
  if (this == &other) return *this;
  KLTimelineElement::operator=(other);  // notes the change of due times
  klAdId_ = other.klAdId_;
  linearCreative_ = other.linearCreative_;
  nonlinearCreatives_ = other.nonlinearCreatives_;
  impressionIds_ = other.impressionIds_;
  impressionMarker_ = other.impressionMarker_;
  errorCode_ = other.errorCode_;
  adSystem_ = other.adSystem_;
  adTitle_ = other.adTitle_;
  rareTexts_ = other.rareTexts_ ? std::make_unique<RareTexts>(*other.rareTexts_) : nullptr;
  pricing_ = other.pricing_;
  isFiller_ = other.isFiller_;
  return *this;
}

// Creates the block on demand. Getters test the pointer instead of calling this, so that reading
// never allocates.
KLAdvert::RareTexts& KLAdvert::rareTexts() {
  if (!rareTexts_) rareTexts_ = std::make_unique<RareTexts>();
  return *rareTexts_;
}

const std::optional<std::string>& KLAdvert::extensionData() const {
  return rareTexts_ ? rareTexts_->extensionData : kNoText;
}

void KLAdvert::setExtensionData(std::optional<std::string> value) {
  // Clearing a text that was never set must not allocate the block. Once the block exists, an
  // absent value is stored to clear the old one. The other rare texts follow the same rule.
  if (value || rareTexts_) rareTexts().extensionData = std::move(value);
}

KLAdvert::RareTexts::RareTexts(const RareTexts& other)
    : extensionData(other.extensionData),
      sequence(other.sequence),
      survey(other.survey),
      advertiser(other.advertiser) {
  // Settles the source's URL first: after the check no reader writes to it, so it can be copied
  // without the lock. The copy's own flag starts as false.
  other.checkErrorUrl();
  errorUrl = other.errorUrl;
}

// Double-checked locking: once the check is done, readers pay for one atomic load and never take
// the mutex.
void KLAdvert::RareTexts::checkErrorUrl() const {
  // The acquire pairs with the release below, so a thread that sees false also sees the final
  // text.
  if (!errorUrlUnchecked.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(errorUrlCheck);
  // Another thread may have finished the check while this one waited; the mutex already orders the
  // two, so a relaxed load is enough.
  if (!errorUrlUnchecked.load(std::memory_order_relaxed)) return;
  if (errorUrl && !platform::URL::fromString(*errorUrl)) errorUrl.reset();
  // Must come last: cleared any earlier, the flag would let another reader use errorUrl while it
  // is being reset.
  errorUrlUnchecked.store(false, std::memory_order_release);
}

const std::optional<std::string>& KLAdvert::errorUrl() const {
  if (!rareTexts_) return kNoText;
  rareTexts_->checkErrorUrl();
  return rareTexts_->errorUrl;
}

void KLAdvert::setErrorUrl(std::optional<std::string> value) {
  if (!value && !rareTexts_) return;
  // A text set after an unchecked one replaces it and needs no check.
  RareTexts& texts = rareTexts();
  texts.errorUrl = std::move(value);
  texts.errorUrlUnchecked.store(false, std::memory_order_release);
}

// Neither this nor setErrorUrl takes the mutex, so both belong to the time before other threads
// read the advert.
void KLAdvert::setUncheckedErrorUrl(std::string text) {
  RareTexts& texts = rareTexts();
  texts.errorUrl = std::move(text);
  texts.errorUrlUnchecked.store(true, std::memory_order_release);
}

const std::optional<std::string>& KLAdvert::sequence() const {
  return rareTexts_ ? rareTexts_->sequence : kNoText;
}

void KLAdvert::setSequence(std::optional<std::string> value) {
  if (value || rareTexts_) rareTexts().sequence = std::move(value);
}

const std::optional<std::string>& KLAdvert::survey() const {
  return rareTexts_ ? rareTexts_->survey : kNoText;
}

void KLAdvert::setSurvey(std::optional<std::string> value) {
  if (value || rareTexts_) rareTexts().survey = std::move(value);
}

const std::optional<std::string>& KLAdvert::advertiser() const {
  return rareTexts_ ? rareTexts_->advertiser : kNoText;
}

void KLAdvert::setAdvertiser(std::optional<std::string> value) {
  if (value || rareTexts_) rareTexts().advertiser = std::move(value);
}

KLReportList KLAdvert::eventsForEventType(KRETrackingEvent type) const {
  return collectEvents(type, std::nullopt);
}

KLReportList KLAdvert::eventsForEventType(KRETrackingEvent type,
                                          std::string_view identifier) const {
  return collectEvents(type, identifier);
}

// Without an overlay identifier every overlay that is not inactive contributes. An empty
// identifier is still a filter, matching only overlays whose creativeId is empty.
KLReportList KLAdvert::collectEvents(KRETrackingEvent type,
                                     std::optional<std::string_view> overlayId) const {
  KLReportList events;
  if (linearCreative_) appendOfType(events, linearCreative_->nonTimeBasedTrackingEvents(), type);
  for (const auto& creative : nonlinearCreatives_) {
    if (!creative || creative->inactive()) continue;
    if (overlayId && creative->creativeId() != *overlayId) continue;
    appendOfType(events, creative->nonTimeBasedTrackingEvents(), type);
  }
  return events;
}

std::optional<KLReportList> KLAdvert::clickReportsForIcon(std::int64_t identifier) const {
  // Absence means there is no linear creative to ask, which differs from an empty list of reports.
  if (!linearCreative_) return std::nullopt;
  return linearCreative_->clickReportsForIcon(identifier);
}

std::optional<KLReportList> KLAdvert::viewReportsForIcon(std::int64_t identifier) const {
  if (!linearCreative_) return std::nullopt;
  return linearCreative_->viewReportsForIcon(identifier);
}

std::shared_ptr<KLIcon> KLAdvert::iconWithIdentifier(std::int64_t identifier) const {
  if (!linearCreative_) return nullptr;
  return linearCreative_->iconWithIdentifier(identifier);
}

// Unlike collectEvents, this also finds inactive overlays.
std::shared_ptr<KLNonLinearCreative> KLAdvert::nonlinearCreativeWithIdentifier(
    std::string_view identifier) const {
  for (const auto& creative : nonlinearCreatives_) {
    if (creative && creative->nonlinearIdentifier() == identifier) return creative;
  }
  return nullptr;
}

bool KLAdvert::nonLinearResourcesHaveBeenLoaded() const {
  // Null entries count as loaded, so they cannot hold the answer at false.
  return std::all_of(
      nonlinearCreatives_.begin(), nonlinearCreatives_.end(),
      [](const auto& creative) { return !creative || creative->resourceIsLoaded(); });
}

// The marker takes the start as it is now and does not follow later changes. Call this once: a
// second call replaces the marker with one holding only the reports added since.
void KLAdvert::groupImpressionReports() {
  auto marker = std::make_shared<KLTimelineMarker>(start());
  // The list itself moves, so the advert keeps no storage for reports it no longer holds.
  marker->setTrackingEvents(takeTrackingEvents());
  impressionMarker_ = std::move(marker);
}

void KLAdvert::addNonlinearCreative(std::shared_ptr<KLNonLinearCreative> creative) {
  // Adding an overlay can change what falls due, so it is noted here as in the setters for
  // creatives.
  noteDueTimesChanged();
  nonlinearCreatives_.push_back(std::move(creative));
}

void KLAdvert::addImpressionId(std::string value) { impressionIds_.push_back(std::move(value)); }

// Lets a caller take back an id just added, keeping ids and reports aligned by index.
void KLAdvert::removeLastImpressionId() {
  if (!impressionIds_.empty()) impressionIds_.pop_back();
}

// Names are matched exactly, including case. A known property the advert lacks is absent, whereas
// an unrecognised name still yields a present string.
std::optional<std::string> KLAdvert::advertProperty(std::string_view name) const {
  if (name == "sequence") return sequence();
  if (name == "Description") return desc();
  if (name == "AdSystem") return adSystem_;
  if (name == "Advertiser") return advertiser();
  if (name == "AdTitle") return adTitle_;
  if (name == "Survey") return survey();
  if (name == "Extensions") return extensionData();
  return std::string();
}

std::shared_ptr<KRUIProperties> KLAdvert::userInterfaceProperties() const { return uiProperties(); }

std::optional<KRAdvert::ImpressionMap> KLAdvert::impressions() const {
  if (impressionIds_.empty()) return std::nullopt;
  // Before post-processing the reports still sit in the advert's own list.
  const KLReportList& reports =
      impressionMarker_ ? impressionMarker_->trackingEvents() : trackingEvents();
  ImpressionMap map;
  // Three ids and two reports give two pairs; the third id is left out.
  const std::size_t pairs = std::min(impressionIds_.size(), reports.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    // Repeated ids share one entry and the last wins: two reports both with id "0" leave only the
    // second one's source. A null report maps its id to an absent source.
    map.insert_or_assign(impressionIds_[i],
                         reports[i] ? reports[i]->source() : std::optional<std::string>());
  }
  return map;
}

bool KLAdvert::hasLinearInteractiveUnit() const {
  return linearCreative_ && linearCreative_->klInteractiveUnit() != nullptr;
}

std::vector<std::shared_ptr<KRNonLinearCreative>> KLAdvert::nonlinearCreativeElements() const {
  return {nonlinearCreatives_.begin(), nonlinearCreatives_.end()};
}

std::string KLAdvert::toString() const {
  using namespace description;
  const std::string pad;
  const std::string inner = "    ";
  std::string out;
  // A filler is described by its duration alone.
  if (isFiller_) {
    line(out, pad, "==== Advert (filler) ====");
    field(out, pad, "Duration", seconds(end() - start()));
    return out;
  }

  line(out, pad, "==== Advert ====");
  field(out, pad, "Identifier",
        identifier() + (klAdId_.empty() ? std::string() : " (media id " + klAdId_ + ")"));
  optionalField(out, pad, "Sequence", sequence());
  optionalField(out, pad, "Title", adTitle_);
  optionalField(out, pad, "Description", desc());
  optionalField(out, pad, "Ad system", adSystem_);
  optionalField(out, pad, "Advertiser", advertiser());
  optionalField(out, pad, "Survey", survey());
  field(out, pad, "Start", seconds(start()));
  field(out, pad, "End", seconds(end()));
  field(out, pad, "Active", isActive() ? "yes" : "no");
  if (pricing_) {
    char value[64];
    // %g prints at most six significant digits and drops trailing zeros, so 2.50 appears as 2.5
    // and the buffer is ample.
    std::snprintf(value, sizeof value, "%g", static_cast<double>(pricing_->value()));
    field(out, pad, "Pricing",
          std::string(value) + " " + pricing_->currency() + " (" +
              std::string(KLPricing::nameOfPricingModel(pricing_->model())) + ")");
  }
  optionalField(out, pad, "Error URL", errorUrl());
  if (errorCode_ != 0) field(out, pad, "Error code", std::to_string(errorCode_));
  // The map only decides whether the section appears, which needs at least one id. The loop walks
  // the reports themselves, so those with repeated ids are all listed and those beyond the last id
  // show "?".
  if (auto map = impressions()) {
    line(out, pad, "Impressions:");
    const KLReportList& reports =
        impressionMarker_ ? impressionMarker_->trackingEvents() : trackingEvents();
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const std::string id = i < impressionIds_.size() ? impressionIds_[i] : std::string("?");
      // The conditional yields a temporary optional, whose life the const reference extends to the
      // end of the loop body.
      const auto& source = reports[i] ? reports[i]->source() : std::nullopt;
      line(out, inner, id + "  " + source.value_or("(no URL)"));
    }
  }
  optionalField(out, pad, "Extensions", extensionData());
  if (linearCreative_) out += linearCreative_->toString(0);
  for (std::size_t i = 0; i < nonlinearCreatives_.size(); ++i) {
    if (!nonlinearCreatives_[i]) continue;
    out += nonlinearCreatives_[i]->toString(0);
  }
  line(out, pad, "==== End of advert ====");
  return out;
}

}  // namespace kalvora
