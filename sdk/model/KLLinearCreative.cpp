/*
 * Stores the parts of a linear creative and answers questions about them: which media file to use,
 * when skipping starts, which reports an icon has. The rarer parts live in a separately allocated
 * Extras. While it is null, getters return shared empty constants, so the queries and toString
 * work the same with or without it. The media map and the lists can hold null pointers, so code
 * that dereferences an entry checks it first.
 */
#include "model/KLLinearCreative.h"

#include <utility>

#include "base/KLParsingUtils.h"
#include "model/KLDescription.h"
#include "platform/Numbers.h"

namespace kalvora {

namespace {
const std::shared_ptr<KLInteractiveUnit> kNoUnit;
const KLLinearCreative::IconList kNoIcons;
const KLLinearCreative::CustomClickList kNoClicks;
const std::optional<std::string> kNoText;
}  // namespace

// Needed because the unique_ptr member rules out an implicit copy. The body reuses the assignment
// so that Extras is cloned in one place.
KLLinearCreative::KLLinearCreative(const KLLinearCreative& other)
    : KLCreative(other), KRLinearCreative(other) {
  *this = other;
}

KLLinearCreative& KLLinearCreative::operator=(const KLLinearCreative& other) {
  if (this == &other) return *this;
  KLCreative::operator=(other);
  mediaFiles_ = other.mediaFiles_;
  // Gives the copy its own Extras, so later setters on one creative leave the other alone. The
  // unit, icons, clicks and media files stay shared, as only their pointers are copied.
  extras_ = other.extras_ ? std::make_unique<Extras>(*other.extras_) : nullptr;
  return *this;
}

KLLinearCreative::Extras& KLLinearCreative::extras() {
  if (!extras_) extras_ = std::make_unique<Extras>();
  return *extras_;
}

const std::shared_ptr<KLInteractiveUnit>& KLLinearCreative::klInteractiveUnit() const {
  return extras_ ? extras_->interactiveUnit : kNoUnit;
}

void KLLinearCreative::setInteractiveUnit(std::shared_ptr<KLInteractiveUnit> value) {
  // An absent value matters only when Extras exists, where it must clear the old one; otherwise
  // nothing is allocated. The other setters of Extras fields follow the same rule.
  if (value || extras_) extras().interactiveUnit = std::move(value);
}

const KLLinearCreative::IconList& KLLinearCreative::industryIcons() const {
  return extras_ ? extras_->industryIcons : kNoIcons;
}

void KLLinearCreative::setIndustryIcons(IconList value) {
  if (!value.empty() || extras_) extras().industryIcons = std::move(value);
}

const KLLinearCreative::CustomClickList& KLLinearCreative::customClicks() const {
  return extras_ ? extras_->customClicks : kNoClicks;
}

void KLLinearCreative::setCustomClicks(CustomClickList value) {
  if (!value.empty() || extras_) extras().customClicks = std::move(value);
}

const std::optional<std::string>& KLLinearCreative::skipOffset() const {
  return extras_ ? extras_->skipOffset : kNoText;
}

void KLLinearCreative::setSkipOffset(std::optional<std::string> value) {
  if (value || extras_) extras().skipOffset = std::move(value);
}

std::optional<std::string> KLLinearCreative::urlOfSelectedMediaFile() const {
  std::string bestKey = "0";
  std::int64_t bestNumber = 0;
  // The map is ordered by text, where "1500" comes before "800", so the numbers must be compared.
  // With keys "0", "1500" and "800" the loop picks "1500"; if no key reads as a positive number,
  // bestKey stays "0".
  for (const auto& [key, file] : mediaFiles_) {
    const std::int64_t number = platform::readInteger(key);
    if (number > bestNumber) {
      bestKey = key;
      bestNumber = number;
    }
  }
  auto found = mediaFiles_.find(bestKey);
  // The "0" fallback may not be in the map, and setMediaFiles can store a null file.
  if (found == mediaFiles_.end() || !found->second) return std::nullopt;
  return found->second->source();
}

double KLLinearCreative::linearSkipOffset() const {
  const auto& offset = skipOffset();
  if (!offset) return -1;
  const std::string& text = *offset;
  if (text.find('%') != std::string::npos) {
    // Drops the last character, the percent sign in "25%", and scales by the duration: 25 * 30 /
    // 100 gives 7.5 seconds for a 30-second creative. Since a '%' was found, the text is not empty
    // and size() - 1 cannot wrap.
    return platform::readDouble(std::string_view(text).substr(0, text.size() - 1)) * duration() /
           100;
  }
  return KLParsingUtils::timeStringToSeconds(text);
}

void KLLinearCreative::addStubQuartiles(std::string_view identifier) {
  addMissingQuartileStubs(identifier);
}

// Call this once the parameters and tracking events are in place: the unit is given what the
// creative holds at that moment.
void KLLinearCreative::completeInteractiveUnit() {
  const auto& unit = klInteractiveUnit();
  if (!unit) return;
  unit->setAdParameters(adParameters());
  unit->addTimeBasedTrackingEvents(timeBasedTrackingEvents(), nonTimeBasedTrackingEvents());
}

void KLLinearCreative::loadInteractiveUnit() {
  if (const auto& unit = klInteractiveUnit()) unit->loadResource();
}

bool KLLinearCreative::interactiveUnitIsLoaded() const {
  const auto& unit = klInteractiveUnit();
  return unit && unit->resourceIsLoaded();
}

std::shared_ptr<KLIcon> KLLinearCreative::iconWithIdentifier(std::int64_t identifier) const {
  for (const auto& icon : industryIcons()) {
    if (icon && icon->identifier() == identifier) return icon;
  }
  return nullptr;
}

std::optional<KLReportList> KLLinearCreative::clickReportsForIcon(std::int64_t identifier) const {
  auto icon = iconWithIdentifier(identifier);
  // Absent means that no icon matched, which callers can tell apart from a matching icon with an
  // empty list.
  if (!icon) return std::nullopt;
  return icon->clickTrackingUrls();
}

std::optional<KLReportList> KLLinearCreative::viewReportsForIcon(std::int64_t identifier) const {
  auto icon = iconWithIdentifier(identifier);
  if (!icon) return std::nullopt;
  return icon->viewTrackingUrls();
}

void KLLinearCreative::addMediaFile(std::shared_ptr<KLMediaFile> file) {
  if (!file) return;
  // The key is taken here once: a later setBitrate on the file does not move its entry. Keys
  // compare as text, so "500" and "0500" are separate entries. A file left at the default bitrate
  // becomes the "0" fallback of urlOfSelectedMediaFile.
  std::string key = file->bitrate();
  mediaFiles_.insert_or_assign(std::move(key), std::move(file));
}

void KLLinearCreative::addIndustryIcon(std::shared_ptr<KLIcon> icon) {
  extras().industryIcons.push_back(std::move(icon));
}

void KLLinearCreative::addCustomClick(std::shared_ptr<KLCustomClick> click) {
  extras().customClicks.push_back(std::move(click));
}

std::vector<std::shared_ptr<KRCustomClick>> KLLinearCreative::customClickURLs() const {
  const auto& clicks = customClicks();
  // A vector of KLCustomClick pointers does not convert to one of interface pointers, so a new one
  // is built. The click objects stay shared, and null entries are carried over.
  return {clicks.begin(), clicks.end()};
}

std::vector<std::shared_ptr<KRIndustryIcon>> KLLinearCreative::linearIndustryIcons() const {
  const auto& icons = industryIcons();
  return {icons.begin(), icons.end()};
}

std::string KLLinearCreative::toString(int indent) const {
  using namespace description;
  // A negative indent counts as 0; cast directly, it would become a huge size_t.
  const std::string pad(static_cast<std::size_t>(indent < 0 ? 0 : indent), ' ');
  const std::string inner = pad + "    ";
  std::string out;
  line(out, pad, "Linear creative:");
  describeCommon(out, inner);
  if (const auto& offset = skipOffset()) {
    field(out, inner, "Skip offset", *offset + " (" + seconds(linearSkipOffset()) + ")");
  }
  if (auto selected = urlOfSelectedMediaFile()) field(out, inner, "Selected media file", *selected);
  if (!mediaFiles_.empty()) {
    line(out, inner, "Media files:");
    for (const auto& [key, file] : mediaFiles_) {
      if (!file) continue;
      std::string text = key + " kbps";
      if (file->mimeType()) text += "  " + *file->mimeType();
      if (file->codec()) text += "  " + *file->codec();
      text += "  " + file->source().value_or("(no URL)");
      line(out, inner + "    ", text);
    }
  }
  if (const auto& unit = klInteractiveUnit()) {
    line(out, inner, "Interactive unit:");
    const std::string unitPad = inner + "    ";
    optionalField(out, unitPad, "Source", unit->source());
    optionalField(out, unitPad, "MIME type", unit->mimeType());
    optionalField(out, unitPad, "API framework", unit->apiFramework());
    field(out, unitPad, "Loaded", unit->resourceIsLoaded() ? "yes" : "no");
  }
  if (!industryIcons().empty()) {
    line(out, inner, "Icons:");
    for (const auto& icon : industryIcons()) {
      if (!icon) continue;
      const std::string iconPad = inner + "    ";
      line(out, iconPad, "Icon " + std::to_string(icon->identifier()) + ":");
      const std::string fieldPad = iconPad + "    ";
      optionalField(out, fieldPad, "Program", icon->program());
      field(out, fieldPad, "Size",
            std::to_string(icon->width()) + " x " + std::to_string(icon->height()));
      // One known coordinate is enough for this line; the missing one shows as "?", as in "10, ?".
      if (icon->xPosition() || icon->yPosition()) {
        field(out, fieldPad, "Position",
              icon->xPosition().value_or("?") + ", " + icon->yPosition().value_or("?"));
      }
      optionalField(out, fieldPad, "Offset", icon->offset());
      optionalField(out, fieldPad, "Duration", icon->duration());
      optionalField(out, fieldPad, "Source", icon->source());
      optionalField(out, fieldPad, "Click-through", icon->clickThroughUrl());
      describeReports(out, fieldPad, icon->viewTrackingUrls());
      describeReports(out, fieldPad, icon->clickTrackingUrls());
    }
  }
  if (!customClicks().empty()) {
    line(out, inner, "Custom clicks:");
    for (const auto& click : customClicks()) {
      if (!click) continue;
      line(out, inner + "    ",
           click->identifier().value_or("(no id)") + "  " +
               (click->clickURL() ? click->clickURL()->absoluteString() : "(no URL)"));
    }
  }
  describeTracking(out, inner);
  return out;
}

}  // namespace kalvora
