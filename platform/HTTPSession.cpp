/*
 * Turns each data task into a call on the shared TransferEngine, which runs the transfer. Unless
 * the configuration bypasses interception, a task first offers its URL and merged headers to the
 * URL interceptors; if one takes it, the engine starts it with that interceptor, otherwise as an
 * ordinary request. Both paths pass shared_from_this(), so a session must be owned by a
 * shared_ptr, which create() ensures.
 */
#include "platform/HTTPSession.h"

#include <curl/curl.h>

#include <algorithm>

#include "platform/TransferEngine.h"
#include "platform/URLInterceptor.h"

namespace kalvora::platform {

namespace {

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Only A to Z are folded, whatever the locale, and bytes compare as unsigned, so bytes above 127
// sort after ASCII. "ETag" and "etag" are the same key because neither sorts before the other.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(lowerASCII(x)) < static_cast<unsigned char>(lowerASCII(y));
  });
}

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  const auto entry = headers.find(name);
  if (entry == headers.end()) return std::nullopt;
  return entry->second;
}

std::string HTTPResponse::description() const {
  return "<HTTPResponse " + std::to_string(statusCode) + " " + url.absoluteString() + ">";
}

std::shared_ptr<HTTPSession> HTTPSession::create(HTTPSessionConfiguration configuration,
                                                 std::shared_ptr<HTTPSessionDelegate> delegate) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<HTTPSession>(
      new HTTPSession(std::move(configuration), std::move(delegate)));
}

HTTPSession::HTTPSession(HTTPSessionConfiguration configuration,
                         std::shared_ptr<HTTPSessionDelegate> delegate)
    : configuration_(std::move(configuration)), delegate_(std::move(delegate)) {}

HTTPSession::~HTTPSession() = default;

void HTTPSession::dataTask(const URL& url, DataTaskCompletion completion) {
  dataTask(HTTPRequest{url, 0, configuration_.requestCachePolicy, {}}, std::move(completion));
}

void HTTPSession::dataTask(HTTPRequest request, DataTaskCompletion completion) {
  // The interceptors come before the scheme check: they take URLs of schemes of their own.
  if (!configuration_.bypassInterception) {
    InterceptedRequest intercepted{request.url, configuration_.additionalHeaders};
    // Request fields replace session fields of the same name, and try_emplace then adds the
    // User-Agent only if neither set one. The request itself stays unmerged for the ordinary path
    // below.
    for (auto& [name, value] : request.headers) intercepted.headers.insert_or_assign(name, value);
    intercepted.headers.try_emplace("User-Agent", defaultUserAgent());
    if (auto interceptor = URLInterceptorRegistry::interceptorFor(intercepted)) {
      TransferEngine::shared().startIntercepted(shared_from_this(), std::move(interceptor),
                                                std::move(intercepted), std::move(completion));
      return;
    }
  }
  TransferEngine::shared().start(shared_from_this(), std::move(request), std::move(completion));
}

std::size_t HTTPSession::transfersInFlight() { return TransferEngine::inFlight(); }

std::string HTTPSession::defaultUserAgent() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return std::string("KalvoraPlatform/1.0 libcurl/") + (info != nullptr ? info->version : "0");
}

}  // namespace kalvora::platform
