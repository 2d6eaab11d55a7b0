// KLCustomClick: one custom click target of a linear creative (KRCustomClick). No locking.
#pragma once

#include <optional>
#include <string>

#include "kalvora/KRCustomClick.h"
#include "kalvora/platform/URL.h"
#include "model/KLLazyURL.h"

namespace kalvora {

class KLCustomClick : public KRCustomClick {
 public:
  KLCustomClick() = default;

  const std::optional<platform::URL>& clickURL() const { return clickURL_.get(); }
  void setClickURL(std::optional<platform::URL> value) { clickURL_.set(std::move(value)); }
  // The URL as text, parsed when first read; text that is no URL reads as absent.
  void setClickURLText(std::string text) { clickURL_.setText(std::move(text)); }
  const std::optional<std::string>& identifier() const { return identifier_; }
  void setIdentifier(std::optional<std::string> value) { identifier_ = std::move(value); }

  // KRCustomClick
  std::optional<platform::URL> customClickURL() const override { return clickURL_.get(); }
  std::optional<std::string> customClickIdentifier() const override { return identifier_; }

 private:
  KLLazyURL clickURL_;
  std::optional<std::string> identifier_;
};

}  // namespace kalvora
