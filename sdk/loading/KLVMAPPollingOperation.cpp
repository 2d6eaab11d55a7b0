#include "loading/KLVMAPPollingOperation.h"

#include <algorithm>
#include <mutex>

#include "documents/KLVASTParser.h"
#include "documents/KLVMAPParser.h"
#include "kalvora/KRStream.h"
#include "kalvora/platform/RunLoop.h"
#include "kalvora/platform/URL.h"
#include "loading/KLPollMonitor.h"
#include "loading/KLRetryAfter.h"
#include "loading/KLServiceTransfer.h"
#include "loading/KLSessionProviderDelegate.h"
#include "manager/KLError.h"
#include "model/KLAdBreak.h"
#include "session/KLLivePauseSession.h"
#include "session/KLNonLinearSession.h"
#include "session/KLVLiveSession.h"

namespace kalvora {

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

  result.parse = parseAnswer(session_, playbackMode_, *body,
                             sessionProviderDelegate_
                                 ? sessionProviderDelegate_->vastUrlIgnoreList()
                                 : std::nullopt);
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
  KLVMAPParser vmap(scratch, playbackMode);
  if (!vmap.parseVMAPData(body)) {
    parse.error = vmap.parserError();
    return parse;
  }
  parse.scratch = scratch;

  // The list is an atomic snapshot; the commit checks again against the list it extends.
  const auto timeline = session->adBreakArray();
  // Every new break gets its adverts here: a break left without them would stay so, since a
  // later answer repeats it. The VAST parser only reads the session's kind and sends its error
  // beacons through it, which is safe from any thread.
  KLVASTParser vast(session, std::move(ignoreList));
  std::size_t lastNew = 0;
  for (auto& adBreak : scratch->adBreakArray()) {
    Parse::Break entry{std::move(adBreak), false, nullptr};
    entry.repeat = isInTimeline(timeline, *entry.adBreak);
    if (!entry.repeat) {
      if (!vast.parseDataInBreak(entry.adBreak)) entry.vastError = vast.parserError();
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
  std::lock_guard<std::recursive_mutex> guard(session.lock());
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
  const auto before = session.adBreakArray();
  auto timeline = before;
  for (const auto& entry : parse.breaks) {
    // Another poll may have added the same break since this one looked. Breaks of this answer
    // are not checked against each other: a document may hold two at one place.
    if (entry.repeat || entry.vastError || isInTimeline(before, *entry.adBreak)) continue;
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
