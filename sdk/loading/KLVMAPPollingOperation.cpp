#include "loading/KLVMAPPollingOperation.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "documents/KLVASTParser.h"
#include "documents/KLVMAPParser.h"
#include "kalvora/KRStream.h"
#include "loading/KLPollMonitor.h"
#include "loading/KLServiceTransfer.h"
#include "loading/KLSessionProviderDelegate.h"
#include "manager/KLError.h"
#include "model/KLAdBreak.h"
#include "platform/Numbers.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"
#include "session/KLLivePauseSession.h"
#include "session/KLNonLinearSession.h"
#include "session/KLVLiveSession.h"

namespace kalvora {

namespace {

constexpr std::int64_t kOneDaySeconds = 24 * 60 * 60;

// Leading blanks and a sign, then at least one digit, as the lenient reading takes them.
bool startsWithInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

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

std::int64_t KLVMAPPollingOperation::retryDelay(const std::optional<std::string>& retryAfter) {
  if (!retryAfter || !startsWithInteger(*retryAfter)) return kDefaultRetrySeconds;
  return std::clamp<std::int64_t>(platform::readInteger(*retryAfter), 1, kOneDaySeconds);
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
  result.retry = retryDelay(response->header("Retry-After"));

  std::shared_ptr<KLNonLinearSession> scratch;
  if (playbackMode_ == kPlaybackModeLivePause) {
    scratch = std::make_shared<KLLivePauseSession>();
  } else {
    scratch = std::make_shared<KLVLiveSession>();
  }
  KLVMAPParser vmap(scratch, playbackMode_);
  if (!vmap.parseVMAPData(*body)) {
    result.error = vmap.parserError();
    return result;
  }
  result.scratch = scratch;
  result.payload = *body;

  // The list is an atomic snapshot; the commit checks again against the list it extends.
  const auto timeline = session_->adBreakArray();
  auto candidates = scratch->adBreakArray();
  std::vector<std::shared_ptr<KLAdBreak>> fresh;
  for (auto& adBreak : candidates) {
    if (!isInTimeline(timeline, *adBreak)) fresh.push_back(std::move(adBreak));
  }
  // Every new break gets its adverts here: a break left without them would stay so, since a
  // later answer repeats it. The VAST parser only reads the session's kind and sends its error
  // beacons through it, which is safe from this thread.
  KLVASTParser vast(session_, sessionProviderDelegate_
                                  ? sessionProviderDelegate_->vastUrlIgnoreList()
                                  : std::nullopt);
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (vast.parseDataInBreak(fresh[i])) {
      result.newBreaks.push_back(fresh[i]);
    } else if (i + 1 == fresh.size()) {
      // The last new break's refusal is the poll's outcome; the breaks before it still count.
      result.error = vast.parserError();
    }
  }
  return result;
}

std::int64_t KLVMAPPollingOperation::commit(const Result& result) {
  std::lock_guard<std::recursive_mutex> guard(session_->lock());
  const auto& scratch = *result.scratch;
  session_->setDuration(scratch.duration());
  if (!scratch.hostnode().empty()) session_->setHostnode(scratch.hostnode());
  if (!scratch.suffix().empty()) session_->setSuffix(scratch.suffix());
  auto* livePause = dynamic_cast<KLLivePauseSession*>(session_.get());
  auto* scratchPause = dynamic_cast<const KLLivePauseSession*>(&scratch);
  if (livePause && scratchPause) {
    livePause->setPdtStart(scratchPause->pdtStart());
    livePause->setPdtEnd(scratchPause->pdtEnd());
    if (!livePause->pdtInitial()) livePause->setPdtInitial(scratchPause->pdtStart());
  }
  std::int64_t added = 0;
  auto timeline = session_->adBreakArray();
  for (const auto& adBreak : result.newBreaks) {
    // Another poll may have added the same break since this one looked.
    if (isInTimeline(timeline, *adBreak)) continue;
    timeline.push_back(adBreak);
    ++added;
  }
  if (added > 0) session_->setAdBreakArray(std::move(timeline));
  return added;
}

void KLVMAPPollingOperation::report(Result result) {
  auto self = shared_from_this();
  platform::RunLoop::main().post([self, result = std::move(result)]() mutable {
    KLPollRecord record;
    record.kind = KLPollRecord::Kind::VMAP;
    record.url = self->session_ ? self->session_->analyticUrl() : std::string();
    record.status = result.status;
    if (result.scratch && self->session_) record.added = self->commit(result);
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
