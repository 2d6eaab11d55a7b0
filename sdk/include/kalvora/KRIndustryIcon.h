// KRIndustryIcon: an industry icon (an advertiser's badge shown over a linear advert).
//
// iconIdentifier is the number by which the host names the icon to the session manager when it
// reports icon clicks and views. Texts are the document's attributes as written. Read on the
// main thread, where the host receives the adverts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kalvora/platform/URL.h"

namespace kalvora {

class KRIndustryIcon {
 public:
  virtual ~KRIndustryIcon() = default;

  virtual std::int64_t iconIdentifier() const = 0;
  virtual std::optional<std::string> iconProgram() const = 0;
  virtual std::int64_t iconWidth() const = 0;
  virtual std::int64_t iconHeight() const = 0;
  virtual std::optional<std::string> iconXPosition() const = 0;
  virtual std::optional<std::string> iconYPosition() const = 0;
  virtual std::optional<std::string> iconOffset() const = 0;
  virtual std::optional<std::string> iconDuration() const = 0;
  virtual std::optional<std::string> iconApiFramework() const = 0;
  virtual std::optional<platform::URL> iconClickThroughUrl() const = 0;
  // The static or iframe resource.
  virtual std::optional<platform::URL> iconSource() const = 0;
  // The HTML resource.
  virtual std::optional<std::string> iconStringData() const = 0;
};

}  // namespace kalvora
