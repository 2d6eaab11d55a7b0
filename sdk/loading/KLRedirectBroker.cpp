#include "loading/KLRedirectBroker.h"

#include "base/KLError.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KLRedirectDelegate.h"
#include "loading/KLServiceTransfer.h"

namespace kalvora {

KLRedirectBroker::KLRedirectBroker(Token, std::shared_ptr<KLRedirectDelegate> delegate,
                                   std::int64_t playbackMode, std::optional<std::string> userAgent)
    : delegate_(std::move(delegate)),
      playbackMode_(playbackMode),
      userAgent_(std::move(userAgent)) {}

std::shared_ptr<KLRedirectBroker> KLRedirectBroker::initWithDelegate(
    std::shared_ptr<KLRedirectDelegate> delegate, std::int64_t playbackMode,
    std::optional<std::string> userAgent) {
  return std::make_shared<KLRedirectBroker>(Token{}, std::move(delegate), playbackMode,
                                            std::move(userAgent));
}

void KLRedirectBroker::initiateRedirect(const std::optional<platform::URL>& url, double timeout) {
  if (!url) {
    if (delegate_) {
      delegate_->didFailToCaptureRedirectUrl(std::nullopt, KLServiceTransfer::missingURLError());
    }
    return;
  }
  auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
  // The time-out bounds the whole capture: as an idle limit alone, a server that trickles a byte
  // now and then would hold the load for the platform's default whole-transfer limit.
  if (timeout > 0) configuration.timeoutIntervalForResource = timeout;
  if (userAgent_ && !userAgent_->empty()) {
    configuration.additionalHeaders = {{"User-Agent", *userAgent_}};
  }
  platform::HTTPRequest request{.url = *url,
                                .timeoutInterval = timeout,
                                .cachePolicy = platform::CachePolicy::UseProtocolCachePolicy,
                                .headers = {}};
  platform::HTTPSession::create(std::move(configuration), shared_from_this())
      ->dataTask(std::move(request));
}

std::optional<platform::URL> KLRedirectBroker::willPerformHTTPRedirection(
    platform::HTTPSession&, const platform::HTTPResponse&, const platform::URL& newURL) {
  captured_ = true;
  if (delegate_) delegate_->didCaptureRedirectUrl(newURL, playbackMode_);
  return std::nullopt;
}

void KLRedirectBroker::didCompleteWithError(platform::HTTPSession&,
                                            platform::HTTPResponsePtr response,
                                            platform::ErrorPtr error) {
  reportCompletion(std::move(response), std::move(error));
  // This may be the delegate's last reference: let it go on the main thread, so that a delegate
  // nobody else keeps ends there rather than on the transfer thread.
  platform::RunLoop::main().post([delegate = std::move(delegate_)] {});
}

void KLRedirectBroker::reportCompletion(platform::HTTPResponsePtr response,
                                        platform::ErrorPtr error) {
  if (!delegate_ || captured_) return;  // a captured redirect has been reported already
  std::optional<platform::URL> responseURL;
  if (response) responseURL = response->url;
  if (error) {
    delegate_->didFailToCaptureRedirectUrl(responseURL, std::move(error));
    return;
  }
  // Any other answer, also a 3xx without a target, is no redirect.
  std::int64_t status = response ? response->statusCode : 0;
  std::optional<std::string_view> description;
  if (responseURL) description = responseURL->absoluteString();
  auto failure =
      KLError::errorFromCode(KRErrorRedirectNotCaptured, description, std::to_string(status));
  delegate_->didFailToCaptureRedirectUrl(responseURL, std::move(failure));
}

}  // namespace kalvora
