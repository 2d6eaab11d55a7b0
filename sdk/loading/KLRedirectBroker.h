// KLRedirectBroker: requests a URL once and reports the redirect it answers with, unfollowed.
//
// The redirect target goes to the delegate from the transfer's redirect callback; a transport
// error or an answer that is not a redirect goes to it from the completion, and only one of
// them is reported. Both arrive on the transfer thread (a missing URL is reported at once, on the
// caller's thread). The broker holds its delegate strongly until the request has completed; its
// transfer session holds the broker until then. Start it once, from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kalvora/platform/URL.h"
#include "platform/HTTPSession.h"

namespace kalvora {

class KLRedirectDelegate;

class KLRedirectBroker : public platform::HTTPSessionDelegate,
                         public std::enable_shared_from_this<KLRedirectBroker> {
 public:
  KLRedirectBroker() = delete;
  // userAgent: the User-Agent to send; empty or absent leaves the platform's own.
  static std::shared_ptr<KLRedirectBroker> initWithDelegate(
      std::shared_ptr<KLRedirectDelegate> delegate, std::int64_t playbackMode,
      std::optional<std::string> userAgent);

  // timeout: seconds, the limit both for idle time and for the request as a whole; zero or less
  // leaves the platform's defaults.
  void initiateRedirect(const std::optional<platform::URL>& url, double timeout);

  std::int64_t playbackMode() const { return playbackMode_; }
  const std::optional<std::string>& userAgent() const { return userAgent_; }

  // HTTPSessionDelegate
  std::optional<platform::URL> willPerformHTTPRedirection(platform::HTTPSession& session,
                                                          const platform::HTTPResponse& response,
                                                          const platform::URL& newURL) override;
  void didCompleteWithError(platform::HTTPSession& session, platform::HTTPResponsePtr response,
                            platform::ErrorPtr error) override;

  struct Token {};
  KLRedirectBroker(Token, std::shared_ptr<KLRedirectDelegate> delegate, std::int64_t playbackMode,
                   std::optional<std::string> userAgent);

 private:
  void reportCompletion(platform::HTTPResponsePtr response, platform::ErrorPtr error);

  std::shared_ptr<KLRedirectDelegate> delegate_;
  std::int64_t playbackMode_;
  std::optional<std::string> userAgent_;
  bool captured_ = false;  // touched on the transfer thread only
};

}  // namespace kalvora
