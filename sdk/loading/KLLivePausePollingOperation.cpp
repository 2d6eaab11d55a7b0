/*
 * Sends one HTTP request to a session's pause URL and turns the answer into a status, an error or
 * a retry delay. main() runs where the operation is started and the completion runs wherever the
 * transfer calls it, so both hand plain values to report(), which moves the rest of the work to
 * the main run loop. There the poll record goes out before the delegate is called, and the session
 * and delegate are released last.
 */
#include "loading/KLLivePausePollingOperation.h"

#include <optional>
#include <string>
#include <utility>

#include "base/KLError.h"
#include "kalvora/platform/RunLoop.h"
#include "kalvora/platform/URL.h"
#include "loading/KLPollMonitor.h"
#include "loading/KLRetryAfter.h"
#include "loading/KLServiceTransfer.h"
#include "loading/KLSessionProviderDelegate.h"
#include "session/KLLivePauseSession.h"

namespace kalvora {

KLLivePausePollingOperation::KLLivePausePollingOperation(
    Token, std::shared_ptr<KLLivePauseSession> session,
    std::shared_ptr<KLSessionProviderDelegate> delegate)
    : session_(std::move(session)), sessionProviderDelegate_(std::move(delegate)) {}

std::shared_ptr<KLLivePausePollingOperation> KLLivePausePollingOperation::initWithSession(
    std::shared_ptr<KLLivePauseSession> session,
    std::shared_ptr<KLSessionProviderDelegate> delegate) {
  return std::make_shared<KLLivePausePollingOperation>(Token{}, std::move(session),
                                                       std::move(delegate));
}

void KLLivePausePollingOperation::main() {
  // The completion captures this pointer, which keeps the operation alive after main() returns.
  // shared_from_this() needs an owning shared_ptr, which initWithSession() provides.
  auto self = shared_from_this();
  std::optional<platform::URL> url;
  // An empty or malformed pause URL gives no value here, so it ends as missingURLError(), while a
  // null session ends as KRErrorNoUsableBody. Both report status 0 and delay 0 without sending a
  // request.
  if (session_) url = platform::URL::fromString(session_->pauseUrl());
  if (!url) {
    report(0,
           session_ ? KLServiceTransfer::missingURLError()
                    : KLError::errorFromCode(KRErrorNoUsableBody, std::nullopt, std::nullopt),
           0);
    return;
  }
  const std::int64_t timeout = sessionProviderDelegate_ ? sessionProviderDelegate_->requestTimeout()
                                                        : kFallbackRequestTimeout;
  auto transfer = KLServiceTransfer::session(timeout);
  transfer->dataTask(*url, [self](std::optional<std::string>, platform::HTTPResponsePtr response,
                                  platform::ErrorPtr error) {
    const std::int64_t status = response ? response->statusCode : 0;
    // session_ needs no null check: a request is sent only when the session gave a URL, and
    // session_ is reset only in the block that report() posts afterwards.
    auto failure = KLServiceTransfer::exchangeError(response, error, self->session_->pauseUrl());
    self->report(status, std::move(failure), KLRetryAfter::delayFromResponse(response));
  });
}

void KLLivePausePollingOperation::report(std::int64_t status, platform::ErrorPtr error,
                                         std::int64_t retry) {
  auto self = shared_from_this();
  // The lambda is mutable so that the captured error can be moved on to handleFail().
  platform::RunLoop::main().post([self, status, error = std::move(error), retry]() mutable {
    KLPollRecord record;
    record.kind = KLPollRecord::Kind::LivePause;
    // The session is null here when main() reported its absence; the record then goes out without
    // a URL.
    if (self->session_) record.url = self->session_->pauseUrl();
    record.status = status;
    // The code and domain are copied into the record before the error is moved away below. A retry
    // delay counts only on success: with an error it is neither recorded nor passed to the
    // delegate.
    if (error) {
      record.outcome = KLPollRecord::Outcome::Failed;
      record.errorCode = error->code();
      record.errorDomain = error->domain();
    } else {
      record.outcome = KLPollRecord::Outcome::Parsed;
      record.retry = retry;
    }
    KLPollMonitor::report(record);
    if (error) {
      self->handleFail(std::move(error));
    } else {
      self->handleSuccess(retry);
    }
    // Let go on the main thread, as the other operations do.
    self->sessionProviderDelegate_.reset();
    // From here on session() returns null, so a holder that needs the session must read it before
    // this block has run.
    self->session_.reset();
  });
}

void KLLivePausePollingOperation::handleSuccess(std::int64_t retry) {
  if (sessionProviderDelegate_) sessionProviderDelegate_->pollingLivePauseDidComplete(retry);
}

void KLLivePausePollingOperation::handleFail(platform::ErrorPtr error) {
  if (sessionProviderDelegate_) {
    sessionProviderDelegate_->pollingLivePauseDidFailWithError(std::move(error));
  }
}

}  // namespace kalvora
