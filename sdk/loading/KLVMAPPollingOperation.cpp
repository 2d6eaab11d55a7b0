#include "loading/KLVMAPPollingOperation.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <utility>

#include "base/KLError.h"
#include "documents/KLVASTParser.h"
#include "documents/KLVMAPParser.h"
#include "kalvora/KRStream.h"
#include "kalvora/platform/RunLoop.h"
#include "kalvora/platform/URL.h"
#include "loading/KLPollMonitor.h"
#include "loading/KLRetryAfter.h"
#include "loading/KLServiceTransfer.h"
#include "loading/KLSessionProviderDelegate.h"
#include "model/KLAdBreak.h"
#include "session/KLLivePauseSession.h"
#include "session/KLNonLinearSession.h"
#include "session/KLVLiveSession.h"

namespace kalvora {

namespace {

// The places (start and end) of a timeline's breaks, so that telling a repeat takes one lookup:
// an answer may hold tens of thousands of breaks, and comparing each with every break of the
// timeline would hold the transfer thread, and then the main thread, for tens of seconds. A
// place that is not a number equals nothing, as with ==.
class BreakPlaces {
 public:
  explicit BreakPlaces(const std::vector<std::shared_ptr<KLAdBreak>>& timeline) {
    for (const auto& known : timeline) {
      if (known && comparable(*known)) places_.emplace(known->start(), known->end());
    }
  }
  bool contains(const KLAdBreak& adBreak) const {
    return comparable(adBreak) && places_.count({adBreak.start(), adBreak.end()}) > 0;
  }

 private:
  static bool comparable(const KLAdBreak& adBreak) {
    return !std::isnan(adBreak.start()) && !std::isnan(adBreak.end());
  }
  std::set<std::pair<double, double>> places_;
};

}  // namespace

KLVMAPPollingOperation::KLVMAPPollingOperation(Token, std::shared_ptr<KLNonLinearSession> session,
                                               std::shared_ptr<KLSessionProviderDelegate> delegate,
                                               std::int64_t playbackMode)
    : session_(std::move(session)),
      sessionProviderDelegate_(std::move(delegate)),
      playbackMode_(playbackMode) {}

std::shared_ptr<KLVMAPPollingOperation> KLVMAPPollingOperation::initWithSession(
    std::shared_ptr<KLNonLinearSession> session,
    std::shared_ptr<KLSessionProviderDelegate> delegate, std::int64_t playbackMode) {
  return std::make_shared<KLVMAPPollingOperation>(Token{}, std::move(session), std::move(delegate),
                                                  playbackMode);
}

bool KLVMAPPollingOperation::isInTimeline(const std::vector<std::shared_ptr<KLAdBreak>>& timeline,
                                          const KLAdBreak& adBreak) {
  return std::any_of(timeline.begin(), timeline.end(), [&](const auto& known) {
    return known && known->start() == adBreak.start() && known->end() == adBreak.end();
  });
}

void KLVMAPPollingOperation::main() {
  auto self = shared_from_this();
  auto url = session_ ? platform::URL::fromString(session_->analyticUrl()) : std::nullopt;
  if (!url) {
    Result result;
    result.error = KLServiceTransfer::missingURLError();
    report(std::move(result));
    return;
  }
  std::int64_t timeout = sessionProviderDelegate_ ? sessionProviderDelegate_->requestTimeout() : 0;
  KLServiceTransfer::session(timeout)->dataTask(
      *url, [self](std::optional<std::string> body, platform::HTTPResponsePtr response,
                   platform::ErrorPtr error) {
        self->report(self->completePoll(body, response, error));
      });
}

KLVMAPPollingOperation::Result KLVMAPPollingOperation::completePoll(
    const std::optional<std::string>& body, const platform::HTTPResponsePtr& response,
    const platform::ErrorPtr& transportError) {
  Result result;
  result.status = response ? response->statusCode : 0;
  const std::string& analyticUrl = session_->analyticUrl();
  if ((result.error = KLServiceTransfer::exchangeError(response, transportError, analyticUrl))) {
    return result;
  }
  if (!body) {
    result.error = KLError::errorFromCode(KRErrorNoUsableBody, analyticUrl, std::nullopt);
    return result;
  }
  result.retry = KLRetryAfter::delayFromResponse(response);

  result.parse = parseAnswer(
      session_, playbackMode_, *body,
      sessionProviderDelegate_ ? sessionProviderDelegate_->vastUrlIgnoreList() : std::nullopt);
  result.error = result.parse.error;
  if (result.parse.scratch) result.payload = *body;
  return result;
}

KLVMAPPollingOperation::Parse KLVMAPPollingOperation::parseAnswer(
    const std::shared_ptr<KLNonLinearSession>& session, std::int64_t playbackMode,
    std::string_view body, std::optional<std::vector<std::string>> ignoreList) {
  Parse parse;
  std::shared_ptr<KLNonLinearSession> scratch;
  if (playbackMode == kPlaybackModeLivePause) {
    scratch = std::make_shared<KLLivePauseSession>();
  } else {
    scratch = std::make_shared<KLVLiveSession>();
  }
  // The parser takes its leniency from the session's properties.
  scratch->setProperties(session->properties());
  KLVMAPParser vmap(scratch, playbackMode);
  const bool parsed = vmap.parseVMAPData(body);
  parse.skippedElements = vmap.skippedElements();
  if (!parsed) {
    parse.error = vmap.parserError();
    return parse;
  }
  parse.scratch = scratch;

  // The list is an atomic snapshot; the commit checks again against the list it extends.
  const BreakPlaces known(session->adBreakArray());
  // Every new break gets its adverts here: a break left without them would stay so, since a
  // later answer repeats it. The VAST parser only reads the session's kind and sends its error
  // beacons through it, which is safe from any thread.
  KLVASTParser vast(session, std::move(ignoreList));
  std::size_t lastNew = 0;
  for (auto& adBreak : scratch->adBreakArray()) {
    Parse::Break entry{std::move(adBreak), false, nullptr, {}};
    entry.repeat = known.contains(*entry.adBreak);
    if (!entry.repeat) {
      if (!vast.parseDataInBreak(entry.adBreak)) entry.vastError = vast.parserError();
      entry.skippedElements = vast.skippedElements();
      lastNew = parse.breaks.size() + 1;
    }
    parse.breaks.push_back(std::move(entry));
  }
  // The last new break's refusal is the poll's outcome; the breaks before it still count.
  if (lastNew > 0) parse.error = parse.breaks[lastNew - 1].vastError;
  return parse;
}

std::int64_t KLVMAPPollingOperation::commitAnswer(KLNonLinearSession& session, const Parse& parse) {
  if (!parse.scratch) return 0;
  std::lock_guard<platform::RecursiveMutex> guard(session.lock());
  const auto& scratch = *parse.scratch;
  session.setDuration(scratch.duration());
  if (!scratch.hostnode().empty()) session.setHostnode(scratch.hostnode());
  if (!scratch.suffix().empty()) session.setSuffix(scratch.suffix());
  auto* livePause = dynamic_cast<KLLivePauseSession*>(&session);
  auto* scratchPause = dynamic_cast<const KLLivePauseSession*>(&scratch);
  if (livePause && scratchPause) {
    livePause->setPdtStart(scratchPause->pdtStart());
    livePause->setPdtEnd(scratchPause->pdtEnd());
    if (!livePause->pdtInitial()) livePause->setPdtInitial(scratchPause->pdtStart());
  }
  std::int64_t added = 0;
  auto timeline = session.adBreakArray();
  const BreakPlaces before(timeline);
  for (const auto& entry : parse.breaks) {
    // Another poll may have added the same break since this one looked. Breaks of this answer
    // are not checked against each other: a document may hold two at one place.
    if (entry.repeat || entry.vastError || before.contains(*entry.adBreak)) continue;
    timeline.push_back(entry.adBreak);
    ++added;
  }
  if (added > 0) session.setAdBreakArray(std::move(timeline));
  return added;
}

void KLVMAPPollingOperation::report(Result result) {
  auto self = shared_from_this();
  platform::RunLoop::main().post([self, result = std::move(result)]() mutable {
    KLPollRecord record;
    record.kind = KLPollRecord::Kind::VMAP;
    record.url = self->session_ ? self->session_->analyticUrl() : std::string();
    record.status = result.status;
    if (self->session_) record.added = commitAnswer(*self->session_, result.parse);
    if (result.error) {
      record.outcome = KLPollRecord::Outcome::Failed;
      record.errorCode = result.error->code();
      record.errorDomain = result.error->domain();
    } else {
      record.outcome = KLPollRecord::Outcome::Parsed;
      record.retry = result.retry;
    }
    KLPollMonitor::report(record);
    if (result.error) {
      self->handleFail(std::move(result.error));
    } else {
      self->handleSuccess(std::move(result.payload), result.retry);
    }
    self->sessionProviderDelegate_.reset();
    self->session_.reset();
  });
}

void KLVMAPPollingOperation::handleSuccess(std::optional<std::string> payload, std::int64_t retry) {
  if (sessionProviderDelegate_) {
    sessionProviderDelegate_->pollingForVMAPResponseDidParseData(std::move(payload), retry);
  }
}

void KLVMAPPollingOperation::handleFail(platform::ErrorPtr error) {
  if (sessionProviderDelegate_) {
    sessionProviderDelegate_->pollingForVMAPResponseDidFailWithError(std::move(error));
  }
}

}  // namespace kalvora
