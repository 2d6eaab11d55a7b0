#include "reporting/KLAnalyticValues.h"

namespace kalvora::analytic {

namespace {

template <typename T>
std::any wrap(std::shared_ptr<T> pointer) {
  if (!pointer) return {};
  return std::any(std::move(pointer));
}

template <typename T>
bool holdsNull(const std::any& value) {
  const auto* pointer = std::any_cast<std::shared_ptr<T>>(&value);
  return pointer != nullptr && *pointer == nullptr;
}

}  // namespace

std::any position(double seconds) { return std::any(seconds); }

std::any trackingEvent(std::int64_t type) { return std::any(static_cast<std::int32_t>(type)); }

std::any payload(std::optional<std::string> text) {
  if (!text) return {};
  return std::any(std::move(*text));
}

std::any item(std::shared_ptr<KRAdBreak> adBreak) { return wrap(std::move(adBreak)); }
std::any item(std::shared_ptr<KRAdvert> advert) { return wrap(std::move(advert)); }
std::any item(std::shared_ptr<KRLinearCreative> creative) { return wrap(std::move(creative)); }
std::any item(std::shared_ptr<KRNonLinearCreative> creative) { return wrap(std::move(creative)); }
std::any item(std::shared_ptr<KRIndustryIcon> icon) { return wrap(std::move(icon)); }

bool isAbsent(const std::any& value) {
  return !value.has_value() || holdsNull<KRAdBreak>(value) || holdsNull<KRAdvert>(value) ||
         holdsNull<KRLinearCreative>(value) || holdsNull<KRNonLinearCreative>(value) ||
         holdsNull<KRIndustryIcon>(value);
}

}  // namespace kalvora::analytic
