#include "documents/KLVASTPostProcessor.h"

#include <initializer_list>
#include <utility>

#include "base/KLParsingUtils.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLCreative.h"
#include "model/KLLinearCreative.h"
#include "model/KLNonLinearCreative.h"
#include "model/KLReport.h"
#include "model/KLTimelineMarker.h"
#include "session/KLSession.h"

namespace kalvora {

namespace {

// VAST error code for a document that could not be parsed as XML.
constexpr std::int32_t kXMLParsingErrorCode = 100;

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCaseAt(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lowerASCII(text[at + i]) != lowerASCII(word[i])) return false;
  }
  return true;
}

// The position of the next "<" (with `closing`, "</") that is followed by the word (ignoring
// case), from `from` on. OR-ing 0x20 lowers exactly the letters, so for a word
// that starts with one (every element name) most candidates are turned down by one comparison.
std::size_t findTagStart(std::string_view text, std::size_t from, std::string_view word,
                         bool closing) {
  const char first = lowerASCII(word.front());
  const bool letter = first >= 'a' && first <= 'z';
  const std::size_t skip = closing ? 2 : 1;
  while (from < text.size()) {
    const std::size_t lt = text.find('<', from);
    if (lt == std::string_view::npos) return lt;
    const std::size_t at = lt + skip;
    if (at < text.size() && (!closing || text[lt + 1] == '/') &&
        (!letter || static_cast<char>(text[at] | 0x20) == first) &&
        equalsIgnoringCaseAt(text, at, word)) {
      return lt;
    }
    from = lt + 1;
  }
  return std::string_view::npos;
}

// Whether any "<" in the text is followed by one of the words (ignoring case): one pass, where
// finding each word's cuts would take one each.
bool anyTagStartsWith(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    if (lt + 1 >= text.size()) break;
    const char next = lowerASCII(text[lt + 1]);
    for (std::string_view word : words) {
      if (!word.empty() && next == lowerASCII(word.front()) &&
          equalsIgnoringCaseAt(text, lt + 1, word)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<std::string_view> KLVASTPostProcessor::rawElements(std::string_view text,
                                                               std::string_view element) {
  std::vector<std::string_view> matches;
  if (element.empty()) return matches;
  std::size_t from = 0;
  while (true) {
    const std::size_t start = findTagStart(text, from, element, false);
    if (start == std::string_view::npos) break;
    // The opening tag runs to the first ">" after the name, whatever comes between; the body
    // to the first closing tag of exactly the name. When either is missing here it is missing
    // for every later opening tag too, so the search ends.
    const std::size_t gt = text.find('>', start + 1 + element.size());
    if (gt == std::string_view::npos) break;
    std::size_t close = gt + 1;
    while (true) {
      close = findTagStart(text, close, element, true);
      if (close == std::string_view::npos) break;
      if (close + 2 + element.size() < text.size() && text[close + 2 + element.size()] == '>') {
        break;
      }
      ++close;
    }
    if (close == std::string_view::npos) break;
    const std::size_t end = close + 2 + element.size() + 1;
    matches.push_back(text.substr(start, end - start));
    from = end;
  }
  return matches;
}

KLVASTPostProcessor::KLVASTPostProcessor(std::shared_ptr<KLSession> session, bool isLiveSession)
    : session_(std::move(session)), isLiveSession_(isLiveSession) {}

void KLVASTPostProcessor::completeDocument(const std::shared_ptr<KLAdBreak>& adBreak,
                                           std::string_view rawVAST,
                                           const AdvertList& adverts) const {
  if (adverts.empty()) return;
  for (const auto& advert : adverts) removeInvalidNonLinear(*advert);
  for (const auto& advert : adverts) setWayPointReportsforAdvert(*advert);

  // Raw blocks can only be paired with adverts when there is one per advert; a document with,
  // say, an Ad written out in a comment or in extension text gets no extension texts. Most
  // documents have no extension text at all, and then there is nothing to cut.
  std::vector<std::string_view> rawAds;
  if (anyTagStartsWith(rawVAST, {"Extensions", "CreativeExtensions"})) {
    rawAds = rawElements(rawVAST, "Ad");
  }
  const bool blocksPair = !rawAds.empty() && rawAds.size() == adverts.size();

  for (std::size_t i = 0; i < adverts.size(); ++i) {
    KLAdvert& advert = *adverts[i];
    completeInteractiveUnitData(advert);
    if (blocksPair) attachExtensions(advert, rawAds[i]);
    // The beacon needs nothing from the raw block, so it goes out whether or not blocks pair.
    sendErrorBeacon(advert, advert.errorCode());
    adBreak->addAdvert(adverts[i]);
    if (isLiveSession_) adBreak->setEnd(adBreak->end() + advert.end());
  }
}

void KLVASTPostProcessor::sendFailedDocumentBeacons(const AdvertList& adverts) const {
  for (const auto& advert : adverts) {
    if (advert->errorCode() != 0) sendErrorBeacon(*advert, kXMLParsingErrorCode);
  }
}

void KLVASTPostProcessor::removeInvalidNonLinear(KLAdvert& advert) {
  KLAdvert::NonLinearList kept;
  kept.reserve(advert.nonlinearCreatives().size());
  for (const auto& creative : advert.nonlinearCreatives()) {
    if (creative->source() && !creative->source()->absoluteString().empty()) {
      kept.push_back(creative);
    }
  }
  if (kept.size() != advert.nonlinearCreatives().size()) {
    advert.setNonlinearCreatives(std::move(kept));
  }
}

void KLVASTPostProcessor::setWayPointReportsforAdvert(KLAdvert& advert) {
  if (const auto& linear = advert.linearCreative()) {
    // Without tracking of its own the creative gets only the stub quartiles, whose markers can
    // wait until they are read.
    if (!linear->deferStubQuartileMarkers(advert.identifier(), advert.start(), advert.end())) {
      linear->addStubQuartiles(advert.identifier());
      setWayPointReportTimesForCreative(*linear, advert);
    }
  }
  for (const auto& nonLinear : advert.nonlinearCreatives()) {
    if (!nonLinear->timeBasedTrackingEvents().empty()) {
      setWayPointReportTimesForCreative(*nonLinear, advert);
    }
  }
  advert.groupImpressionReports();
}

void KLVASTPostProcessor::setWayPointReportTimesForCreative(KLCreative& creative,
                                                            const KLAdvert& advert) {
  creative.setWayPointReportTimes(advert);
}

void KLVASTPostProcessor::completeInteractiveUnitData(KLAdvert& advert) {
  const auto& linear = advert.linearCreative();
  if (!linear || !linear->klInteractiveUnit()) return;
  linear->completeInteractiveUnit();
  if (advert.end() - advert.start() == 0) advert.setIsActive(false);
}

void KLVASTPostProcessor::attachExtensions(KLAdvert& advert, std::string_view rawAd) {
  const auto extensions = rawElements(rawAd, "Extensions");
  if (extensions.size() == 1) advert.setExtensionData(std::string(extensions.front()));

  if (const auto& linear = advert.linearCreative()) {
    const auto linears = rawElements(rawAd, "Linear");
    if (linears.size() == 1) {
      const auto creativeExtensions = rawElements(linears.front(), "CreativeExtensions");
      if (creativeExtensions.size() == 1) {
        linear->setExtensions(std::string(creativeExtensions.front()));
      }
    }
  }

  const auto& nonLinears = advert.nonlinearCreatives();
  if (nonLinears.empty()) return;
  // "NonLinear" also opens at NonLinearAds, so the first block runs from there to the first
  // overlay's closing tag.
  const auto blocks = rawElements(rawAd, "NonLinear");
  if (blocks.size() != nonLinears.size()) return;
  for (std::size_t j = 0; j < blocks.size(); ++j) {
    const auto creativeExtensions = rawElements(blocks[j], "CreativeExtensions");
    if (creativeExtensions.size() == 1) {
      nonLinears[j]->setExtensions(std::string(creativeExtensions.front()));
    }
  }
}

void KLVASTPostProcessor::sendErrorBeacon(const KLAdvert& advert, std::int32_t code) const {
  if (!session_ || code == 0 || !advert.errorUrl() || advert.errorUrl()->empty()) return;
  auto report = std::make_shared<KLReport>(
      KLParsingUtils::resolveErrorUrl(*advert.errorUrl(), code), KREGeneralTrackingEvent);
  session_->sendErrorReport(report);
}

}  // namespace kalvora
