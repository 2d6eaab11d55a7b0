// KRCustomClick: one custom click target of a linear creative. Read on the main thread.
#pragma once

#include <optional>
#include <string>

#include "kalvora/platform/URL.h"

namespace kalvora {

class KRCustomClick {
 public:
  virtual ~KRCustomClick() = default;

  virtual std::optional<platform::URL> customClickURL() const = 0;
  virtual std::optional<std::string> customClickIdentifier() const = 0;
};

}  // namespace kalvora
