// KLAnalyticValues: builds the user-info values of analytic events with the types the keys carry.
//
// Each key of kalvora/KRAnalyticEvents.h carries exactly one type, and hosts read it back with
// std::any_cast of that exact type; a std::any holding a KLAdvert pointer instead of a KRAdvert
// pointer would not be found. Publishers therefore make every value through these helpers. An
// absent item or payload gives an empty std::any, which KLReportsManager::publish reads as
// absent (and then drops the event). Stateless; any thread.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kalvora {

class KRAdBreak;
class KRAdvert;
class KRLinearCreative;
class KRNonLinearCreative;
class KRIndustryIcon;

namespace analytic {

// kKlPlayheadPosition: seconds as a double.
std::any position(double seconds);
// kKlTrackingEvent: a KRETrackingEvent value, carried as a 32-bit integer.
std::any trackingEvent(std::int64_t type);
// kKlPayloadKey: the document text.
std::any payload(std::optional<std::string> text);

// kKlAdBreakItem, kKlAdvertItem, kKlLinearItem, kKlNonLinearItem, kKlIconItem.
std::any item(std::shared_ptr<KRAdBreak> adBreak);
std::any item(std::shared_ptr<KRAdvert> advert);
std::any item(std::shared_ptr<KRLinearCreative> creative);
std::any item(std::shared_ptr<KRNonLinearCreative> creative);
std::any item(std::shared_ptr<KRIndustryIcon> icon);

// An empty value or a null item pointer.
bool isAbsent(const std::any& value);

}  // namespace analytic
}  // namespace kalvora
