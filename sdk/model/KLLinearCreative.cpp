#include "model/KLLinearCreative.h"

#include <array>
#include <utility>

#include "documents/KLParsingUtils.h"
#include "model/KLDescription.h"
#include "platform/Numbers.h"

namespace kalvora {

std::optional<std::string> KLLinearCreative::urlOfSelectedMediaFile() const {
  std::string bestKey = "0";
  std::int64_t bestNumber = 0;
  for (const auto& [key, file] : mediaFiles_) {
    const std::int64_t number = platform::readInteger(key);
    if (number > bestNumber) {
      bestKey = key;
      bestNumber = number;
    }
  }
  auto found = mediaFiles_.find(bestKey);
  if (found == mediaFiles_.end() || !found->second) return std::nullopt;
  return found->second->source();
}

double KLLinearCreative::linearSkipOffset() const {
  if (!skipOffset_) return -1;
  const std::string& text = *skipOffset_;
  if (text.find('%') != std::string::npos) {
    return platform::readDouble(std::string_view(text).substr(0, text.size() - 1)) * duration() /
           100;
  }
  return KLParsingUtils::timeStringToSeconds(text);
}

void KLLinearCreative::addStubQuartiles(std::string_view identifier) {
  std::array<std::pair<KRETrackingEvent, bool>, 5> quartiles{{
      {KREStartEvent, true},
      {KREFirstQuartileEvent, true},
      {KREMidpointEvent, true},
      {KREThirdQuartileEvent, true},
      {KRECompleteEvent, true},
  }};

  std::shared_ptr<KLTimelineMarker> holding =
      timeBasedTrackingEvents().empty() ? nullptr : timeBasedTrackingEvents().front();
  if (holding) {
    for (const auto& report : holding->trackingEvents()) {
      if (!report) continue;
      for (auto& [type, missing] : quartiles) {
        if (report->type() == type) missing = false;
      }
    }
  } else {
    holding = std::make_shared<KLTimelineMarker>();
    auto markers = timeBasedTrackingEvents();
    if (markers.empty()) {
      markers.push_back(holding);
    } else {
      markers.front() = holding;  // a null first entry stands for a missing holding marker
    }
    setTimeBasedTrackingEvents(std::move(markers));
  }

  std::size_t count = 0;
  for (const auto& [type, missing] : quartiles) count += missing ? 1 : 0;
  if (count == 0) return;
  // Every linear creative gets these, so they share one allocation: each stub is an alias into
  // the block, which lives while any of them does.
  std::shared_ptr<KLReport[]> block = std::make_shared<KLReport[]>(count);
  std::size_t next = 0;
  for (const auto& [type, missing] : quartiles) {
    if (!missing) continue;
    KLReport& stub = block[next++];
    stub.setType(type);
    stub.setIdentifier(std::string(identifier));
    holding->addTrackingEvent(std::shared_ptr<KLReport>(block, &stub));
  }
}

void KLLinearCreative::completeInteractiveUnit() {
  if (!interactiveUnit_) return;
  interactiveUnit_->setAdParameters(adParameters());
  interactiveUnit_->addTimeBasedTrackingEvents(timeBasedTrackingEvents(),
                                               nonTimeBasedTrackingEvents());
}

void KLLinearCreative::loadInteractiveUnit() {
  if (interactiveUnit_) interactiveUnit_->loadResource();
}

bool KLLinearCreative::interactiveUnitIsLoaded() const {
  return interactiveUnit_ && interactiveUnit_->resourceIsLoaded();
}

std::shared_ptr<KLIcon> KLLinearCreative::iconWithIdentifier(std::int64_t identifier) const {
  for (const auto& icon : industryIcons_) {
    if (icon && icon->identifier() == identifier) return icon;
  }
  return nullptr;
}

std::optional<KLReportList> KLLinearCreative::clickReportsForIcon(std::int64_t identifier) const {
  auto icon = iconWithIdentifier(identifier);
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
  std::string key = file->bitrate();
  mediaFiles_.insert_or_assign(std::move(key), std::move(file));
}

void KLLinearCreative::addIndustryIcon(std::shared_ptr<KLIcon> icon) {
  industryIcons_.push_back(std::move(icon));
}

void KLLinearCreative::addCustomClick(std::shared_ptr<KLCustomClick> click) {
  customClicks_.push_back(std::move(click));
}

std::vector<std::shared_ptr<KRCustomClick>> KLLinearCreative::customClickURLs() const {
  return {customClicks_.begin(), customClicks_.end()};
}

std::vector<std::shared_ptr<KRIndustryIcon>> KLLinearCreative::linearIndustryIcons() const {
  return {industryIcons_.begin(), industryIcons_.end()};
}

std::string KLLinearCreative::toString(int indent) const {
  using namespace description;
  const std::string pad(static_cast<std::size_t>(indent < 0 ? 0 : indent), ' ');
  const std::string inner = pad + "    ";
  std::string out;
  line(out, pad, "Linear creative:");
  describeCommon(out, inner);
  if (skipOffset_) field(out, inner, "Skip offset", *skipOffset_ + " (" + seconds(linearSkipOffset()) + ")");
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
  if (interactiveUnit_) {
    line(out, inner, "Interactive unit:");
    const std::string unitPad = inner + "    ";
    optionalField(out, unitPad, "Source", interactiveUnit_->source());
    optionalField(out, unitPad, "MIME type", interactiveUnit_->mimeType());
    optionalField(out, unitPad, "API framework", interactiveUnit_->apiFramework());
    field(out, unitPad, "Loaded", interactiveUnit_->resourceIsLoaded() ? "yes" : "no");
  }
  if (!industryIcons_.empty()) {
    line(out, inner, "Icons:");
    for (const auto& icon : industryIcons_) {
      if (!icon) continue;
      const std::string iconPad = inner + "    ";
      line(out, iconPad, "Icon " + std::to_string(icon->identifier()) + ":");
      const std::string fieldPad = iconPad + "    ";
      optionalField(out, fieldPad, "Program", icon->program());
      field(out, fieldPad, "Size",
            std::to_string(icon->width()) + " x " + std::to_string(icon->height()));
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
  if (!customClicks_.empty()) {
    line(out, inner, "Custom clicks:");
    for (const auto& click : customClicks_) {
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
