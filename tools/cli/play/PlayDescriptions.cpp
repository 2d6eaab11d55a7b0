/*
 * Builds ordered JSON values from tracking event types, adverts, ad breaks, timed metadata and a
 * session manager. describeFinalState sits on top: it takes the session out of the manager and
 * passes what the session returns to the smaller describe functions. These turn an absent object
 * into JSON null, so callers need no check of their own. Times pass through roundedSeconds on
 * their way into a result.
 */
#include "tools/cli/play/PlayDescriptions.h"

#include "kalvora/KRAdBreak.h"
#include "kalvora/KRAdvert.h"
#include "kalvora/KRReportTypes.h"
#include "kalvora/KRTimedMetadata.h"
#include "manager/KLSessionManager.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "session/KLLiveSession.h"
#include "session/KLSession.h"

#include <array>
#include <cmath>
#include <string_view>

namespace kalvora::cli {

namespace {

// One text per type in numbering order. "expand" and "collapse" read as 13 and 14 in
// documents, but the types 15 and 16 that only callers pass by number still need a name.
constexpr std::array<std::string_view, 27> kTypeTexts{
    kReportTypeTrackingString,
    kReportTypeImpressionString,
    kReportTypeCreativeViewString,
    kReportTypeStartString,
    kReportTypeMidpointString,
    kReportTypeFirstQuartileString,
    kReportTypeThirdQuartileString,
    kReportTypeCompleteString,
    kReportTypeMuteString,
    kReportTypeUnmuteString,
    kReportTypePauseString,
    kReportTypeRewindString,
    kReportTypeResumeString,
    kReportTypeFullScreenString,
    kReportTypeExitFullScreenString,
    kReportTypeExpandString,
    kReportTypeCollapseString,
    kReportTypeAcceptInvitationLinearString,
    kReportTypeCloseLinearString,
    kReportTypeSkipEvent,
    kReportTypeProgressEvent,
    kReportTypeAcceptInvitationString,
    kReportTypeCloseString,
    kReportTypeClickTrackingEvent,
    kReportTypeNonLinearClickTrackingEvent,
    kReportTypeIconClickTrackingEvent,
    kReportTypeIconViewTrackingEvent,
};

}  // namespace

double roundedSeconds(double seconds) {
  // Infinities pass through as well as NaN; nlohmann::json writes either as null when the value is
  // dumped.
  if (!std::isfinite(seconds)) return seconds;
  const double rounded = std::round(seconds * 1000.0) / 1000.0;
  // For example, -0.0004 becomes -0.4, rounds to -0.0 and still equals 0 here, so positive zero is
  // returned; 1.23456 becomes 1.235.
  return rounded == 0 ? 0.0 : rounded;  // no "-0"
}

std::string reportTypeText(std::int64_t type) {
  // The range is checked while the number is still signed, because a negative one would turn into
  // a huge index in the cast below. With 27 texts, 0 to 26 are found and 27 is "unknown".
  if (type < 0 || type >= static_cast<std::int64_t>(kTypeTexts.size())) return "unknown";
  return std::string(kTypeTexts[static_cast<std::size_t>(type)]);
}

nlohmann::ordered_json describeTrackingEvent(std::int64_t type) {
  nlohmann::ordered_json event;
  // The number is kept beside the text so that types outside the table can still be told apart: 40
  // gives code 40 with type "unknown".
  event["code"] = type;
  event["type"] = reportTypeText(type);
  return event;
}

nlohmann::ordered_json describeAdvert(const std::shared_ptr<KRAdvert>& advert) {
  if (!advert) return nullptr;
  nlohmann::ordered_json result;
  result["identifier"] = advert->advertIdentifier();
  const auto advertObject = std::dynamic_pointer_cast<KLAdvert>(advert);
  // Only a KLAdvert carries this identifier; for another KRAdvert the cast yields null and the
  // field stays present as null.
  result["klAdId"] = advertObject ? nlohmann::ordered_json(advertObject->klAdId()) : nullptr;
  result["start"] = roundedSeconds(advert->advertStart());
  result["end"] = roundedSeconds(advert->advertEnd());
  result["isFiller"] = advert->isFiller();
  return result;
}

nlohmann::ordered_json describeAdBreak(const std::shared_ptr<KRAdBreak>& adBreak) {
  if (!adBreak) return nullptr;
  nlohmann::ordered_json result;
  result["start"] = roundedSeconds(adBreak->adBreakStart());
  result["end"] = roundedSeconds(adBreak->adBreakEnd());
  result["duration"] = roundedSeconds(adBreak->adBreakDuration());
  result["positionInStream"] = adBreak->adBreakPosition();
  // Created as an array explicitly, since a default JSON value would print null instead of [] for
  // a break without adverts.
  nlohmann::ordered_json adverts = nlohmann::ordered_json::array();
  for (const auto& advert : adBreak->adverts()) {
    // Null entries are skipped, so the list can be shorter than the break's own.
    if (advert) adverts.push_back(advert->advertIdentifier());
  }
  result["adverts"] = std::move(adverts);
  return result;
}

nlohmann::ordered_json describeTimedMetadata(const std::shared_ptr<KRTimedMetadata>& metadata) {
  if (!metadata) return nullptr;
  nlohmann::ordered_json result;
  result["mediaId"] = metadata->mediaId();
  // Segment 1 of 3 reads "1:3".
  result["sequence"] =
      std::to_string(metadata->segmentNumber()) + ":" + std::to_string(metadata->segmentCount());
  result["type"] = metadata->type();
  result["offset"] = roundedSeconds(metadata->offset());
  return result;
}

nlohmann::ordered_json describeFinalState(const std::shared_ptr<KRSessionManager>& manager,
                                          double playhead) {
  nlohmann::ordered_json final;
  // The downcast is unchecked, so the manager must really be a KLSessionManager. The conditional
  // yields a temporary shared pointer that the reference keeps alive to the end of the function,
  // and the session with it.
  const auto& session =
      manager ? static_cast<const KLSessionManager&>(*manager).session() : nullptr;
  const auto live = std::dynamic_pointer_cast<KLLiveSession>(session);
  const auto advert = session ? session->currentAdvert() : nullptr;
  bool inBreak = false;
  // A live session answers from its own state and ignores the playhead; other sessions look the
  // break up by it.
  if (live) {
    inBreak = live->isInAnAdBreak();
  } else if (session) {
    inBreak = session->currentAdBreak(playhead) != nullptr;
  }
  final["inAdvert"] = advert != nullptr;
  final["inAdBreak"] = inBreak;
  final["advert"] = describeAdvert(advert);
  nlohmann::ordered_json adverts = nlohmann::ordered_json::array();
  // Only live sessions fill this list; for others it stays []. Unlike in describeAdBreak, a null
  // advert here appears as null.
  if (live) {
    if (const auto adBreak = live->firstAdBreak()) {
      for (const auto& each : adBreak->adverts()) adverts.push_back(describeAdvert(each));
    }
  }
  final["adverts"] = std::move(adverts);
  final["pendingTag"] = live ? describeTimedMetadata(live->pendingTimedMeta()) : nullptr;
  final["playhead"] = roundedSeconds(playhead);
  return final;
}

}  // namespace kalvora::cli
