// KLNonLinearSessionLoadOperation: loads an on-demand or start-over session from its VMAP
// document.
//
// main() only starts the transfer of the session's source. The completion runs on the transfer
// thread: the VMAP parser builds the breaks and the stream values, every break's VAST document
// is parsed (a break whose VAST is refused is dropped), pre-rolls and post-rolls are marked and
// the player URL is built from the document's host and suffix. A start-over load then fetches
// the master playlist behind that URL, with the same transfer session, to learn the analytics
// URL as a live load does. The session is not yet in use during a load, so it is written
// without its lock. The outcome reaches the delegate on the main thread, exactly once; the
// operation holds its session and delegate strongly until then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/KLSkippedElements.h"
#include "kalvora/platform/Error.h"
#include "platform/HTTPSession.h"
#include "platform/OperationQueue.h"

namespace kalvora {

class KLAdBreak;
class KLNonLinearSession;
class KLSessionProviderDelegate;
class KLVLiveSession;

class KLNonLinearSessionLoadOperation
    : public platform::Operation,
      public std::enable_shared_from_this<KLNonLinearSessionLoadOperation> {
 public:
  KLNonLinearSessionLoadOperation() = delete;
  static std::shared_ptr<KLNonLinearSessionLoadOperation> initWithVoDSession(
      std::shared_ptr<KLNonLinearSession> session,
      std::shared_ptr<KLSessionProviderDelegate> delegate);
  static std::shared_ptr<KLNonLinearSessionLoadOperation> initWithVLiveSession(
      std::shared_ptr<KLVLiveSession> session, std::shared_ptr<KLSessionProviderDelegate> delegate);

  void main() override;

  // On the main thread: the delegate's success or failure report.
  void handleSuccess();
  void handleFail(platform::ErrorPtr error);

  std::int64_t playbackMode() const { return playbackMode_; }

  // One break of the VMAP document and how its VAST document fared.
  struct BreakParse {
    std::shared_ptr<KLAdBreak> adBreak;
    platform::ErrorPtr vastError;       // absent when the VAST parser accepted it
    KLSkippedElements skippedElements;  // unknown elements its VAST parser passed by
  };
  // The part of a load after the VMAP parser: takes the breaks it appended to the session,
  // marks the first as a pre-roll when it starts at exactly 0 and, on demand, the last as a
  // post-roll when it ends exactly at the stream's duration, and gives back to the session the
  // breaks whose VAST document parses. Shared with the tool, which shows what a load would do.
  // The caller's thread; the session must not be in use elsewhere.
  static std::vector<BreakParse> parseBreaks(const std::shared_ptr<KLNonLinearSession>& session,
                                             std::int64_t playbackMode,
                                             std::optional<std::vector<std::string>> ignoreList);

  struct Token {};
  KLNonLinearSessionLoadOperation(Token, std::shared_ptr<KLNonLinearSession> session,
                                  std::shared_ptr<KLSessionProviderDelegate> delegate,
                                  std::int64_t playbackMode);

 private:
  // On the transfer thread. The error to report, or null when the session was filled; for a
  // start-over load that still needs its playlist, null with secondRequest set.
  platform::ErrorPtr completeVMAP(const std::optional<std::string>& body,
                                  const platform::HTTPResponsePtr& response,
                                  const platform::ErrorPtr& transportError, bool& secondRequest);
  platform::ErrorPtr completePlaylist(const std::optional<std::string>& body,
                                      const platform::HTTPResponsePtr& response,
                                      const platform::ErrorPtr& transportError);
  // 7002 naming the source, with the player URL as extra, unless hasHost holds and the player
  // URL is an http(s) URL with a host.
  platform::ErrorPtr unusablePlayerURLError(bool hasHost) const;
  void report(platform::ErrorPtr error);

  std::shared_ptr<KLNonLinearSession> session_;
  std::shared_ptr<KLSessionProviderDelegate> sessionProviderDelegate_;
  std::int64_t playbackMode_;
};

}  // namespace kalvora
