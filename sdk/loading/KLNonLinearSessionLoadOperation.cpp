/*
 * Turns a VMAP document into a session ready to play: breaks with their VAST content, and a player
 * URL. completeVMAP() does this for both modes and sets a flag when a start-over load needs a
 * second request, for which the first completion reuses its transfer. completePlaylist() then
 * reads that playlist's analytics tag through the live load's helper, which may replace the player
 * URL. Each path ends in report(), which moves the outcome to the main run loop and then releases
 * the session and delegate.
 */
#include "loading/KLNonLinearSessionLoadOperation.h"

#include "base/KLError.h"
#include "documents/KLVASTParser.h"
#include "documents/KLVMAPParser.h"
#include "kalvora/KRAdBreak.h"
#include "kalvora/KRStream.h"
#include "kalvora/platform/RunLoop.h"
#include "kalvora/platform/URL.h"
#include "loading/KLLiveSessionLoadOperation.h"
#include "loading/KLPlaylistParser.h"
#include "loading/KLServiceTransfer.h"
#include "loading/KLSessionProviderDelegate.h"
#include "model/KLAdBreak.h"
#include "session/KLNonLinearSession.h"
#include "session/KLVLiveSession.h"

namespace kalvora {

KLNonLinearSessionLoadOperation::KLNonLinearSessionLoadOperation(
    Token, std::shared_ptr<KLNonLinearSession> session,
    std::shared_ptr<KLSessionProviderDelegate> delegate, std::int64_t playbackMode)
    : session_(std::move(session)),
      sessionProviderDelegate_(std::move(delegate)),
      playbackMode_(playbackMode) {}

std::shared_ptr<KLNonLinearSessionLoadOperation>
KLNonLinearSessionLoadOperation::initWithVoDSession(
    std::shared_ptr<KLNonLinearSession> session,
    std::shared_ptr<KLSessionProviderDelegate> delegate) {
  return std::make_shared<KLNonLinearSessionLoadOperation>(Token{}, std::move(session),
                                                           std::move(delegate), kPlaybackModeVoD);
}

// The start-over mode has two effects later: parseBreaks() marks no post-roll, and completeVMAP()
// asks for the playlist request.
std::shared_ptr<KLNonLinearSessionLoadOperation>
KLNonLinearSessionLoadOperation::initWithVLiveSession(
    std::shared_ptr<KLVLiveSession> session, std::shared_ptr<KLSessionProviderDelegate> delegate) {
  return std::make_shared<KLNonLinearSessionLoadOperation>(Token{}, std::move(session),
                                                           std::move(delegate), kPlaybackModeVLive);
}

void KLNonLinearSessionLoadOperation::main() {
  auto self = shared_from_this();
  if (!session_ || !session_->source()) {
    report(session_ ? KLServiceTransfer::missingURLError()
                    : KLError::errorFromCode(KRErrorNoUsableBody, std::nullopt, std::nullopt));
    return;
  }
  std::int64_t timeout = sessionProviderDelegate_ ? sessionProviderDelegate_->requestTimeout() : 0;
  auto transfer = KLServiceTransfer::session(timeout);
  // Weak: the transfer session keeps itself alive while its task runs, and the start-over load
  // sends its second request from inside that task's completion.
  std::weak_ptr<platform::HTTPSession> weakTransfer = transfer;
  transfer->dataTask(*session_->source(), [self, weakTransfer](std::optional<std::string> body,
                                                               platform::HTTPResponsePtr response,
                                                               platform::ErrorPtr error) {
    // completeVMAP() sets this only on its successful path, so it stays false after a failure.
    bool secondRequest = false;
    auto failure = self->completeVMAP(body, response, error, secondRequest);
    auto transfer = weakTransfer.lock();
    // A failure, an on-demand load and a transfer that is already gone all end here. In the last
    // two cases failure is null and the load is reported as a success.
    if (failure || !secondRequest || !transfer) {
      self->report(std::move(failure));
      return;
    }
    // Dereferenced without a check, because completeVMAP() succeeds only after
    // unusablePlayerURLError() has parsed this player URL.
    auto playerURL = platform::URL::fromString(self->session_->playerUrl());
    transfer->dataTask(*playerURL,
                       [self](std::optional<std::string> body, platform::HTTPResponsePtr response,
                              platform::ErrorPtr error) {
                         self->report(self->completePlaylist(body, response, error));
                       });
  });
}

std::vector<KLNonLinearSessionLoadOperation::BreakParse>
KLNonLinearSessionLoadOperation::parseBreaks(const std::shared_ptr<KLNonLinearSession>& session,
                                             std::int64_t playbackMode,
                                             std::optional<std::vector<std::string>> ignoreList) {
  // One parser serves all the breaks, so its error and its skipped elements are read right after
  // each break, before the next parse.
  KLVASTParser vast(session, std::move(ignoreList));
  // A copy of the list, not a reference: the next line empties the session's own list, and the
  // loop still needs the breaks.
  const auto breaks = session->adBreakArray();
  session->removeAllAdBreaks();
  std::vector<BreakParse> result;
  result.reserve(breaks.size());
  // Handed to the session in one step: appending one at a time copies the list each time, which
  // costs a document of tens of thousands of breaks tens of seconds.
  KLSession::AdBreakList accepted;
  accepted.reserve(breaks.size());
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    const auto& adBreak = breaks[i];
    // Both comparisons are exact. With breaks 0 to 15, 300 to 330 and 570 to 600 in an on-demand
    // stream of duration 600, the first becomes a pre-roll and the last a post-roll. A single
    // break from 0 to 600 would be a pre-roll only, since that test comes first. Positions follow
    // the full list, so when the first break is refused below, the second does not become the
    // pre-roll.
    if (i == 0 && adBreak->start() == 0) {
      adBreak->setPositionInStream(kAdBreakPositionPreRoll);
    } else if (playbackMode == kPlaybackModeVoD && i + 1 == breaks.size() &&
               adBreak->end() == session->duration()) {
      adBreak->setPositionInStream(kAdBreakPositionPostRoll);
    }
    // A refused VAST document costs only its break; the parser has sent its error beacons.
    BreakParse parse{adBreak, nullptr, {}};
    // Accepted breaks keep their order. The result lists refused ones as well: of three breaks
    // with one refused, the session gets two and the caller three entries.
    if (vast.parseDataInBreak(adBreak)) {
      accepted.push_back(adBreak);
    } else {
      parse.vastError = vast.parserError();
    }
    parse.skippedElements = vast.skippedElements();
    result.push_back(std::move(parse));
  }
  session->setAdBreakArray(std::move(accepted));
  return result;
}

platform::ErrorPtr KLNonLinearSessionLoadOperation::completeVMAP(
    const std::optional<std::string>& body, const platform::HTTPResponsePtr& response,
    const platform::ErrorPtr& transportError, bool& secondRequest) {
  const std::string& sourceText = session_->source()->absoluteString();
  // As in the live load, the exchange is judged first and the body is looked at only when it
  // succeeded.
  if (auto error = KLServiceTransfer::exchangeError(response, transportError, sourceText)) {
    return error;
  }
  if (!body) return KLError::errorFromCode(KRErrorNoUsableBody, sourceText, std::nullopt);

  // The parser writes straight into the session; the host, suffix, breaks and duration used from
  // here on are what it left there.
  KLVMAPParser vmap(session_, playbackMode_);
  if (!vmap.parseVMAPData(*body)) return vmap.parserError();

  // The parts are joined with no separator after the host, so the suffix has to bring its own
  // leading slash: https, h and /v/m.m3u8 give host h and path /v/m.m3u8.
  session_->setPlayerUrl(session_->source()->scheme() + "://" + session_->hostnode() +
                         session_->suffix());
  // A player URL that names no http(s) host would hand the player nothing it can play. The
  // URL reader would take the suffix's first segment for a missing host, so the host is
  // checked on its own too.
  if (auto error = unusablePlayerURLError(!session_->hostnode().empty())) return error;

  // Runs only once the player URL has passed, so a load refused above parses no VAST document and
  // sends no error beacon for one. The result is dropped: a refused break does not fail the load.
  // Without a delegate there is no ignore list.
  parseBreaks(
      session_, playbackMode_,
      sessionProviderDelegate_ ? sessionProviderDelegate_->vastUrlIgnoreList() : std::nullopt);
  secondRequest = playbackMode_ == kPlaybackModeVLive;
  return nullptr;
}

platform::ErrorPtr KLNonLinearSessionLoadOperation::completePlaylist(
    const std::optional<std::string>& body, const platform::HTTPResponsePtr& response,
    const platform::ErrorPtr& transportError) {
  // A copy, so it keeps the requested address even after applyAnalyticsURL() has replaced the
  // session's player URL. A failed exchange names this address, while a missing or unreadable body
  // names the session's source.
  const std::string playerUrl = session_->playerUrl();
  const std::string& sourceText = session_->source()->absoluteString();
  if (auto error = KLServiceTransfer::exchangeError(response, transportError, playerUrl)) {
    return error;
  }
  if (!body) return KLError::errorFromCode(KRErrorNoUsableBody, sourceText, std::nullopt);

  KLPlaylistParser parser(*platform::URL::fromString(playerUrl));
  auto tags = parser.parseMasterPlaylist(*body);
  if (!tags) return KLError::errorFromCode(KRErrorNoUsableBody, sourceText, std::nullopt);

  // Without the tag the player URL built from the VMAP document stays. With a value that is not
  // usable, applyAnalyticsURL() sets the player URL to the response's address; its false result is
  // ignored, since the stream can play without analytics.
  auto analytics = tags->find(KLLiveSessionLoadOperation::kAnalyticsURLTag);
  if (analytics != tags->end() && !analytics->second.empty()) {
    KLLiveSessionLoadOperation::applyAnalyticsURL(*session_, analytics->second, response->url);
  }
  // Checked again because applyAnalyticsURL() may have rewritten the player URL. The argument is
  // true because completeVMAP() has already refused an empty host.
  return unusablePlayerURLError(true);
}

platform::ErrorPtr KLNonLinearSessionLoadOperation::unusablePlayerURLError(bool hasHost) const {
  const std::string& playerUrl = session_->playerUrl();
  auto url = platform::URL::fromString(playerUrl);
  // hasHost is a separate condition because the parsed URL alone cannot show that the document
  // named no host. The other tests cover text that does not parse and schemes other than http and
  // https.
  if (hasHost && url && url->isHTTP() && !url->host().empty()) return nullptr;
  return KLError::errorFromCode(KRErrorNoUsableBody, session_->source()->absoluteString(),
                                playerUrl);
}

void KLNonLinearSessionLoadOperation::report(platform::ErrorPtr error) {
  auto self = shared_from_this();
  // Both transfer completions and the early exit in main() come through here. The handlers run
  // before the resets, because they reach the delegate through the member that is cleared below.
  platform::RunLoop::main().post([self, error = std::move(error)]() mutable {
    if (error) {
      self->handleFail(std::move(error));
    } else {
      self->handleSuccess();
    }
    // Let go here, so that a manager that nobody else keeps ends on the main thread.
    self->sessionProviderDelegate_.reset();
    self->session_.reset();
  });
}

// Called with the session already filled, so the call carries no data. Without a delegate the load
// ends silently, and so does a failure.
void KLNonLinearSessionLoadOperation::handleSuccess() {
  if (sessionProviderDelegate_) sessionProviderDelegate_->requestingNonLinearSessionDidParseData();
}

void KLNonLinearSessionLoadOperation::handleFail(platform::ErrorPtr error) {
  if (sessionProviderDelegate_) {
    sessionProviderDelegate_->requestingNonLinearSessionDidFailWithError(std::move(error));
  }
}

}  // namespace kalvora
