// KLIcon: an industry icon of a linear creative (KRIndustryIcon), with its click and view
// tracking reports. No locking of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kalvora/KRIndustryIcon.h"
#include "kalvora/platform/URL.h"
#include "model/KLLazyURL.h"
#include "model/KLReport.h"

namespace kalvora {

// One set of fields serves two groups of readers. The model's own accessors mostly return
// references into the icon, while the KRIndustryIcon overrides return values the host can keep
// after the icon changes or goes away. A setter therefore shows through both at once.
class KLIcon : public KRIndustryIcon {
 public:
  KLIcon() = default;

  // The number (1001 to 9998, drawn when parsed) by which the host names the icon.
  std::int64_t identifier() const { return identifier_; }
  void setIdentifier(std::int64_t value) { identifier_ = value; }
  // The reference is into the icon: it must not outlive it, and a later setProgram changes what it
  // shows. The same holds for the other accessors here that return references to optional texts.
  const std::optional<std::string>& program() const { return program_; }
  void setProgram(std::optional<std::string> value) { program_ = std::move(value); }
  std::int64_t width() const { return width_; }
  void setWidth(std::int64_t value) { width_ = value; }
  std::int64_t height() const { return height_; }
  void setHeight(std::int64_t value) { height_ = value; }
  // Positions stay as the text they were set with, because VAST allows keywords such as "left" or
  // "top" here as well as pixel numbers. Whoever places the icon has to handle both forms.
  const std::optional<std::string>& xPosition() const { return xPosition_; }
  void setXPosition(std::optional<std::string> value) { xPosition_ = std::move(value); }
  const std::optional<std::string>& yPosition() const { return yPosition_; }
  void setYPosition(std::optional<std::string> value) { yPosition_ = std::move(value); }
  // Offset and duration are also plain text: nothing here parses them or checks their form, so a
  // reader that needs seconds must convert them and cope with absent or malformed values.
  const std::optional<std::string>& offset() const { return offset_; }
  void setOffset(std::optional<std::string> value) { offset_ = std::move(value); }
  const std::optional<std::string>& duration() const { return duration_; }
  void setDuration(std::optional<std::string> value) { duration_ = std::move(value); }
  const std::optional<std::string>& apiFramework() const { return apiFramework_; }
  void setApiFramework(std::optional<std::string> value) { apiFramework_ = std::move(value); }
  const std::optional<platform::URL>& source() const { return source_.get(); }
  // Takes a finished URL, unlike the click-through below, which can also be given as text and
  // parsed later.
  void setSource(std::optional<platform::URL> value) { source_.set(std::move(value)); }
  const std::optional<std::string>& stringData() const { return stringData_; }
  void setStringData(std::optional<std::string> value) { stringData_ = std::move(value); }
  const std::optional<platform::URL>& clickThroughUrl() const { return clickThroughUrl_.get(); }
  void setClickThroughUrl(std::optional<platform::URL> value) {
    clickThroughUrl_.set(std::move(value));
  }
  // The URL as text, parsed when first read; text that is no URL reads as absent.
  void setClickThroughUrlText(std::string text) { clickThroughUrl_.setText(std::move(text)); }

  const KLReportList& clickTrackingUrls() const { return clickTrackingUrls_; }
  // Replaces the whole list, including reports added one at a time before; use addClickTrackingUrl
  // to extend it. The view tracking list works the same way.
  void setClickTrackingUrls(KLReportList value) { clickTrackingUrls_ = std::move(value); }
  void addClickTrackingUrl(std::shared_ptr<KLReport> report);
  const KLReportList& viewTrackingUrls() const { return viewTrackingUrls_; }
  void setViewTrackingUrls(KLReportList value) { viewTrackingUrls_ = std::move(value); }
  void addViewTrackingUrl(std::shared_ptr<KLReport> report);

  // KRIndustryIcon
  std::int64_t iconIdentifier() const override { return identifier_; }
  // Returned by value, so each call copies the text; code inside the model can avoid that with
  // program().
  std::optional<std::string> iconProgram() const override { return program_; }
  std::int64_t iconWidth() const override { return width_; }
  std::int64_t iconHeight() const override { return height_; }
  std::optional<std::string> iconXPosition() const override { return xPosition_; }
  std::optional<std::string> iconYPosition() const override { return yPosition_; }
  std::optional<std::string> iconOffset() const override { return offset_; }
  std::optional<std::string> iconDuration() const override { return duration_; }
  std::optional<std::string> iconApiFramework() const override { return apiFramework_; }
  // Reads the same lazy field as clickThroughUrl(), so text that is no URL is absent for the host
  // too.
  std::optional<platform::URL> iconClickThroughUrl() const override {
    return clickThroughUrl_.get();
  }
  std::optional<platform::URL> iconSource() const override { return source_.get(); }
  std::optional<std::string> iconStringData() const override { return stringData_; }

 private:
  // Zero until set, which lies outside the range drawn for parsed icons.
  std::int64_t identifier_ = 0;
  std::optional<std::string> program_;
  // Width and height have no absent state: a size that was never set reads as 0, the same as one
  // set to 0.
  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
  std::optional<std::string> xPosition_;
  std::optional<std::string> yPosition_;
  std::optional<std::string> offset_;
  std::optional<std::string> duration_;
  std::optional<std::string> apiFramework_;
  KLLazyURL source_;
  std::optional<std::string> stringData_;
  KLLazyURL clickThroughUrl_;
  // The overrides above expose neither report list; they are reached through the model's accessors
  // only.
  KLReportList clickTrackingUrls_;
  KLReportList viewTrackingUrls_;
};

}  // namespace kalvora
