// KLAdvert: one VAST Ad on the timeline (KRAdvert): a linear creative that plays in the stream,
// overlays shown over the content, impression reports, pricing and descriptive texts.
//
// Impression reports: while the document is parsed they are appended to the inherited
// trackingEvents list (addTrackingEvent); post-processing moves them into one marker at the
// advert's start (groupImpressionReports), which impressionMarker() then answers and which the
// sessions fire when the advert starts.
//
// No locking of its own: the parser builds adverts on its thread before they are shared;
// afterwards they are read on the main thread or under the session lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/KRAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLNonLinearCreative.h"
#include "model/KLPricing.h"
#include "model/KLTimelineElement.h"

namespace kalvora {

class KLAdvert : public KLTimelineElement, public KRAdvert {
 public:
  using NonLinearList = std::vector<std::shared_ptr<KLNonLinearCreative>>;

  KLAdvert() = default;
  KLAdvert(const KLAdvert& other);
  KLAdvert& operator=(const KLAdvert& other);

  // The reports of type T among the linear creative's stored (not time-based) reports, then
  // among those of each overlay that is not inactive, in order. Time-based types give an empty
  // list: their reports live in markers.
  KLReportList eventsForEventType(KRETrackingEvent type) const;
  // The same, but only the overlays whose creativeId equals `identifier` contribute; the linear
  // creative's reports are included whatever the identifier.
  KLReportList eventsForEventType(KRETrackingEvent type, std::string_view identifier) const;

  // Asked of the linear creative; absent without one or without a matching icon.
  std::optional<KLReportList> clickReportsForIcon(std::int64_t identifier) const;
  std::optional<KLReportList> viewReportsForIcon(std::int64_t identifier) const;
  std::shared_ptr<KLIcon> iconWithIdentifier(std::int64_t identifier) const;
  // The first overlay whose nonlinearIdentifier (creativeId) equals the text.
  std::shared_ptr<KLNonLinearCreative> nonlinearCreativeWithIdentifier(
      std::string_view identifier) const;
  // True when every overlay's resource fetch has been started; true without overlays.
  bool nonLinearResourcesHaveBeenLoaded() const;

  // Moves the impression reports of trackingEvents, in order, into a new marker at start(),
  // which becomes impressionMarker(); trackingEvents is left empty. Called once the advert's
  // start is known.
  void groupImpressionReports();
  // The marker holding the impression reports; null before groupImpressionReports.
  const std::shared_ptr<KLTimelineMarker>& impressionMarker() const { return impressionMarker_; }
  void setImpressionMarker(std::shared_ptr<KLTimelineMarker> value) {
    impressionMarker_ = std::move(value);
  }

  // A multi-line description of the advert and its creatives for diagnostics.
  std::string toString() const;

  // Media identifier, matched against the KMID value of live timed metadata.
  const std::string& klAdId() const { return klAdId_; }
  void setKlAdId(std::string value) { klAdId_ = std::move(value); }
  const std::shared_ptr<KLLinearCreative>& linearCreative() const { return linearCreative_; }
  void setLinearCreative(std::shared_ptr<KLLinearCreative> value) {
    noteDueTimesChanged();
    linearCreative_ = std::move(value);
  }
  const NonLinearList& nonlinearCreatives() const { return nonlinearCreatives_; }
  void setNonlinearCreatives(NonLinearList value) {
    noteDueTimesChanged();
    nonlinearCreatives_ = std::move(value);
  }
  void addNonlinearCreative(std::shared_ptr<KLNonLinearCreative> creative);
  // One per impression report, in the same order ("0" where the document gave no id).
  const std::vector<std::string>& impressionIds() const { return impressionIds_; }
  void setImpressionIds(std::vector<std::string> value) { impressionIds_ = std::move(value); }
  void addImpressionId(std::string value);
  // Does nothing when there is none.
  void removeLastImpressionId();
  const std::optional<std::string>& extensionData() const;
  void setExtensionData(std::optional<std::string> value);
  const std::optional<std::string>& errorUrl() const;
  void setErrorUrl(std::optional<std::string> value);
  // An error URL as the document wrote it: it reads as absent unless URL::fromString accepts
  // it. The check is made on the first read, which most adverts never need.
  void setUncheckedErrorUrl(std::string text);
  // A VAST error code found while parsing (100, 400, ...); 0 for none.
  std::int32_t errorCode() const { return errorCode_; }
  void setErrorCode(std::int32_t value) { errorCode_ = value; }
  const std::optional<std::string>& sequence() const;
  void setSequence(std::optional<std::string> value);
  const std::optional<std::string>& adSystem() const { return adSystem_; }
  void setAdSystem(std::optional<std::string> value) { adSystem_ = std::move(value); }
  const std::optional<std::string>& adTitle() const { return adTitle_; }
  void setAdTitle(std::optional<std::string> value) { adTitle_ = std::move(value); }
  const std::optional<std::string>& survey() const;
  void setSurvey(std::optional<std::string> value);
  const std::optional<std::string>& advertiser() const;
  void setAdvertiser(std::optional<std::string> value);
  // Null when the document has no pricing.
  const std::shared_ptr<KLPricing>& pricing() const { return pricing_; }
  void setPricing(std::shared_ptr<KLPricing> value) { pricing_ = std::move(value); }
  bool isFiller() const override { return isFiller_; }
  void setIsFiller(bool value) { isFiller_ = value; }

  // KRAdvert
  std::string advertIdentifier() const override { return identifier(); }
  std::optional<std::string> advertProperty(std::string_view name) const override;
  double advertStart() const override { return start(); }
  double advertEnd() const override { return end(); }
  double advertDuration() const override { return end() - start(); }
  std::shared_ptr<KRUIProperties> userInterfaceProperties() const override;
  // Impression identifiers paired by position with the impression reports' sources. Should the
  // two lists differ in length, the pairs run to the end of the shorter one.
  std::optional<ImpressionMap> impressions() const override;
  std::shared_ptr<KRPricing> advertPricing() const override { return pricing_; }
  std::shared_ptr<KRLinearCreative> linearCreativeElement() const override {
    return linearCreative_;
  }
  bool hasLinearInteractiveUnit() const override;
  std::vector<std::shared_ptr<KRNonLinearCreative>> nonlinearCreativeElements() const override;
  bool isAdvertActive() const override { return isActive(); }
  void setAdvertActive(bool active) override { setIsActive(active); }

 private:
  // The reports of eventsForEventType; with an overlay identifier only the overlays of that
  // creativeId contribute.
  KLReportList collectEvents(KRETrackingEvent type,
                             std::optional<std::string_view> overlayId) const;

  // What a live session reads at every tag comes first, next to the inherited start and end.
  std::string klAdId_;
  std::shared_ptr<KLLinearCreative> linearCreative_;
  bool isFiller_ = false;
  std::int32_t errorCode_ = 0;
  NonLinearList nonlinearCreatives_;
  std::vector<std::string> impressionIds_;
  std::shared_ptr<KLTimelineMarker> impressionMarker_;
  std::optional<std::string> adSystem_;
  std::optional<std::string> adTitle_;
  // Texts that many adverts lack, kept apart so that a pod of small adverts stays small.
  struct RareTexts {
    RareTexts() = default;
    // Copies take the checked error URL.
    RareTexts(const RareTexts& other);
    std::optional<std::string> extensionData;
    mutable std::optional<std::string> errorUrl;
    mutable std::atomic<bool> errorUrlUnchecked{false};
    mutable std::mutex errorUrlCheck;
    // Checks an unchecked error URL once; any thread may read, as with every model field.
    void checkErrorUrl() const;
    std::optional<std::string> sequence;
    std::optional<std::string> survey;
    std::optional<std::string> advertiser;
  };
  RareTexts& rareTexts();
  std::unique_ptr<RareTexts> rareTexts_;
  std::shared_ptr<KLPricing> pricing_;
};

using KLAdvertPtr = std::shared_ptr<KLAdvert>;

}  // namespace kalvora
