// The element handlers of KLVASTParser: what the start and the end of each element of the
// table do with the stack and the advert being read.
#include <cctype>
#include <utility>

#include "base/KLParsingUtils.h"
#include "documents/KLVASTParser.h"
#include "kalvora/platform/URL.h"
#include "model/KLAdvert.h"
#include "model/KLCreative.h"
#include "model/KLCustomClick.h"
#include "model/KLIcon.h"
#include "model/KLInteractiveUnit.h"
#include "model/KLLinearCreative.h"
#include "model/KLMediaFile.h"
#include "model/KLNonLinearCreative.h"
#include "model/KLPricing.h"
#include "model/KLReport.h"
#include "model/KLUIProperties.h"
#include "platform/Numbers.h"
#include "platform/Random.h"

namespace kalvora {

namespace {

using E = KLVASTElement;

constexpr std::string_view kMediaIdMarker = "_KL_";

// A missing attribute gives nullopt, while an empty one gives an empty string; attributeOr treats
// the two alike.
std::optional<std::string> attribute(const platform::XMLAttributes& attributes,
                                     std::string_view name) {
  auto value = attributes.value(name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// The attribute, or the fallback when it is missing or empty.
std::string attributeOr(const platform::XMLAttributes& attributes, std::string_view name,
                        std::string_view fallback) {
  auto value = attributes.value(name);
  return std::string(value && !value->empty() ? *value : fallback);
}

bool isNonEmpty(const std::optional<std::string_view>& value) { return value && !value->empty(); }

// Creative and icon identifiers the document does not give are drawn from 1001 to 9998.
std::int32_t randomIdentifier() {
  return 1001 + static_cast<std::int32_t>(platform::Random::uniform(8998));
}

// The length of a white-space or line-break character at the start (or, with atEnd, the end)
// of the text, 0 when there is none: ASCII blanks and line breaks, and the Unicode space and
// separator characters, which turn up around texts copied from web pages.
std::size_t spaceLength(std::string_view s, bool atEnd) {
  // The trimming loops rely on 0 for an empty text to come to an end.
  if (s.empty()) return 0;
  const unsigned char edge = static_cast<unsigned char>(atEnd ? s.back() : s.front());
  if (edge == ' ' || (edge >= 0x09 && edge <= 0x0D)) return 1;
  // Any other ASCII byte is ordinary text, so the list below is searched only when the edge byte
  // belongs to a multi-byte character.
  if (edge < 0x80) return 0;
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  for (std::string_view w : kWide) {
    // The size returned is in bytes, so that a whole character is cut and never a part of one.
    if (atEnd ? s.ends_with(w) : s.starts_with(w)) return w.size();
  }
  return 0;
}

// The result is a view into the same buffer, so for popped text it lasts only until the next
// pushText. A text of nothing but white space becomes empty.
std::string_view trimmedVASTText(std::string_view text) {
  while (std::size_t n = spaceLength(text, false)) text.remove_prefix(n);
  while (std::size_t n = spaceLength(text, true)) text.remove_suffix(n);
  return text;
}

// The second argument must already be in lower case, as only the first is converted. The cast to
// unsigned char is needed because tolower is undefined for negative values, which bytes from 0x80
// up can be as plain char.
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

// Flags such as "scalable": set when missing or empty, or when one of the usual words for yes.
bool flagAttributeIsSet(const std::optional<std::string_view>& value) {
  if (!value || value->empty()) return true;
  // The value is not trimmed, and whatever is not listed counts as no: "TRUE" sets the flag, "no",
  // "0" and " yes" do not.
  for (std::string_view yes : {"yes", "true", "y", "t", "1"}) {
    if (equalsIgnoringCase(*value, yes)) return true;
  }
  return false;
}

// The enclosing Creative element's identifiers pass to the real creative inside it.
void copyCreativeIdentifiers(const KLCreative* from, KLCreative& to) {
  if (!from) return;
  to.setCreativeId(from->creativeId());
  to.setAdId(from->adId());
  to.setSequence(from->sequence());
}

}  // namespace

// ---- Start handlers ----

void KLVASTParser::startAd(const platform::XMLAttributes& attributes) {
  advert_ = std::make_shared<KLAdvert>();
  if (auto id = attributes.value("id")) {
    // Split at every marker, left to right without overlap: the media identifier is the last
    // piece, the identifier everything before the last marker.
    std::optional<std::size_t> lastMarker;
    // Searching backwards would differ where markers overlap. "a_KL_b_KL_c" has markers at 1 and 6
    // and gives "a_KL_b" and "c". "_KL_KL_x" has one at 0, and the search goes on from 4 and finds
    // no other, so the identifier is empty and the media identifier is "KL_x"; a backward search
    // would find the marker at 3 instead.
    for (std::size_t pos = id->find(kMediaIdMarker); pos != std::string_view::npos;
         pos = id->find(kMediaIdMarker, pos + kMediaIdMarker.size())) {
      lastMarker = pos;
    }
    if (lastMarker) {
      advert_->setIdentifier(std::string(id->substr(0, *lastMarker)));
      advert_->setKlAdId(std::string(id->substr(*lastMarker + kMediaIdMarker.size())));
    } else {
      advert_->setIdentifier(std::string(*id));
    }
  }
  advert_->setSequence(attribute(attributes, "sequence"));
}

void KLVASTParser::startCustomClick(const platform::XMLAttributes& attributes) {
  auto click = std::make_shared<KLCustomClick>();
  click->setIdentifier(attribute(attributes, "id"));
  // The click goes below its text buffer. endCustomClick takes them off in the reverse order, as
  // do the other end handlers for elements that push both.
  stack_.emplace_back(std::move(click));
  pushText();
}

void KLVASTParser::startImpression(const platform::XMLAttributes& attributes) {
  // The id is recorded before the URL is known. endImpression either files a report for it or
  // takes it off again, which keeps ids and impression reports in step; "0" holds the place of a
  // missing id.
  if (advert_) advert_->addImpressionId(attributeOr(attributes, "id", "0"));
  pushText();
}

void KLVASTParser::startLinear(const platform::XMLAttributes& attributes) {
  auto linear = std::make_shared<KLLinearCreative>();
  linear->setSkipOffset(attribute(attributes, "skipoffset"));
  stack_.emplace_back(std::move(linear));
}

bool KLVASTParser::startPricing(const platform::XMLAttributes& attributes) {
  auto currency = attributes.value("currency");
  // All checks come before the first push, so a refusal leaves the stack as it was. A missing or
  // empty currency or model, or a model that is not recognised, refuses the element and with it
  // the document.
  if (!isNonEmpty(currency)) return false;
  auto model = attributes.value("model");
  if (!isNonEmpty(model)) return false;
  const std::int64_t pricingModel = KLPricing::stringToPricingModel(*model);
  if (pricingModel == KREUnknown_model) return false;
  auto pricing = std::make_shared<KLPricing>();
  pricing->setCurrency(std::string(*currency));
  pricing->setModel(pricingModel);
  stack_.emplace_back(std::move(pricing));
  pushText();
  return true;
}

void KLVASTParser::startCreative(const platform::XMLAttributes& attributes) {
  auto creative = std::make_shared<KLCreative>();
  auto id = attributes.value("id");
  // A made-up identifier looks like "kl_4711". Each is drawn on its own without comparing it to
  // earlier ones, so two creatives can get the same.
  creative->setCreativeId(isNonEmpty(id) ? std::string(*id)
                                         : "kl_" + std::to_string(randomIdentifier()));
  creative->setAdId(attribute(attributes, "AdID"));
  creative->setSequence(attribute(attributes, "sequence"));
  stack_.emplace_back(std::move(creative));
}

void KLVASTParser::startNonLinear(const platform::XMLAttributes& attributes) {
  auto nonLinear = std::make_shared<KLNonLinearCreative>();
  // The stack gets its own reference and the local pointer stays usable, because the attributes
  // are filled in after the push.
  stack_.emplace_back(nonLinear);
  nonLinear->setNonlinearCreativeId(attribute(attributes, "id"));
  nonLinear->setApiFramework(attribute(attributes, "apiFramework"));
  if (auto minimum = attributes.value("minSuggestedDuration")) {
    nonLinear->setDuration(KLParsingUtils::timeStringToSeconds(*minimum));
  }
  auto properties = std::make_shared<KLUIProperties>();
  auto height = attributes.value("height");
  auto width = attributes.value("width");
  // A size needs both values. With only one of them no rectangle is set, rather than one with a
  // zero side.
  if (isNonEmpty(height) && isNonEmpty(width)) {
    KRRect rect;
    rect.width = static_cast<double>(platform::readFloat(*width));
    rect.height = static_cast<double>(platform::readFloat(*height));
    properties->setRect(rect);
  }
  // An absent attribute counts as yes here, so an overlay is scalable unless the document says
  // otherwise. For a no the setter is not called and the property keeps its initial value.
  if (flagAttributeIsSet(attributes.value("scalable"))) properties->setIsScalable(true);
  if (flagAttributeIsSet(attributes.value("maintainAspectRatio"))) {
    properties->setMaintainAspectRatio(true);
  }
  nonLinear->setUiProperties(std::move(properties));
}

void KLVASTParser::startIcon(const platform::XMLAttributes& attributes) {
  auto icon = std::make_shared<KLIcon>();
  // The identifier is always drawn at random, as none is read from the element. endIconText puts
  // it on the icon's tracking reports, which ties them to this icon.
  icon->setIdentifier(randomIdentifier());
  icon->setProgram(attribute(attributes, "program"));
  icon->setXPosition(attribute(attributes, "xPosition"));
  icon->setYPosition(attribute(attributes, "yPosition"));
  icon->setDuration(attribute(attributes, "duration"));
  icon->setOffset(attribute(attributes, "offset"));
  icon->setApiFramework(attribute(attributes, "apiFramework"));
  if (auto width = attributes.value("width")) icon->setWidth(platform::readInteger(*width));
  if (auto height = attributes.value("height")) icon->setHeight(platform::readInteger(*height));
  stack_.emplace_back(std::move(icon));
}

void KLVASTParser::startMediaFile(const platform::XMLAttributes& attributes) {
  auto type = attribute(attributes, "type");
  auto api = attribute(attributes, "apiFramework");
  // The comparison is exact, so "vpaid" makes an ordinary media file. The two kinds are pushed as
  // different types, and endMediaFile uses that to tell them apart.
  if (api && *api == "VPAID") {
    stack_.emplace_back(std::make_shared<KLInteractiveUnit>(std::move(type), "VPAID"));
  } else {
    stack_.emplace_back(std::make_shared<KLMediaFile>(
        attributeOr(attributes, "bitrate", "0"), std::move(api), std::move(type),
        attribute(attributes, "codec"), attribute(attributes, "id")));
  }
  pushText();
}

bool KLVASTParser::startTracking(const platform::XMLAttributes& attributes) {
  auto event = attributes.value("event");
  // Only a missing event attribute refuses the element. A name that is not recognised is still
  // read, and endTracking decides by its type where the report goes.
  if (!event) return false;
  auto report = std::make_shared<KLReport>();
  report->setType(KLReport::stringToReportType(*event));
  if (report->type() == KREProgressEvent) {
    if (auto offset = attributes.value("offset")) {
      if (offset->find('%') != std::string_view::npos) {
        // The last character is taken to be the percent sign and cut off: "25%" is read as 25 and
        // stored as 0.25.
        report->setTimestamp(platform::readDouble(offset->substr(0, offset->size() - 1)) / 100.0);
      } else {
        const double seconds = KLParsingUtils::timeStringToSeconds(*offset);
        if (auto linear = topAs<KLLinearCreative>()) {
          // A time offset is a fraction of the creative's duration. When the Duration element
          // comes later in the document the fraction is worked out at the end of the Linear,
          // rather than dividing by a duration that is not known yet.
          if (seconds == 0) {
            // Zero is the start of the creative whatever its duration, so nothing has to wait for
            // it. endTracking later drops a progress report at 0.
            report->setTimestamp(0);
          } else if (linear->duration() == 0) {
            // The map and the stack refer to the same report, so the fraction set in endLinear
            // also reaches the report after it has been filed into a marker.
            pendingProgress_[linear].push_back(PendingProgress{report, seconds});
            // The seconds stand in until endLinear. They are not zero, so the check for progress
            // at 0 in endTracking does not throw the report away in the meantime.
            report->setTimestamp(seconds);
          } else {
            // With a duration of 60 seconds, an offset of 15 seconds becomes 0.25, the same value
            // that "25%" gives.
            report->setTimestamp(seconds / linear->duration());
          }
        } else {
          // Outside a Linear no duration is looked up to divide by, so the timestamp stays in
          // seconds.
          report->setTimestamp(seconds);
        }
      }
    }
  }
  stack_.emplace_back(std::move(report));
  pushText();
  return true;
}

// ---- End handlers ----

void KLVASTParser::endAdvertText(KLVASTElement element, std::string_view text) {
  // Text met outside an Ad has no advert to go to and is dropped.
  if (!advert_) return;
  switch (element) {
    case E::kError: {
      // Whether the text is a URL matters only once a beacon goes out; the advert checks
      // it on first read.
      const std::string_view url = trimmedVASTText(text);
      if (url.empty()) {
        advert_->setErrorUrl(std::nullopt);
      } else {
        advert_->setUncheckedErrorUrl(std::string(url));
      }
      break;
    }
    case E::kDescription:
      // Unlike the error URL, the descriptive texts are stored untrimmed.
      advert_->setDesc(std::string(text));
      break;
    case E::kAdSystem:
      advert_->setAdSystem(std::string(text));
      break;
    case E::kAdTitle:
      advert_->setAdTitle(std::string(text));
      // Case is ignored but white space is not: "Filler" marks the advert, " filler " does not.
      if (equalsIgnoringCase(text, "filler")) advert_->setIsFiller(true);
      break;
    case E::kSurvey:
      advert_->setSurvey(std::string(text));
      break;
    case E::kAdvertiser:
      advert_->setAdvertiser(std::string(text));
      break;
    default:
      break;
  }
}

void KLVASTParser::endCreativeText(KLVASTElement element, std::string_view text) {
  const std::string_view trimmed = trimmedVASTText(text);
  if (element == E::kDuration) {
    // Only a Linear takes a duration from this element. Offsets read before it wait in
    // pendingProgress_, while those after it are divided at once.
    if (auto linear = topAs<KLLinearCreative>()) {
      linear->setDuration(KLParsingUtils::timeStringToSeconds(trimmed));
    }
    return;
  }
  auto owner = topCreative();
  // The owner may be the plain Creative as well as a linear creative or an overlay, whichever is
  // innermost on the stack.
  if (!owner) return;
  switch (element) {
    case E::kAdParameters:
      // The untrimmed text is stored, since the parameters are content and not a URL.
      owner->setAdParameters(std::string(text));
      break;
    case E::kClickThrough:
      // A text on the ignore list changes nothing and is no error. A text that is no URL stores an
      // absent URL and puts error code 400 on the advert.
      if (!shouldIgnoreEvent(trimmed)) {
        auto url = platform::URL::fromString(trimmed);
        if (!url && advert_) advert_->setErrorCode(400);
        owner->setClickthroughURL(std::move(url));
      }
      break;
    case E::kNonLinearClickThrough:
      // Nothing here depends on whether the text is a URL, so it is parsed only when read.
      if (!shouldIgnoreEvent(trimmed)) owner->setClickthroughURLText(std::string(trimmed));
      break;
    case E::kClickTracking:
    case E::kNonLinearClickTracking:
      if (!shouldIgnoreEvent(trimmed)) {
        auto report = std::make_shared<KLReport>(
            std::string(trimmed),
            element == E::kClickTracking ? KREClickTrackingEvent : KRENonLinearClickTrackingEvent);
        report->setIdentifier(owner->creativeId());
        owner->addNonTimeBasedTrackingEvent(std::move(report));
      }
      break;
    default:
      break;
  }
}

void KLVASTParser::endIconText(KLVASTElement element, std::string_view text) {
  auto icon = topAs<KLIcon>();
  if (!icon) return;
  const std::string_view trimmed = trimmedVASTText(text);
  if (element == E::kIconClickThrough) {
    // An empty click-through text is stored too, whereas an empty tracking text makes no report.
    icon->setClickThroughUrlText(std::string(trimmed));
    return;
  }
  if (trimmed.empty()) return;
  const bool view = element == E::kIconViewTracking;
  auto report = std::make_shared<KLReport>(
      std::string(trimmed), view ? KREIconViewTrackingEvent : KREIconClickTrackingEvent);
  report->setIdentifier(std::to_string(icon->identifier()));
  if (view) {
    icon->addViewTrackingUrl(std::move(report));
  } else {
    icon->addClickTrackingUrl(std::move(report));
  }
}

void KLVASTParser::endPricing() {
  if (!topIsText()) return;
  const std::string_view text = popText();
  // The text view is still good after this second pop, because only pushText reuses the buffer.
  auto pricing = popAs<KLPricing>();
  if (!pricing) return;
  pricing->setValue(platform::readFloat(text));
  if (advert_) advert_->setPricing(std::move(pricing));
}

void KLVASTParser::endCustomClick() {
  if (!topIsText()) return;
  const std::string_view text = popText();
  auto click = popAs<KLCustomClick>();
  if (!click) return;
  click->setClickURLText(std::string(trimmedVASTText(text)));
  // VideoClicks pushes nothing, so a click inside it finds the Linear directly below. A click
  // anywhere else is dropped.
  if (auto linear = topAs<KLLinearCreative>()) linear->addCustomClick(std::move(click));
}

void KLVASTParser::endImpression() {
  if (!topIsText()) return;
  const std::string_view trimmed = trimmedVASTText(popText());
  if (!advert_) return;
  if (shouldIgnoreEvent(trimmed)) {
    // Takes back the id that startImpression added for this element, so that a dropped impression
    // does not shift the ids of those that follow.
    advert_->removeLastImpressionId();
    return;
  }
  auto report = std::make_shared<KLReport>(std::string(trimmed), KREImpressionEvent);
  report->setIdentifier(advert_->identifier());
  advert_->addTrackingEvent(std::move(report));
}

void KLVASTParser::endLinear() {
  auto linear = popAs<KLLinearCreative>();
  if (!linear) return;
  // Looked up after the Linear is popped, when the enclosing Creative is on top.
  auto owner = topCreative();
  copyCreativeIdentifiers(owner.get(), *linear);

  // Progress offsets given as times before the duration was known become fractions now.
  if (auto pending = pendingProgress_.find(linear); pending != pendingProgress_.end()) {
    for (const auto& entry : pending->second) {
      entry.report->setTimestamp(entry.seconds / linear->duration());
    }
    // Runs even without an advert, so the map does not keep a closed Linear alive.
    pendingProgress_.erase(pending);
  }

  if (!advert_) return;
  advert_->setLinearCreative(linear);
  linear->completeInteractiveUnit();
  // In a non-linear session the adverts are laid end to end from the start of the break. With a
  // start of 30 and Linears of 15 and 20 seconds they cover 30 to 45 and 45 to 65. In other
  // sessions the start is not touched here and the end is counted from it.
  if (isNonLinearSession_) advert_->setStart(runningOffset_);
  advert_->setEnd(advert_->start() + linear->duration());
  runningOffset_ = advert_->end();
}

bool KLVASTParser::endNonLinear() {
  auto nonLinear = popAs<KLNonLinearCreative>();
  if (!nonLinear) return true;
  auto owner = topCreative();
  if (owner) {
    // Counts the references this overlay is about to take: with 3 plain reports and 5 in the first
    // marker an overlay adds 8, and four such overlays add 32. The sum runs over the whole
    // document and is checked before anything is copied, so the memory is never taken for the
    // overlay that passes the bound.
    std::size_t shared = owner->nonTimeBasedTrackingEvents().size();
    const auto& markers = owner->timeBasedTrackingEvents();
    if (!markers.empty() && markers.front()) {
      shared += markers.front()->countOfTrackingEvents();
      // endTracking needs this number: a timed report added to the marker later is then counted
      // once for each overlay that shares it.
      ++holdingMarkerSharers_[markers.front()];
    }
    sharedOverlayReports_ += shared;
    if (sharedOverlayReports_ > kMaxSharedOverlayReports) return false;

    copyCreativeIdentifiers(owner.get(), *nonLinear);
    // Every overlay of a Creative shares that Creative's markers and reports.
    nonLinear->setTimeBasedTrackingEvents(owner->timeBasedTrackingEvents());
    for (const auto& report : owner->nonTimeBasedTrackingEvents()) {
      nonLinear->addNonTimeBasedTrackingEvent(report);
    }
  }
  if (advert_) advert_->addNonlinearCreative(std::move(nonLinear));
  return true;
}

void KLVASTParser::endIcon() {
  auto icon = popAs<KLIcon>();
  if (!icon) return;
  // An icon belongs to the Linear around it and is dropped when there is none on top.
  if (auto linear = topAs<KLLinearCreative>()) linear->addIndustryIcon(std::move(icon));
}

void KLVASTParser::endMediaFile() {
  if (!topIsText()) return;
  const std::string_view trimmed = trimmedVASTText(popText());
  // popAs leaves the stack alone when the type does not match, so the second attempt still finds
  // the interactive unit. An entry without a source is popped but not attached.
  if (auto file = popAs<KLMediaFile>()) {
    if (trimmed.empty()) return;
    file->setSource(std::string(trimmed));
    if (auto linear = topAs<KLLinearCreative>()) linear->addMediaFile(std::move(file));
  } else if (auto unit = popAs<KLInteractiveUnit>()) {
    if (trimmed.empty()) return;
    unit->setSource(std::string(trimmed));
    if (auto linear = topAs<KLLinearCreative>()) linear->setInteractiveUnit(std::move(unit));
  }
}

bool KLVASTParser::endTracking() {
  if (!topIsText()) return true;
  const std::string_view trimmed = trimmedVASTText(popText());
  // The report leaves the stack before any of the checks below, so a report that is dropped does
  // not cover its creative.
  auto report = popAs<KLReport>();
  if (!report) return true;
  report->setSource(std::string(trimmed));
  if (shouldIgnoreEvent(trimmed)) return true;
  if (advert_) report->setIdentifier(advert_->identifier());

  auto owner = topCreative();
  const bool ownerIsLinear = topAs<KLLinearCreative>() != nullptr;
  if (!owner) return true;
  // Overlays and plain Creatives take only the event types that are valid for non-linear adverts.
  // Others are dropped without stopping the document.
  if (!ownerIsLinear && !KLReport::isValidNonLinearTrackingEvent(report->type())) return true;

  if (KLReport::IsTimeBasedTrackingEvent(report->type())) {
    if (report->type() == KREProgressEvent && report->timestamp() == 0) return true;
    // All timed reports of a creative are collected in its first marker, which is made when the
    // first of them arrives.
    if (owner->timeBasedTrackingEvents().empty()) {
      owner->addTimeBasedTrackingEvent(std::make_shared<KLTimelineMarker>());
    }
    const auto& holding = owner->timeBasedTrackingEvents().front();
    if (!holdingMarkerSharers_.empty()) {
      if (auto sharers = holdingMarkerSharers_.find(holding);
          sharers != holdingMarkerSharers_.end()) {
        // Each overlay that shares the marker gains this report, so with 200 sharers one more
        // report adds 200 to the count.
        sharedOverlayReports_ += sharers->second;
        if (sharedOverlayReports_ > kMaxSharedOverlayReports) return false;
      }
    }
    holding->addTrackingEvent(std::move(report));
  } else {
    owner->addNonTimeBasedTrackingEvent(std::move(report));
  }
  return true;
}

std::optional<platform::URL> KLVASTParser::resourceURL(std::string_view text) {
  // Counting up before the first use makes 1 the lowest stamp of a filled slot, which leaves 0 to
  // mean empty.
  ++resourceUses_;
  ResourceSlot* oldest = &resourceSlots_.front();
  for (ResourceSlot& slot : resourceSlots_) {
    // Without the check for 0, an empty text would match an unused slot and be answered without
    // being parsed.
    if (slot.lastUse != 0 && slot.text == text) {
      slot.lastUse = resourceUses_;
      return slot.url;
    }
    // Empty slots have the lowest stamp and are filled first; after that the one unused for
    // longest is replaced. After the texts A, B, C, D, A, a new text E takes the slot of B.
    if (slot.lastUse < oldest->lastUse) oldest = &slot;
  }
  oldest->text.assign(text);
  // A text that is no URL is kept as well, with an absent result, so a repeated bad text is not
  // parsed again.
  oldest->url = platform::URL::fromString(text);
  oldest->lastUse = resourceUses_;
  return oldest->url;
}

void KLVASTParser::endResource(bool html) {
  if (!topIsText()) return;
  const std::string_view text = popText();
  // The owner is only looked at and stays on the stack, since its own end tag is still to come.
  auto nonLinear = topAs<KLNonLinearCreative>();
  auto icon = nonLinear ? nullptr : topAs<KLIcon>();
  if (!nonLinear && !icon) return;

  bool usable;
  if (html) {
    // HTML is kept as it was written, without trimming, so only a text with no characters at all
    // is unusable.
    usable = !text.empty();
    if (nonLinear) {
      nonLinear->setByteData(std::string(text));
    } else {
      icon->setStringData(std::string(text));
    }
  } else {
    auto url = resourceURL(trimmedVASTText(text));
    usable = url.has_value();
    if (nonLinear) {
      nonLinear->setSource(std::move(url));
    } else {
      icon->setSource(std::move(url));
    }
  }
  // The source or the data has been stored by now even if it is unusable. The error code goes on
  // the advert, and the document is read on.
  if (!usable && advert_) advert_->setErrorCode(100);
}

}  // namespace kalvora
