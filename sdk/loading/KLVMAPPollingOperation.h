// KLVMAPPollingOperation: one poll of the VMAP timeline of a start-over or live-pause session.
//
// main() only starts the transfer of the session's analytics URL. The completion runs on the
// transfer thread and parses the answer into objects of the poll's own (a scratch session of the
// same kind, and the new breaks with their adverts), never into the session, which the player
// and the session manager are using meanwhile. On the main thread the result is committed to
// the session in one step under its lock (stream values, window dates, new breaks); then the
// poll monitor and the delegate hear the outcome, exactly once. A document the parser refuses
// changes nothing in the session.
//
// Breaks that the timeline already has (the same start and end) are not added again, so a
// service that repeats its window in every answer does not grow the timeline.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/KLSkippedElements.h"
#include "kalvora/platform/Error.h"
#include "platform/HTTPSession.h"
#include "platform/OperationQueue.h"

namespace kalvora {

class KLAdBreak;
class KLNonLinearSession;
class KLSessionProviderDelegate;

class KLVMAPPollingOperation : public platform::Operation,
                               public std::enable_shared_from_this<KLVMAPPollingOperation> {
 public:
  static constexpr std::int64_t kDefaultRetrySeconds = 11;

  KLVMAPPollingOperation() = delete;
  // playbackMode: 2 for a start-over session, 3 for a live-pause session.
  static std::shared_ptr<KLVMAPPollingOperation> initWithSession(
      std::shared_ptr<KLNonLinearSession> session,
      std::shared_ptr<KLSessionProviderDelegate> delegate, std::int64_t playbackMode);

  void main() override;

  // On the main thread: the delegate's success or failure report.
  void handleSuccess(std::optional<std::string> payload, std::int64_t retry);
  void handleFail(platform::ErrorPtr error);

  std::int64_t playbackMode() const { return playbackMode_; }

  // True when a break of the list lies at the same start and end as the given one.
  static bool isInTimeline(const std::vector<std::shared_ptr<KLAdBreak>>& timeline,
                           const KLAdBreak& adBreak);

  // What one VMAP answer gives, made off the main thread without touching the session.
  struct Parse {
    struct Break {
      std::shared_ptr<KLAdBreak> adBreak;
      bool repeat = false;                // the timeline has it already; not parsed, not added
      platform::ErrorPtr vastError;       // its VAST document was refused; not added
      KLSkippedElements skippedElements;  // unknown elements its VAST parser passed by
    };
    // The refusal of the VMAP document, or of the VAST document of the last new break.
    platform::ErrorPtr error;
    // The document's stream values, when the VMAP parser accepted it.
    std::shared_ptr<KLNonLinearSession> scratch;
    // The breaks with VAST text, in document order.
    std::vector<Break> breaks;
    // Unknown elements the VMAP parser passed by.
    KLSkippedElements skippedElements;
  };
  // Parses an answer into a scratch session of the session's kind and the breaks that are new
  // to the session's timeline (each with its adverts; the session is only asked for a snapshot
  // of its breaks and handed error beacons). Any thread.
  static Parse parseAnswer(const std::shared_ptr<KLNonLinearSession>& session,
                           std::int64_t playbackMode, std::string_view body,
                           std::optional<std::vector<std::string>> ignoreList);
  // Applies a parse to the session in one step under its lock: stream values, window dates and
  // the new breaks that are still new. Gives the number of breaks added. Main thread.
  static std::int64_t commitAnswer(KLNonLinearSession& session, const Parse& parse);

  struct Token {};
  KLVMAPPollingOperation(Token, std::shared_ptr<KLNonLinearSession> session,
                         std::shared_ptr<KLSessionProviderDelegate> delegate,
                         std::int64_t playbackMode);

 private:
  // What one answer gives, made on the transfer thread and applied on the main thread.
  struct Result {
    platform::ErrorPtr error;
    std::int64_t status = 0;
    std::int64_t retry = kDefaultRetrySeconds;
    std::optional<std::string> payload;
    Parse parse;
  };

  Result completePoll(const std::optional<std::string>& body,
                      const platform::HTTPResponsePtr& response,
                      const platform::ErrorPtr& transportError);
  void report(Result result);

  std::shared_ptr<KLNonLinearSession> session_;
  std::shared_ptr<KLSessionProviderDelegate> sessionProviderDelegate_;
  std::int64_t playbackMode_;
};

}  // namespace kalvora
