// KLCustomClick: one custom click target of a linear creative (KRCustomClick). No locking.
#pragma once

#include <optional>
#include <string>

#include "kalvora/KRCustomClick.h"
#include "kalvora/platform/URL.h"

namespace kalvora {

class KLCustomClick : public KRCustomClick {
 public:
  KLCustomClick() = default;

  const std::optional<platform::URL>& clickURL() const { return clickURL_; }
  void setClickURL(std::optional<platform::URL> value) { clickURL_ = std::move(value); }
  const std::optional<std::string>& identifier() const { return identifier_; }
  void setIdentifier(std::optional<std::string> value) { identifier_ = std::move(value); }

  // KRCustomClick
  std::optional<platform::URL> customClickURL() const override { return clickURL_; }
  std::optional<std::string> customClickIdentifier() const override { return identifier_; }

 private:
  std::optional<platform::URL> clickURL_;
  std::optional<std::string> identifier_;
};

}  // namespace kalvora
