// PlayDescriptions: how the play harness shows the library's objects in its timeline.
//
// Adverts, ad breaks, tracking event types and timed metadata become small JSON objects with
// stable field order, and times are rounded to the millisecond, so that a run prints the same
// bytes every time. Any thread; the objects described are read as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace kalvora {
class KRAdBreak;
class KRAdvert;
class KRSessionManager;
class KRTimedMetadata;
}  // namespace kalvora

namespace kalvora::cli {

// Seconds rounded to the millisecond; a value that is not a number stays as it is.
double roundedSeconds(double seconds);

// The report-type text of a tracking event type ("firstQuartile"); "unknown" outside the table.
std::string reportTypeText(std::int64_t type);

// {"code": n, "type": text}
nlohmann::ordered_json describeTrackingEvent(std::int64_t type);
// {"identifier", "klAdId", "start", "end", "isFiller"}; null for no advert.
nlohmann::ordered_json describeAdvert(const std::shared_ptr<KRAdvert>& advert);
// {"start", "end", "duration", "positionInStream", "adverts": [identifiers]}; null for none.
nlohmann::ordered_json describeAdBreak(const std::shared_ptr<KRAdBreak>& adBreak);
// {"mediaId", "sequence": "n:m", "type", "offset"}; null for none.
nlohmann::ordered_json describeTimedMetadata(const std::shared_ptr<KRTimedMetadata>& metadata);
// The `final` state of a run: {"inAdvert", "inAdBreak", "advert", "adverts", "pendingTag",
// "playhead"}, read from the manager's session (absent manager: nothing plays) at the playhead.
nlohmann::ordered_json describeFinalState(const std::shared_ptr<KRSessionManager>& manager,
                                          double playhead);

}  // namespace kalvora::cli
