#include "reporting/KLAnalyticValues.h"

#include <typeinfo>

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
  if (!value.has_value()) return true;
  // Most values are what the helpers above make, and the identity of their type tells them
  // apart cheaply. Comparing types in full, as the last line does for a value made elsewhere
  // (in another library, say), costs a comparison of names for every type that does not match.
  const std::type_info* const type = &value.type();
  if (type == &typeid(std::int32_t) || type == &typeid(double) || type == &typeid(std::string)) {
    return false;
  }
  if (type == &typeid(std::shared_ptr<KRAdvert>)) return holdsNull<KRAdvert>(value);
  if (type == &typeid(std::shared_ptr<KRAdBreak>)) return holdsNull<KRAdBreak>(value);
  return holdsNull<KRAdBreak>(value) || holdsNull<KRAdvert>(value) ||
         holdsNull<KRLinearCreative>(value) || holdsNull<KRNonLinearCreative>(value) ||
         holdsNull<KRIndustryIcon>(value);
}

}  // namespace kalvora::analytic
