// VastDescription: the adverts of a parsed ad break as a result object, for "kalvora parse vast"
// (and the breaks of "kalvora parse vmap"), with the elements a lenient parse passed by.
//
// Everything the parser put into the model is shown: identifiers, times, flags, texts, pricing,
// impressions, creatives with their media files, icons, clicks, tracking reports and cue-time
// markers, and the raw extension texts. For scripts every field is present (null or [] when
// empty) and reports are objects; for people empty fields are left out, a report is one
// "type: URL" line and long raw texts are shortened to one line. Used on one thread.
#pragma once

#include "documents/KLSkippedElements.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLNonLinearCreative.h"
#include "model/KLReport.h"
#include "model/KLTimelineMarker.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kalvora::cli {

class VastDescription {
 public:
  using Json = nlohmann::ordered_json;

  explicit VastDescription(bool forPeople) : forPeople_(forPeople) {}

  Json adBreak(const KLAdBreak& adBreak) const;
  Json advert(const KLAdvert& advert) const;
  Json linear(const KLLinearCreative& creative) const;
  Json nonLinear(const KLNonLinearCreative& creative) const;
  Json report(const KLReport& report) const;
  Json reports(const KLReportList& reports) const;
  Json markers(const KLTimelineMarkerList& markers) const;
  // The unknown elements a lenient parse passed by: {name, line, column} for scripts, which
  // learn how many there were in all from count(); for people one "<name> at line L, column C"
  // text each, and a last one for those beyond the kept records.
  Json skippedElements(const KLSkippedElements& skipped) const;

  // The report-type text of VAST ("firstQuartile"), or the type's name where VAST has no text.
  static std::string typeText(KRETrackingEvent type);

 private:
  // Adds the field, unless it is for people and empty.
  void put(Json& object, const char* key, Json value) const;
  Json text(const std::optional<std::string>& value) const;
  Json url(const std::optional<platform::URL>& value) const;
  // Seconds: exact for scripts; to the millisecond for people, as ad documents write times.
  Json seconds(double value) const;
  // A raw document fragment: whole for scripts, one shortened line for people.
  Json raw(const std::optional<std::string>& value) const;
  Json icons(const KLLinearCreative& creative) const;
  Json mediaFiles(const KLLinearCreative& creative) const;

  bool forPeople_;
};

}  // namespace kalvora::cli
