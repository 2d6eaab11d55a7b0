#include "loading/KLVASTPollingOperation.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/KLError.h"
#include "base/KLParsingUtils.h"
#include "documents/KLVASTParser.h"
#include "kalvora/platform/RunLoop.h"
#include "kalvora/platform/URL.h"
#include "loading/KLPollMonitor.h"
#include "loading/KLRetryAfter.h"
#include "loading/KLServiceTransfer.h"
#include "loading/KLSessionProviderDelegate.h"
#include "model/KLAdvert.h"
#include "model/KLReport.h"
#include "session/KLLiveSession.h"

namespace kalvora {

namespace {

// The service's answer when it has no adverts for now.
constexpr std::string_view kEmptyVAST = "<VAST/>";

using AdvertKey = std::pair<std::string, std::string>;

AdvertKey keyOf(const KLAdvert& advert) { return {advert.identifier(), advert.klAdId()}; }

// What a poll's document is parsed against: a live session, so that the parser times the
// adverts as live ones, which keeps the document's error beacons instead of sending them. The
// service repeats the adverts of its window in every answer; only the merge knows the new ones.
class BeaconHoldingSession : public KLLiveSession {
 public:
  void sendErrorReport(const std::shared_ptr<KLReport>& report) override {
    if (report) held.push_back(report);
  }
  KLReportList held;
};

// Pairs each held beacon with the advert whose error URL and code it carries, in document
// order; a beacon that matches none keeps no advert.
std::vector<std::pair<std::shared_ptr<KLAdvert>, std::shared_ptr<KLReport>>> pairBeacons(
    const KLReportList& beacons, const KLAdBreak::AdvertList& adverts) {
  std::vector<std::pair<std::shared_ptr<KLAdvert>, std::shared_ptr<KLReport>>> paired;
  std::vector<bool> taken(adverts.size(), false);
  for (const auto& report : beacons) {
    std::shared_ptr<KLAdvert> owner;
    for (std::size_t i = 0; i < adverts.size() && !owner; ++i) {
      const auto& advert = adverts[i];
      if (taken[i] || !advert || !advert->errorUrl() || advert->errorCode() == 0) continue;
      if (report->source() ==
          KLParsingUtils::resolveErrorUrl(*advert->errorUrl(), advert->errorCode())) {
        taken[i] = true;
        owner = advert;
      }
    }
    paired.emplace_back(std::move(owner), report);
  }
  return paired;
}

}  // namespace

KLVASTPollingOperation::KLVASTPollingOperation(Token, std::shared_ptr<KLLiveSession> session,
                                               std::shared_ptr<KLSessionProviderDelegate> delegate)
    : liveSession_(std::move(session)), sessionProviderDelegate_(std::move(delegate)) {}

std::shared_ptr<KLVASTPollingOperation> KLVASTPollingOperation::initWithSession(
    std::shared_ptr<KLLiveSession> session, std::shared_ptr<KLSessionProviderDelegate> delegate) {
  return std::make_shared<KLVASTPollingOperation>(Token{}, std::move(session), std::move(delegate));
}

void KLVASTPollingOperation::main() {
  auto self = shared_from_this();
  std::optional<platform::URL> url;
  if (liveSession_) url = platform::URL::fromString(liveSession_->analyticUrl());
  if (!url) {
    Outcome outcome;
    outcome.error = liveSession_
                        ? KLServiceTransfer::missingURLError()
                        : KLError::errorFromCode(KRErrorNoUsableBody, std::nullopt, std::nullopt);
    report(std::move(outcome));
    return;
  }
  const std::int64_t timeout = sessionProviderDelegate_ ? sessionProviderDelegate_->requestTimeout()
                                                        : kFallbackRequestTimeout;
  auto transfer = KLServiceTransfer::session(timeout);
  transfer->dataTask(*url, [self](std::optional<std::string> body,
                                  platform::HTTPResponsePtr response, platform::ErrorPtr error) {
    self->report(self->completePoll(body, response, error));
  });
}

KLVASTPollingOperation::Outcome KLVASTPollingOperation::completePoll(
    const std::optional<std::string>& body, const platform::HTTPResponsePtr& response,
    const platform::ErrorPtr& transportError) {
  Outcome outcome;
  outcome.status = response ? response->statusCode : 0;
  const std::string& analyticUrl = liveSession_->analyticUrl();
  if ((outcome.error = KLServiceTransfer::exchangeError(response, transportError, analyticUrl))) {
    return outcome;
  }
  if (!body) {
    outcome.error = KLError::errorFromCode(KRErrorNoUsableBody, analyticUrl, std::nullopt);
    return outcome;
  }
  outcome.retry = KLRetryAfter::delayFromResponse(response);
  outcome.rawVAST = *body;
  if (body->empty()) {
    outcome.error = KLError::errorFromCode(KRErrorNoVASTData, std::nullopt, std::nullopt);
    return outcome;
  }
  if (body->find(kEmptyVAST) != std::string::npos) {
    outcome.rawVAST = std::optional<std::string>();
    outcome.empty = true;
    return outcome;
  }

  // The document is parsed into a break of this poll's own, placed where the live break is, so
  // that the parser sees what it would see in the live break while the main thread goes on
  // reading that one undisturbed.
  auto scratch = std::make_shared<KLAdBreak>();
  if (auto liveBreak = liveSession_->firstAdBreak()) {
    std::lock_guard<platform::RecursiveMutex> guard(liveSession_->lock());
    scratch->setStart(liveBreak->start());
    scratch->setEnd(liveBreak->end());
  }
  scratch->setRawVAST(*body);
  std::optional<std::vector<std::string>> ignoreList;
  if (sessionProviderDelegate_) ignoreList = sessionProviderDelegate_->vastUrlIgnoreList();
  auto beacons = std::make_shared<BeaconHoldingSession>();
  KLVASTParser parser(beacons, std::move(ignoreList));
  if (!parser.parseDataInBreak(scratch)) {
    outcome.error = parser.parserError();
    outcome.errorBeacons = pairBeacons(beacons->held, {});
    return outcome;
  }
  outcome.adverts = scratch->advertArray();
  outcome.errorBeacons = pairBeacons(beacons->held, outcome.adverts);
  outcome.payload = *body;
  return outcome;
}

void KLVASTPollingOperation::report(Outcome outcome) {
  auto self = shared_from_this();
  platform::RunLoop::main().post([self, outcome = std::move(outcome)]() mutable {
    self->apply(outcome);
    // Let go here, so that a manager that nobody else keeps ends on the main thread rather than
    // wherever the transfer drops the operation.
    self->sessionProviderDelegate_.reset();
    self->liveSession_.reset();
  });
}

void KLVASTPollingOperation::apply(Outcome& outcome) {
  std::size_t added = 0;
  KLAdBreak::AdvertList appended;
  if (liveSession_) {
    if (auto liveBreak = liveSession_->firstAdBreak()) {
      std::lock_guard<platform::RecursiveMutex> guard(liveSession_->lock());
      if (outcome.rawVAST) liveBreak->setRawVAST(std::move(*outcome.rawVAST));
      if (!outcome.adverts.empty()) {
        added = mergeAdverts(*liveBreak, outcome.adverts, liveSession_->currentAdvert(), &appended);
      }
    }
    // A repeated advert sent its beacon when the break first took it in.
    for (const auto& [advert, report] : outcome.errorBeacons) {
      if (!advert || std::find(appended.begin(), appended.end(), advert) != appended.end()) {
        liveSession_->sendErrorReport(report);
      }
    }
  }

  KLPollRecord record;
  record.kind = KLPollRecord::Kind::VAST;
  if (liveSession_) record.url = liveSession_->analyticUrl();
  record.status = outcome.status;
  record.added = static_cast<std::int64_t>(added);
  if (outcome.error) {
    record.outcome = KLPollRecord::Outcome::Failed;
    record.errorCode = outcome.error->code();
    record.errorDomain = outcome.error->domain();
  } else {
    record.outcome = outcome.empty ? KLPollRecord::Outcome::Empty : KLPollRecord::Outcome::Parsed;
    record.retry = outcome.retry;
  }
  KLPollMonitor::report(record);

  if (outcome.error) {
    handleFail(std::move(outcome.error));
  } else {
    handleSuccess(std::move(outcome.payload), outcome.retry);
  }
}

std::size_t KLVASTPollingOperation::mergeAdverts(KLAdBreak& liveBreak,
                                                 const KLAdBreak::AdvertList& parsed,
                                                 const std::shared_ptr<KLAdvert>& playing,
                                                 KLAdBreak::AdvertList* appended) {
  // How often each advert is in the break already; each one there stands for one of the
  // document's.
  std::map<AdvertKey, std::size_t> held;
  for (const auto& advert : liveBreak.advertArray()) {
    if (advert) ++held[keyOf(*advert)];
  }
  std::size_t added = 0;
  for (const auto& advert : parsed) {
    if (!advert) continue;
    auto found = held.find(keyOf(*advert));
    if (found != held.end() && found->second > 0) {
      --found->second;
      continue;
    }
    liveBreak.addAdvert(advert);
    // As the parser grows a live break: by each advert's end, in document order.
    liveBreak.setEnd(liveBreak.end() + advert->end());
    if (appended) appended->push_back(advert);
    ++added;
  }

  if (liveBreak.advertArray().size() > kMaxBreakAdverts) {
    // One pass: erasing the oldest one by one costs the square of the document's adverts, tens
    // of seconds on the main thread for an answer that fills the body limit with tiny adverts.
    const KLAdBreak::AdvertList& all = liveBreak.advertArray();
    std::size_t excess = all.size() - kMaxBreakAdverts;
    KLAdBreak::AdvertList kept;
    kept.reserve(kMaxBreakAdverts + 1);
    for (const auto& advert : all) {
      if (excess > 0 && advert != playing) {
        --excess;
      } else {
        kept.push_back(advert);
      }
    }
    liveBreak.setAdvertArray(std::move(kept));
  }
  return added;
}

void KLVASTPollingOperation::handleSuccess(std::optional<std::string> payload, std::int64_t retry) {
  if (sessionProviderDelegate_) {
    sessionProviderDelegate_->pollingForVASTResponseDidParseData(std::move(payload), retry);
  }
}

void KLVASTPollingOperation::handleFail(platform::ErrorPtr error) {
  if (sessionProviderDelegate_) {
    sessionProviderDelegate_->pollingForVASTResponseDidFailWithError(std::move(error));
  }
}

}  // namespace kalvora
