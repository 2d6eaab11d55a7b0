// KLLivePausePollingOperation: one keep-alive poll of a paused live-pause stream's pause URL.
//
// Only the answer and the delay it asks for count; the body is not read and the session is not
// touched. main() only starts the transfer; the outcome reaches the main thread, where a
// KLPollRecord goes to KLPollMonitor and then the delegate hears it. The operation holds its
// session and delegate strongly and keeps itself alive until it has reported, exactly once; a
// poll without a delegate (its manager is gone) completes all the same, quietly.
#pragma once

#include <cstdint>
#include <memory>

#include "kalvora/platform/Error.h"
#include "platform/HTTPSession.h"
#include "platform/OperationQueue.h"

namespace kalvora {

class KLLivePauseSession;
class KLSessionProviderDelegate;

class KLLivePausePollingOperation
    : public platform::Operation,
      public std::enable_shared_from_this<KLLivePausePollingOperation> {
 public:
  // The time limit when no delegate is left to give one, in seconds.
  static constexpr std::int64_t kFallbackRequestTimeout = 15;

  KLLivePausePollingOperation() = delete;
  static std::shared_ptr<KLLivePausePollingOperation> initWithSession(
      std::shared_ptr<KLLivePauseSession> session,
      std::shared_ptr<KLSessionProviderDelegate> delegate);

  void main() override;

  // On the main thread: the delegate's success or failure report.
  void handleSuccess(std::int64_t retry);
  void handleFail(platform::ErrorPtr error);

  const std::shared_ptr<KLLivePauseSession>& session() const { return session_; }

  struct Token {};
  KLLivePausePollingOperation(Token, std::shared_ptr<KLLivePauseSession> session,
                              std::shared_ptr<KLSessionProviderDelegate> delegate);

 private:
  void report(std::int64_t status, platform::ErrorPtr error, std::int64_t retry);

  std::shared_ptr<KLLivePauseSession> session_;
  std::shared_ptr<KLSessionProviderDelegate> sessionProviderDelegate_;
};

}  // namespace kalvora
