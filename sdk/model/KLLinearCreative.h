// KLLinearCreative: the video creative that plays in the stream in place of content
// (KRLinearCreative): media files by bitrate, an optional interactive unit, industry icons,
// custom clicks and a skip offset.
//
// No locking of its own: the parser builds it on its thread before it is shared; afterwards it
// is read on the main thread or under the session lock. loadInteractiveUnit and
// interactiveUnitIsLoaded may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/KRLinearCreative.h"
#include "model/KLCreative.h"
#include "model/KLCustomClick.h"
#include "model/KLIcon.h"
#include "model/KLInteractiveUnit.h"
#include "model/KLMediaFile.h"

namespace kalvora {

class KLLinearCreative : public KLCreative, public KRLinearCreative {
 public:
  // Media files keyed by their bitrate text.
  using MediaFileMap = std::map<std::string, std::shared_ptr<KLMediaFile>>;
  using IconList = std::vector<std::shared_ptr<KLIcon>>;
  using CustomClickList = std::vector<std::shared_ptr<KLCustomClick>>;

  KLLinearCreative() = default;
  KLLinearCreative(const KLLinearCreative& other);
  KLLinearCreative& operator=(const KLLinearCreative& other);

  // The source of the file with the highest positive bitrate (the first met among equal
  // numbers), else of the file stored under "0"; absent when there is none. It is the asset
  // URI of beacons.
  std::optional<std::string> urlOfSelectedMediaFile() const;
  // Seconds: a percentage of the duration, or a time text; -1 without an offset.
  double linearSkipOffset() const override;
  // Adds a report without URL, with the given identifier, for each of start, firstQuartile,
  // midpoint, thirdQuartile and complete that the holding marker (the first time-based marker,
  // created when missing) does not have yet, so the quartile moments still reach observers.
  void addStubQuartiles(std::string_view identifier);
  // Hands the creative's parameters and reports to its interactive unit, if any.
  void completeInteractiveUnit();
  void loadInteractiveUnit();
  // False without an interactive unit.
  bool interactiveUnitIsLoaded() const;

  // The tracking reports of the first icon with that number; absent without such an icon.
  std::optional<KLReportList> clickReportsForIcon(std::int64_t identifier) const;
  std::optional<KLReportList> viewReportsForIcon(std::int64_t identifier) const;
  std::shared_ptr<KLIcon> iconWithIdentifier(std::int64_t identifier) const;

  // A multi-line description for diagnostics, each line indented by `indent` spaces.
  std::string toString(int indent = 0) const;

  const MediaFileMap& mediaFiles() const { return mediaFiles_; }
  void setMediaFiles(MediaFileMap value) { mediaFiles_ = std::move(value); }
  // Stores the file under its bitrate, replacing an earlier file with the same bitrate.
  void addMediaFile(std::shared_ptr<KLMediaFile> file);
  // Null unless set.
  const std::shared_ptr<KLInteractiveUnit>& klInteractiveUnit() const;
  void setInteractiveUnit(std::shared_ptr<KLInteractiveUnit> value);
  const IconList& industryIcons() const;
  void setIndustryIcons(IconList value);
  void addIndustryIcon(std::shared_ptr<KLIcon> icon);
  const CustomClickList& customClicks() const;
  void setCustomClicks(CustomClickList value);
  void addCustomClick(std::shared_ptr<KLCustomClick> click);
  // "skipoffset" as written: HH:MM:SS, HH:MM:SS.mmm or a percentage.
  const std::optional<std::string>& skipOffset() const;
  void setSkipOffset(std::optional<std::string> value);

  // KRLinearCreative
  std::string linearIdentifier() const override { return creativeId(); }
  std::optional<std::string> linearSequenceIdentifier() const override { return sequence(); }
  std::optional<std::string> linearAdIdentifier() const override { return adId(); }
  std::optional<platform::URL> linearClickthroughURL() const override { return clickthroughURL(); }
  std::vector<std::shared_ptr<KRCustomClick>> customClickURLs() const override;
  std::vector<std::shared_ptr<KRIndustryIcon>> linearIndustryIcons() const override;
  std::shared_ptr<KRInteractiveUnit> interactiveUnit() const override {
    return klInteractiveUnit();
  }

 private:
  // What few creatives have, kept apart so that the many without them stay small.
  struct Extras {
    std::shared_ptr<KLInteractiveUnit> interactiveUnit;
    IconList industryIcons;
    CustomClickList customClicks;
    std::optional<std::string> skipOffset;
  };
  Extras& extras();

  MediaFileMap mediaFiles_;
  std::unique_ptr<Extras> extras_;  // null while none of them is set
};

using KLLinearCreativePtr = std::shared_ptr<KLLinearCreative>;

}  // namespace kalvora
