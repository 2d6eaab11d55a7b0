/*
 * Renders adverts, their creatives and their reports as JSON values in one of two forms, chosen by
 * forPeople_: compact texts with empty fields left out, or complete objects with null for what is
 * absent. advert() is the widest entry point; it goes down through linear() and nonLinear() to the
 * reports, markers, media files and icons. Small converters turn absent values into null, and
 * put() decides whether such a field is written, while fields assigned directly skip that
 * decision. The methods are const and build new values, so calls do not depend on each other.
 */
#include "tools/cli/VastDescription.h"

#include "kalvora/KRReportTypes.h"
#include "model/KLCustomClick.h"
#include "model/KLIcon.h"
#include "model/KLInteractiveUnit.h"
#include "model/KLMediaFile.h"
#include "model/KLPricing.h"
#include "model/KLUIProperties.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace kalvora::cli {

namespace {

// Raw texts longer than this are cut for people; --json shows them whole.
constexpr std::size_t kShortTextLength = 100;

// One line: runs of white space become one blank.
std::string oneLine(std::string_view text) {
  // The blank is only noted here and written when the next visible character comes, so white space
  // at the end is dropped.
  std::string line;
  bool blank = false;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // Stays false while the line is empty, which drops leading white space: "  a \n b " becomes
      // "a b".
      blank = !line.empty();
      continue;
    }
    if (blank) line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

// Cuts at a character boundary of UTF-8 text.
std::string shortened(std::string text) {
  if (text.size() <= kShortTextLength) return text;
  // text[cut] is the first byte to go. While it is a continuation byte the cut moves back: for a
  // two-byte character that starts at 99, byte 100 is its second half, so the cut becomes 99 and
  // the whole character goes. The index is valid because the text is longer than the limit here.
  std::size_t cut = kShortTextLength;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

}  // namespace

// The position in the table is the event number, so a text added or removed in the middle would
// shift each one after it. The two empty slots hold their places: 17 is the linear
// accept-invitation text. Those slots and any number outside 0 to 26 get their name from
// KLReport::nameOfReportType().
std::string VastDescription::typeText(KRETrackingEvent type) {
  // In the order of the event numbers; 15 and 16 have no text of their own.
  static constexpr std::array<std::string_view, 27> kTexts = {
      kReportTypeTrackingString,
      kReportTypeImpressionString,
      kReportTypeCreativeViewString,
      kReportTypeStartString,
      kReportTypeMidpointString,
      kReportTypeFirstQuartileString,
      kReportTypeThirdQuartileString,
      kReportTypeCompleteString,
      kReportTypeMuteString,
      kReportTypeUnmuteString,
      kReportTypePauseString,
      kReportTypeRewindString,
      kReportTypeResumeString,
      kReportTypeFullScreenString,
      kReportTypeExitFullScreenString,
      {},
      {},
      kReportTypeAcceptInvitationLinearString,
      kReportTypeCloseLinearString,
      kReportTypeSkipEvent,
      kReportTypeProgressEvent,
      kReportTypeAcceptInvitationString,
      kReportTypeCloseString,
      kReportTypeClickTrackingEvent,
      kReportTypeNonLinearClickTrackingEvent,
      kReportTypeIconClickTrackingEvent,
      kReportTypeIconViewTrackingEvent,
  };
  if (type >= 0 && static_cast<std::size_t>(type) < kTexts.size() && !kTexts[type].empty()) {
    return std::string(kTexts[type]);
  }
  return KLReport::nameOfReportType(type);
}

// For programs the key is written in any case, so null marks an absent value. For people null and
// empty arrays or objects are dropped, while an empty text, 0 and false stay.
void VastDescription::put(Json& object, const char* key, Json value) const {
  if (forPeople_ && (value.is_null() || (value.is_array() && value.empty()) ||
                     (value.is_object() && value.empty()))) {
    return;
  }
  object[key] = std::move(value);
}

// Keeps a present but empty text as "", which put() still shows; only an absent one becomes null.
VastDescription::Json VastDescription::text(const std::optional<std::string>& value) const {
  return value ? Json(*value) : Json();
}

VastDescription::Json VastDescription::url(const std::optional<platform::URL>& value) const {
  return value ? Json(value->absoluteString()) : Json();
}

// Gives a number for programs but a text for people, with at most three decimals: 12.5 goes from
// "12.500" to "12.5".
VastDescription::Json VastDescription::seconds(double value) const {
  if (!forPeople_) return value;
  // Handled first, because the trimming below counts on a text with digits and a decimal point.
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string result = text;
  // The decimal point stops the trimming, so 100 goes from "100.000" to "100." and keeps its own
  // zeros; the next line then takes the point away.
  result.erase(result.find_last_not_of('0') + 1);
  if (result.back() == '.') result.pop_back();
  // A small negative value such as -0.0001 is printed as "-0.000" and trimmed to "-0", which would
  // look odd to a reader.
  return result == "-0" ? "0" : result;
}

// Unlike text(), treats an empty value as absent. White space is collapsed before the cut, so the
// limit applies to what is shown, while the byte count is that of the untouched value.
VastDescription::Json VastDescription::raw(const std::optional<std::string>& value) const {
  if (!value || value->empty()) return Json();
  if (!forPeople_) return *value;
  return shortened(oneLine(*value)) + " (" + std::to_string(value->size()) + " bytes)";
}

// One line for people, an object for programs. The object carries the event number beside its
// text, so a program need not rely on the wording.
VastDescription::Json VastDescription::report(const KLReport& report) const {
  const std::string type = typeText(report.type());
  if (forPeople_) return type + ": " + report.source().value_or("(stub, no URL)");
  Json result;
  result["type"] = type;
  result["code"] = report.type();
  result["url"] = text(report.source());
  result["identifier"] = report.identifier();
  return result;
}

VastDescription::Json VastDescription::reports(const KLReportList& list) const {
  Json result = Json::array();
  for (const auto& each : list) {
    // Null entries are skipped, so the array can be shorter than the list, and its positions need
    // not match.
    if (each) result.push_back(report(*each));
  }
  return result;
}

VastDescription::Json VastDescription::markers(const KLTimelineMarkerList& list) const {
  Json result = Json::array();
  for (const auto& marker : list) {
    if (!marker) continue;
    Json entry;
    entry["time"] = seconds(marker->start());
    // For people only the exception is worth a line: a marker that is no longer active.
    if (!forPeople_ || !marker->isActive()) entry["active"] = marker->isActive();
    entry["reports"] = reports(marker->trackingEvents());
    result.push_back(std::move(entry));
  }
  return result;
}

VastDescription::Json VastDescription::skippedElements(const KLSkippedElements& skipped) const {
  Json result = Json::array();
  for (const auto& record : skipped.records()) {
    if (forPeople_) {
      result.push_back("<" + record.name + "> at line " + std::to_string(record.line) +
                       ", column " + std::to_string(record.column));
    } else {
      result.push_back({{"name", record.name}, {"line", record.line}, {"column", record.column}});
    }
  }
  // The count can be higher than the number of records kept: 12 counted and 10 kept end in "and 2
  // more". The comparison also keeps the unsigned subtraction from wrapping. The form for programs
  // lists the kept records alone.
  if (forPeople_ && skipped.count() > skipped.records().size()) {
    result.push_back("and " + std::to_string(skipped.count() - skipped.records().size()) + " more");
  }
  return result;
}

VastDescription::Json VastDescription::mediaFiles(const KLLinearCreative& creative) const {
  Json result = Json::array();
  // The bitrate is the key of the container, not a field of the file. As a number it is never
  // dropped by put().
  for (const auto& [bitrate, file] : creative.mediaFiles()) {
    if (!file) continue;
    Json entry;
    put(entry, "bitrate", bitrate);
    put(entry, "type", text(file->mimeType()));
    put(entry, "codec", text(file->codec()));
    put(entry, "identifier", text(file->identifier()));
    put(entry, "apiFramework", text(file->apiFramework()));
    put(entry, "url", text(file->source()));
    result.push_back(std::move(entry));
  }
  return result;
}

// Positions, offset and duration are passed on as the texts the icon holds and do not go through
// seconds(). Identifier, width and height are assigned directly, so they show in both forms.
VastDescription::Json VastDescription::icons(const KLLinearCreative& creative) const {
  Json result = Json::array();
  for (const auto& icon : creative.industryIcons()) {
    if (!icon) continue;
    Json entry;
    entry["identifier"] = icon->identifier();
    put(entry, "program", text(icon->program()));
    entry["width"] = icon->width();
    entry["height"] = icon->height();
    put(entry, "xPosition", text(icon->xPosition()));
    put(entry, "yPosition", text(icon->yPosition()));
    put(entry, "offset", text(icon->offset()));
    put(entry, "duration", text(icon->duration()));
    put(entry, "apiFramework", text(icon->apiFramework()));
    put(entry, "source", url(icon->source()));
    put(entry, "html", raw(icon->stringData()));
    put(entry, "clickThrough", url(icon->clickThroughUrl()));
    put(entry, "clickTracking", reports(icon->clickTrackingUrls()));
    put(entry, "viewTracking", reports(icon->viewTrackingUrls()));
    result.push_back(std::move(entry));
  }
  return result;
}

// Time-based events appear under "markers", grouped by their time, and the others in the flat
// "tracking" list, so a reader has to look at both to see all reports.
VastDescription::Json VastDescription::linear(const KLLinearCreative& creative) const {
  Json result;
  result["creativeId"] = creative.creativeId();
  put(result, "adId", text(creative.adId()));
  put(result, "sequence", text(creative.sequence()));
  result["duration"] = seconds(creative.duration());
  if (creative.skipOffset()) {
    if (forPeople_) {
      // seconds() gives a text only in the form for people, so get<std::string>() belongs in this
      // branch; on a number it would throw. An offset written as 00:00:05 and worth 5 seconds
      // reads "00:00:05 (5 s)".
      result["skipOffset"] = *creative.skipOffset() + " (" +
                             seconds(creative.linearSkipOffset()).get<std::string>() + " s)";
    } else {
      // Both values are kept: the offset as written and the seconds worked out from it.
      result["skipOffset"] = {{"written", *creative.skipOffset()},
                              {"seconds", creative.linearSkipOffset()}};
    }
  } else {
    // A null passed to put() writes the key for programs and nothing for people. The other empty
    // branches do the same, which keeps the set of keys steady for programs.
    put(result, "skipOffset", Json());
  }
  put(result, "clickThrough", url(creative.clickthroughURL()));
  put(result, "adParameters", raw(creative.adParameters()));
  put(result, "mediaFiles", mediaFiles(creative));
  put(result, "selectedMediaFile", text(creative.urlOfSelectedMediaFile()));
  if (const auto& unit = creative.klInteractiveUnit()) {
    Json entry;
    put(entry, "type", text(unit->mimeType()));
    put(entry, "apiFramework", text(unit->apiFramework()));
    put(entry, "url", text(unit->source()));
    put(entry, "adParameters", raw(unit->adParameters()));
    // A missing list counts as an empty one, so programs see [] here and not null.
    put(entry, "tracking", reports(unit->klTrackingEvents().value_or(KLReportList{})));
    result["interactiveUnit"] = std::move(entry);
  } else {
    put(result, "interactiveUnit", Json());
  }
  put(result, "icons", icons(creative));
  Json clicks = Json::array();
  for (const auto& click : creative.customClicks()) {
    // A null click is passed over, as with media files and icons.
    if (!click) continue;
    Json entry;
    put(entry, "identifier", text(click->identifier()));
    put(entry, "url", url(click->clickURL()));
    clicks.push_back(std::move(entry));
  }
  put(result, "customClicks", std::move(clicks));
  put(result, "tracking", reports(creative.nonTimeBasedTrackingEvents()));
  put(result, "markers", markers(creative.timeBasedTrackingEvents()));
  put(result, "extensions", raw(creative.extensions()));
  return result;
}

VastDescription::Json VastDescription::nonLinear(const KLNonLinearCreative& creative) const {
  Json result;
  result["creativeId"] = creative.creativeId();
  put(result, "nonLinearId", text(creative.nonlinearCreativeId()));
  put(result, "adId", text(creative.adId()));
  put(result, "sequence", text(creative.sequence()));
  // The creative's general duration appears under this name, not as "duration" as in linear().
  result["minSuggestedDuration"] = seconds(creative.duration());
  put(result, "mimeType", text(creative.mimeType()));
  put(result, "apiFramework", text(creative.apiFramework()));
  put(result, "source", url(creative.source()));
  const auto bytes = creative.byteData();
  // The bytes are copied into a text so that raw() can treat them like the other long values:
  // whole for programs, one short line with the byte count for people.
  put(result, "html", raw(bytes ? std::optional<std::string>(*bytes) : std::nullopt));
  put(result, "clickThrough", url(creative.clickthroughURL()));
  put(result, "adParameters", raw(creative.adParameters()));
  // Without these properties the "display" key is missing in both forms, unlike the fields that go
  // through put(), so a program has to test for it.
  if (const auto& ui = creative.uiProperties()) {
    const KRRect rect = ui->rect();
    result["display"] = {{"width", rect.width},
                         {"height", rect.height},
                         {"scalable", ui->isScalable()},
                         {"maintainAspectRatio", ui->maintainAspectRatio()}};
  }
  put(result, "tracking", reports(creative.nonTimeBasedTrackingEvents()));
  put(result, "markers", markers(creative.timeBasedTrackingEvents()));
  put(result, "extensions", raw(creative.extensions()));
  return result;
}

VastDescription::Json VastDescription::advert(const KLAdvert& advert) const {
  Json result;
  result["identifier"] = advert.identifier();
  // This id is a plain text in which empty stands for absent. It is turned into null here because
  // put() would keep an empty text.
  put(result, "mediaId", advert.klAdId().empty() ? Json() : Json(advert.klAdId()));
  put(result, "sequence", text(advert.sequence()));
  result["start"] = seconds(advert.start());
  result["end"] = seconds(advert.end());
  result["active"] = advert.isActive();
  result["filler"] = advert.isFiller();
  // For people a code of 0 is left out; programs get it each time.
  if (!forPeople_ || advert.errorCode() != 0) result["errorCode"] = advert.errorCode();
  put(result, "errorUrl", text(advert.errorUrl()));
  put(result, "adSystem", text(advert.adSystem()));
  put(result, "adTitle", text(advert.adTitle()));
  put(result, "description", text(advert.desc()));
  put(result, "advertiser", text(advert.advertiser()));
  put(result, "survey", text(advert.survey()));
  if (const auto& pricing = advert.pricing()) {
    const std::string model(KLPricing::nameOfPricingModel(pricing->model()));
    if (forPeople_) {
      char value[32];
      // %g gives up to six significant digits without trailing zeros, so a value of 2.50 in USD
      // starts the line with "2.5 USD", and the name of the pricing model follows.
      std::snprintf(value, sizeof value, "%g", static_cast<double>(pricing->value()));
      result["pricing"] = std::string(value) + " " + pricing->currency() + " " + model;
    } else {
      result["pricing"] = {{"value", pricing->value()},
                           {"currency", pricing->currency()},
                           {"model", pricing->model()},
                           {"modelName", model}};
    }
  } else {
    put(result, "pricing", Json());
  }

  // Impression ids and reports go in pairs, in document order; the reports sit in one marker
  // at the advert's start once the document has been completed.
  const auto& marker = advert.impressionMarker();
  // Without a marker an empty list is used, so the loop below needs no special case. Binding to a
  // const reference keeps the temporary list alive to the end of the method.
  const KLReportList& impressionReports = marker ? marker->trackingEvents() : KLReportList{};
  Json impressions = Json::array();
  for (std::size_t i = 0; i < impressionReports.size(); ++i) {
    // The reports set the length: with three reports and two ids the third id is empty, and ids
    // beyond the last report are not shown.
    const std::string id = i < advert.impressionIds().size() ? advert.impressionIds()[i] : "";
    // A null report keeps its entry, without a URL, where reports() would skip it. Skipping here
    // would break the pairing by index.
    const auto& source = impressionReports[i] ? impressionReports[i]->source() : std::nullopt;
    if (forPeople_) {
      impressions.push_back(id + ": " + source.value_or("(no URL)"));
    } else {
      impressions.push_back({{"id", id}, {"url", text(source)}});
    }
  }
  // Has to come before the impressions are moved from below, as it asks whether there are any. For
  // people a time without impressions is left out; without a marker neither form has the key.
  if (marker && (!forPeople_ || !impressions.empty())) {
    result["impressionTime"] = seconds(marker->start());
  }
  put(result, "impressions", std::move(impressions));

  if (const auto& creative = advert.linearCreative()) {
    result["linear"] = linear(*creative);
  } else {
    put(result, "linear", Json());
  }
  Json nonLinears = Json::array();
  for (const auto& creative : advert.nonlinearCreatives()) {
    // Null creatives are skipped, so the array lists only those that could be described.
    if (creative) nonLinears.push_back(nonLinear(*creative));
  }
  put(result, "nonLinear", std::move(nonLinears));
  put(result, "extensions", raw(advert.extensionData()));
  return result;
}

// Gives only the number of adverts, not their descriptions, which advert() makes one by one.
VastDescription::Json VastDescription::adBreak(const KLAdBreak& adBreak) const {
  Json result;
  result["start"] = seconds(adBreak.start());
  result["end"] = seconds(adBreak.end());
  result["adverts"] = adBreak.advertArray().size();
  return result;
}

}  // namespace kalvora::cli
