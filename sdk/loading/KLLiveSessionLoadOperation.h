// KLLiveSessionLoadOperation: loads a live or live-pause session from its HLS master playlist.
//
// main() only starts the transfer. The completion runs on the transfer thread, parses the
// playlist there and fills the session's analytics, pause and player URLs; the outcome then
// reaches the delegate on the main thread. The operation holds its session and delegate
// strongly and keeps itself alive until it has reported, exactly once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/platform/Error.h"
#include "kalvora/platform/URL.h"
#include "platform/HTTPSession.h"
#include "platform/OperationQueue.h"

namespace kalvora {

class KLLivePauseSession;
class KLLiveSession;
class KLSession;
class KLSessionProviderDelegate;

class KLLiveSessionLoadOperation : public platform::Operation,
                                   public std::enable_shared_from_this<KLLiveSessionLoadOperation> {
 public:
  static constexpr std::string_view kAnalyticsURLTag = "#EXT-X-KALVORA-ANALYTICS-URL";
  static constexpr std::string_view kPauseURLTag = "#EXT-X-KALVORA-PAUSE";

  KLLiveSessionLoadOperation() = delete;
  static std::shared_ptr<KLLiveSessionLoadOperation> initWithLiveSession(
      std::shared_ptr<KLLiveSession> session, std::shared_ptr<KLSessionProviderDelegate> delegate);
  static std::shared_ptr<KLLiveSessionLoadOperation> initWithLivePauseSession(
      std::shared_ptr<KLLivePauseSession> session,
      std::shared_ptr<KLSessionProviderDelegate> delegate);

  void main() override;

  // On the main thread: the delegate's success or failure report.
  void handleSuccess();
  void handleFail(platform::ErrorPtr error);

  std::int64_t playbackMode() const { return playbackMode_; }

  // Applies a non-empty analytics tag value to the session: its analyticUrl (unquoted, with
  // "http:" forced to "https:" when the properties ask) and its playerUrl, which sends the player
  // to the analytics host with the playlist's path and query and the service's session
  // identifier. A value that is no usable analytics URL (isUsableAnalyticsURL) counts as no tag:
  // analyticUrl stays as it was, the playerUrl becomes the playlist's URL, and the result is
  // false. Shared with the start-over load, which reads the same tag.
  static bool applyAnalyticsURL(KLSession& session, std::string_view tagValue,
                                const platform::URL& playlistURL);
  // An absolute http or https URL with a host whose ";jsessionid=" identifier, when it has one,
  // is a plain token (letters, digits, "-._~").
  static bool isUsableAnalyticsURL(std::string_view analyticURL);
  // scheme of playlistURL "://" host[":" port] of analyticURL, playlistURL's path, the
  // ";jsessionid=..." part of analyticURL, "?" query of playlistURL. Absent when analyticURL
  // is not usable.
  static std::optional<std::string> playerURL(std::string_view analyticURL,
                                              const platform::URL& playlistURL);

  struct Token {};
  KLLiveSessionLoadOperation(Token, std::shared_ptr<KLSession> session,
                             std::shared_ptr<KLSessionProviderDelegate> delegate,
                             std::int64_t playbackMode);

 private:
  // On the transfer thread: the error to report, or null when the session was filled.
  platform::ErrorPtr completeLoad(const std::optional<std::string>& body,
                                  const platform::HTTPResponsePtr& response,
                                  const platform::ErrorPtr& transportError);
  void report(platform::ErrorPtr error);

  std::shared_ptr<KLSession> session_;
  std::shared_ptr<KLSessionProviderDelegate> sessionProviderDelegate_;
  std::int64_t playbackMode_;
};

}  // namespace kalvora
