// KLVASTPollingOperation: one poll of a live session's analytics URL for the adverts of its break.
//
// main() only starts the transfer. The completion runs on the transfer thread and parses the
// VAST document there into a break of the operation's own, never into the live break that the
// main thread is reading. The outcome then reaches the main thread as one step that, under the
// session's lock, writes the document text, the new adverts and the grown end into the live
// break, reports a KLPollRecord to KLPollMonitor and calls the delegate. The operation holds its
// session and delegate strongly and keeps itself alive until it has reported, exactly once; a
// poll without a delegate (its manager is gone) completes all the same, quietly.
//
// The live break stays bounded over hours of polling, although the service repeats the adverts
// of the current window poll after poll: an advert of the document whose identifier and klAdId
// pair is already in the break is not added again (counted, so a document that airs one advert
// twice still adds the second airing), played adverts leave the break when they end, and past
// kMaxBreakAdverts the oldest adverts that are not playing give way. The error beacons of the
// parse are held back until then and go out, from the main thread, only for the adverts the
// break takes in (and all of them for a refused document), so a repeat does not send them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalvora/platform/Error.h"
#include "model/KLAdBreak.h"
#include "platform/HTTPSession.h"
#include "platform/OperationQueue.h"

namespace kalvora {

class KLLiveSession;
class KLReport;
class KLSessionProviderDelegate;

class KLVASTPollingOperation : public platform::Operation,
                               public std::enable_shared_from_this<KLVASTPollingOperation> {
 public:
  // Far more adverts than any window of a live stream holds, so only a break that has gathered
  // stale adverts for hours ever reaches it.
  static constexpr std::size_t kMaxBreakAdverts = 200;
  // The time limit when no delegate is left to give one, in seconds.
  static constexpr std::int64_t kFallbackRequestTimeout = 15;

  KLVASTPollingOperation() = delete;
  static std::shared_ptr<KLVASTPollingOperation> initWithSession(
      std::shared_ptr<KLLiveSession> session, std::shared_ptr<KLSessionProviderDelegate> delegate);

  void main() override;

  // On the main thread: the delegate's success or failure report.
  void handleSuccess(std::optional<std::string> payload, std::int64_t retry);
  void handleFail(platform::ErrorPtr error);

  // Appends the parsed adverts, in document order, that the break does not hold yet, growing
  // its end by each one's end as parsing into it would have; then trims the break to
  // kMaxBreakAdverts, keeping `playing`. Gives the number appended, and the adverts themselves
  // in `appended` when asked. The caller holds the session's lock.
  static std::size_t mergeAdverts(KLAdBreak& liveBreak, const KLAdBreak::AdvertList& parsed,
                                  const std::shared_ptr<KLAdvert>& playing,
                                  KLAdBreak::AdvertList* appended = nullptr);

  const std::shared_ptr<KLLiveSession>& liveSession() const { return liveSession_; }

  struct Token {};
  KLVASTPollingOperation(Token, std::shared_ptr<KLLiveSession> session,
                         std::shared_ptr<KLSessionProviderDelegate> delegate);

 private:
  // What the transfer thread found, applied on the main thread.
  struct Outcome {
    std::int64_t status = 0;
    platform::ErrorPtr error;
    // The live break's new rawVAST: outer absent leaves it as it is.
    std::optional<std::optional<std::string>> rawVAST;
    KLAdBreak::AdvertList adverts;
    std::optional<std::string> payload;
    std::int64_t retry = 0;
    bool empty = false;  // the service answered "<VAST/>"
    // The parse's error beacons, each with the advert it is about; a beacon without one goes
    // out whatever the break takes in.
    std::vector<std::pair<std::shared_ptr<KLAdvert>, std::shared_ptr<KLReport>>> errorBeacons;
  };

  Outcome completePoll(const std::optional<std::string>& body,
                       const platform::HTTPResponsePtr& response,
                       const platform::ErrorPtr& transportError);
  void report(Outcome outcome);
  void apply(Outcome& outcome);

  std::shared_ptr<KLLiveSession> liveSession_;
  std::shared_ptr<KLSessionProviderDelegate> sessionProviderDelegate_;
};

}  // namespace kalvora
