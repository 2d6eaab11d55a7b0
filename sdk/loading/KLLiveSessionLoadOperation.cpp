/*
 * Fetches a session's master playlist and derives from its tags where the player and the analytics
 * polling should go. completeLoad() judges the exchange, parses the body and writes the URLs into
 * the session; only then does report() post the outcome to the main run loop, so the delegate
 * finds the session already filled. The static helpers that check the analytics URL and build the
 * player URL hold no state of their own and work only on their arguments. A null error means
 * success throughout, including for a playlist without a usable analytics tag.
 */
#include "loading/KLLiveSessionLoadOperation.h"

#include <algorithm>

#include "base/KLError.h"
#include "base/KLParsingUtils.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/KRStream.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KLPlaylistParser.h"
#include "loading/KLServiceTransfer.h"
#include "loading/KLSessionProviderDelegate.h"
#include "platform/Regex.h"
#include "session/KLLivePauseSession.h"
#include "session/KLLiveSession.h"

namespace kalvora {

namespace {

// Removes every double quote, not only an enclosing pair: "ab" in quotes and a"b both become ab.
std::string withoutQuotes(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != '"') result.push_back(c);
  }
  return result;
}

// Compiled once and never destroyed: a load may still complete on the transfer thread while the
// process exits.
const platform::Regex* sessionIdRegex() {
  // The match runs from ";jsessionid=" up to the next "?" or the end of the text, and needs at
  // least one character after the "=". For /p;jsessionid=AB1?x=2 it is ";jsessionid=AB1"; for
  // /p;jsessionid=?x=2 there is no match. The local static is initialised once even when several
  // threads arrive together.
  static const platform::RegexPtr* const regex =
      new platform::RegexPtr(platform::Regex::compile(";jsessionid=([^?]+)"));
  return regex->get();
}

// Must stay the same text as the start of the pattern above, since isUsableAnalyticsURL() cuts
// this many characters (12) off a match to reach the identifier.
constexpr std::string_view kSessionIdPrefix = ";jsessionid=";

// The ";jsessionid=..." text of the analytics URL, empty when it has none.
std::string sessionIdPart(std::string_view analyticURL) {
  if (const auto* regex = sessionIdRegex()) {
    if (auto match = regex->firstMatch(analyticURL)) {
      return std::string(match->range.in(analyticURL));
    }
  }
  return {};
}

// The identifier is copied into the player URL's path, so it must be one plain token: a "/" in
// it would add path segments ("..", say) and send the player elsewhere on the host.
bool isPlainToken(std::string_view text) {
  // "AB1.n2" passes; "a/b" fails on the slash and "a%2Fb" on the percent sign, so an escaped slash
  // is refused too. Bytes outside ASCII also fail.
  if (text.empty()) return false;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

KLLiveSessionLoadOperation::KLLiveSessionLoadOperation(
    Token, std::shared_ptr<KLSession> session, std::shared_ptr<KLSessionProviderDelegate> delegate,
    std::int64_t playbackMode)
    : session_(std::move(session)),
      sessionProviderDelegate_(std::move(delegate)),
      playbackMode_(playbackMode) {}

// The two factories differ only in the mode they store, which decides whether completeLoad() looks
// for the pause tag. Both sessions are held as the base KLSession.
std::shared_ptr<KLLiveSessionLoadOperation> KLLiveSessionLoadOperation::initWithLiveSession(
    std::shared_ptr<KLLiveSession> session, std::shared_ptr<KLSessionProviderDelegate> delegate) {
  return std::make_shared<KLLiveSessionLoadOperation>(Token{}, std::move(session),
                                                      std::move(delegate), kPlaybackModeLive);
}

std::shared_ptr<KLLiveSessionLoadOperation> KLLiveSessionLoadOperation::initWithLivePauseSession(
    std::shared_ptr<KLLivePauseSession> session,
    std::shared_ptr<KLSessionProviderDelegate> delegate) {
  return std::make_shared<KLLiveSessionLoadOperation>(Token{}, std::move(session),
                                                      std::move(delegate), kPlaybackModeLivePause);
}

void KLLiveSessionLoadOperation::main() {
  auto self = shared_from_this();
  // A session without a source and a missing session give different errors, but both go through
  // report(), so the delegate hears of them on the main thread like any other outcome.
  if (!session_ || !session_->source()) {
    report(session_ ? KLServiceTransfer::missingURLError()
                    : KLError::errorFromCode(KRErrorNoUsableBody, std::nullopt, std::nullopt));
    return;
  }
  std::int64_t timeout = sessionProviderDelegate_ ? sessionProviderDelegate_->requestTimeout() : 0;
  auto transfer = KLServiceTransfer::session(timeout);
  transfer->dataTask(*session_->source(),
                     [self](std::optional<std::string> body, platform::HTTPResponsePtr response,
                            platform::ErrorPtr error) {
                       self->report(self->completeLoad(body, response, error));
                     });
}

platform::ErrorPtr KLLiveSessionLoadOperation::completeLoad(
    const std::optional<std::string>& body, const platform::HTTPResponsePtr& response,
    const platform::ErrorPtr& transportError) {
  const std::string& sourceText = session_->source()->absoluteString();
  // This comes before anything reads the response or the body: the code below uses response->url
  // without a check and relies on a failed exchange having returned here.
  if (auto error = KLServiceTransfer::exchangeError(response, transportError, sourceText)) {
    return error;
  }
  if (!body) return KLError::errorFromCode(KRErrorNoUsableBody, sourceText, std::nullopt);

  KLPlaylistParser parser(response->url);
  auto tags = parser.parseMasterPlaylist(*body);
  if (!tags) return KLError::errorFromCode(KRErrorNoUsableBody, sourceText, std::nullopt);

  // A missing or empty tag is not an error. The player gets the URL of the response, the analytics
  // URL is left alone and the pause tag is not looked at.
  auto analytics = tags->find(kAnalyticsURLTag);
  if (analytics == tags->end() || analytics->second.empty()) {
    session_->setPlayerUrl(response->url.absoluteString());
    return nullptr;
  }
  // A refused tag value also ends the load as a success, because applyAnalyticsURL() has already
  // set a player URL. The pause URL is then left as it was.
  if (!applyAnalyticsURL(*session_, analytics->second, response->url)) return nullptr;
  // The pause URL is stored as text, without parsing it; KLLivePausePollingOperation parses it
  // when it polls.
  if (playbackMode_ == kPlaybackModeLivePause) {
    auto pause = tags->find(kPauseURLTag);
    if (pause != tags->end() && !pause->second.empty()) {
      session_->setPauseUrl(withoutQuotes(pause->second));
    }
  }
  return nullptr;
}

bool KLLiveSessionLoadOperation::applyAnalyticsURL(KLSession& session, std::string_view tagValue,
                                                   const platform::URL& playlistURL) {
  // The order matters: quotes go first, then the scheme is forced, and only the resulting text is
  // checked and stored. An address that already starts with "https:" does not contain "http:", so
  // its scheme stays as it is. The player URL takes its scheme from the playlist, so forcing https
  // here does not change it.
  std::string analyticUrl = withoutQuotes(tagValue);
  if (session.properties() && session.properties()->forceHttpsPolling()) {
    analyticUrl = KLParsingUtils::replacingOccurrences(analyticUrl, "http:", "https:");
  }
  // Built before the session is touched, so that a refused value never reaches analyticUrl.
  auto player = playerURL(analyticUrl, playlistURL);
  if (!player) {
    // Polling it would fail and the player would be sent to a host or path the service never
    // named: the stream plays from where the playlist came, without analytics.
    session.setPlayerUrl(playlistURL.absoluteString());
    return false;
  }
  session.setAnalyticUrl(analyticUrl);
  session.setPlayerUrl(std::move(*player));
  return true;
}

bool KLLiveSessionLoadOperation::isUsableAnalyticsURL(std::string_view analyticURL) {
  auto analytics = platform::URL::fromString(analyticURL);
  if (!analytics || !analytics->isHTTP() || analytics->host().empty()) return false;
  // The identifier is taken from the raw text, up to the "?", so a path that continues after it
  // counts as part of it: ";jsessionid=AB1/x" is refused for its slash. A URL without an
  // identifier is accepted.
  const std::string sessionId = sessionIdPart(analyticURL);
  return sessionId.empty() ||
         isPlainToken(std::string_view(sessionId).substr(kSessionIdPrefix.size()));
}

std::optional<std::string> KLLiveSessionLoadOperation::playerURL(std::string_view analyticURL,
                                                                 const platform::URL& playlistURL) {
  if (!isUsableAnalyticsURL(analyticURL)) return std::nullopt;
  // Dereferenced below without a check, because isUsableAnalyticsURL() has just parsed the same
  // text successfully.
  const auto analytics = platform::URL::fromString(analyticURL);

  std::string result;
  result.append(playlistURL.scheme()).append("://").append(analytics->host());
  // A service on a port of its own must get the player there too.
  if (analytics->port()) result.append(":").append(std::to_string(*analytics->port()));
  // Example: a playlist with scheme http, path /live/m.m3u8 and query t=9, and an analytics URL
  // with host h, port 8443 and identifier AB1, give scheme http, then
  // h:8443/live/m.m3u8;jsessionid=AB1?t=9. The analytics URL's own path and query are not used.
  result.append(playlistURL.percentEncodedPath()).append(sessionIdPart(analyticURL));
  const auto& query = playlistURL.percentEncodedQuery();
  // An empty query adds nothing, so the result does not end in a bare "?".
  if (query && !query->empty()) result.append("?").append(*query);
  return result;
}

void KLLiveSessionLoadOperation::report(platform::ErrorPtr error) {
  auto self = shared_from_this();
  // The posted block owns the operation through self, so it outlives the transfer's callback. The
  // handlers must run before the resets at the end, since they read sessionProviderDelegate_.
  platform::RunLoop::main().post([self, error = std::move(error)]() mutable {
    if (error) {
      self->handleFail(std::move(error));
    } else {
      self->handleSuccess();
    }
    // Let go here, so that a manager that nobody else keeps ends on the main thread rather than
    // wherever the transfer drops the operation.
    self->sessionProviderDelegate_.reset();
    self->session_.reset();
  });
}

// The delegate gets no data with this call; the results are the URLs that completeLoad() wrote
// into the session.
void KLLiveSessionLoadOperation::handleSuccess() {
  if (sessionProviderDelegate_) sessionProviderDelegate_->requestingLiveSessionDidParseData();
}

void KLLiveSessionLoadOperation::handleFail(platform::ErrorPtr error) {
  if (sessionProviderDelegate_) {
    sessionProviderDelegate_->requestingLiveSessionDidFailWithError(std::move(error));
  }
}

}  // namespace kalvora
