// HTTPSession: HTTP GET transfers on libcurl, the library's only way onto the network.
//
// A session is made from a configuration (time-outs, cache policy, extra headers) and an optional
// delegate. Each data task performs one GET and calls back exactly once, on the transfer thread
// (never the main thread), with the decompressed body, the response and the transport error; only a
// task still running when the process exits is dropped unanswered. Only http and https URLs are
// fetched, also when following redirects; any other scheme fails with kTransferErrorUnsupportedURL.
// Redirects (301, 302, 303, 307 and 308 with a Location that makes a URL) are followed unless the
// delegate declines them; any other answer, 300 and 304 included, is the final response. Bodies are
// capped (maximumBodyBytes) so a hostile peer cannot exhaust memory. Any thread may create sessions
// and start tasks.
//
// Only the configured header fields go out (plus Host): no default Accept, and the User-Agent
// is defaultUserAgent() unless the headers set one. A header field whose name is not an HTTP
// token or whose value holds a line break or NUL fails the task with kTransferErrorBadURL
// before anything is sent. Time-outs run on real (steady) time, never on a test's manual clock.
//
// Unless the configuration bypasses interception, a task whose request a URL interceptor takes
// (URLInterceptor.h) is answered by it instead, before the scheme is checked, and calls back as
// a transfer does: once, on the transfer thread, counted in transfersInFlight until then, and
// failing with kTransferErrorTimedOut when no answer comes within the resource time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/platform/Error.h"
#include "kalvora/platform/URL.h"

namespace kalvora::platform {

// Header names compare without regard to case; the first spelling seen is kept.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using HTTPHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;

// This transfer layer keeps no cache, so both policies fetch from the network, and it sends no
// cache header fields of its own.
enum class CachePolicy : int {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,  // the only policy the library uses; nothing is cached
};

struct HTTPSessionConfiguration {
  static HTTPSessionConfiguration defaultConfiguration() { return {}; }

  // Longest wait for any bytes of a request (idle time-out), seconds. Fractions count; zero or
  // less means no limit. Exceeding it fails the task with kTransferErrorTimedOut.
  double timeoutIntervalForRequest = 60.0;
  // Longest time for the whole transfer, redirects included, seconds; zero or less means no
  // limit. Exceeding it fails the task with kTransferErrorTimedOut.
  double timeoutIntervalForResource = 120.0;
  CachePolicy requestCachePolicy = CachePolicy::UseProtocolCachePolicy;
  // Sent with every request of the session. An "Accept-Encoding" entry also turns on
  // decompression of that encoding, so the body always arrives decoded. A gzip or deflate body
  // that cannot be decoded, or whose compressed stream stops before its end (however the
  // length header agrees), fails the task with kTransferErrorCannotDecodeContentData.
  HTTPHeaders additionalHeaders;
  // Redirects followed per task; one more fails it with kTransferErrorTooManyRedirects.
  long maximumRedirects = 16;
  // Largest decoded body; a larger one aborts the transfer with
  // kTransferErrorDataLengthExceedsMaximum.
  std::size_t maximumBodyBytes = 32 * 1024 * 1024;
  // Skips the URL interceptors (URLInterceptor.h): set by interceptors for their own upstream
  // requests, so that those always reach the network.
  bool bypassInterception = false;
};

struct HTTPRequest {
  URL url;
  // Idle time-out of this request in seconds; 0 takes the configuration's.
  double timeoutInterval = 0;
  CachePolicy cachePolicy = CachePolicy::UseProtocolCachePolicy;
  HTTPHeaders headers;  // added to (and overriding) the session's additional headers
};

struct HTTPResponse {
  URL url;                  // the final URL, after the redirects that were followed
  std::int64_t statusCode;  // the numeric HTTP status
  HTTPHeaders headers;      // of the final response

  std::optional<std::string> header(std::string_view name) const;
  // A one-line text such as "<HTTPResponse 404 http://h/p>", for error descriptions.
  std::string description() const;
};
using HTTPResponsePtr = std::shared_ptr<const HTTPResponse>;

// body: the decoded body, absent when no response arrived and whenever there is an error (a
// partly received body is never handed on). response: absent on transport errors that happened
// before any response. error: the transport error, absent on success (a non-2xx status is not
// an error here); its failure reason names the libcurl result, e.g. "CURLE_COULDNT_CONNECT".
using DataTaskCompletion =
    std::function<void(std::optional<std::string> body, HTTPResponsePtr response, ErrorPtr error)>;

class HTTPSession;

// Optional receiver of a session's events; called on the transfer thread, one call at a time.
class HTTPSessionDelegate {
 public:
  virtual ~HTTPSessionDelegate() = default;
  // Asked before a redirect is followed. Return the URL to follow (normally newURL), or absent
  // to stop: the task then completes with the redirect response itself.
  virtual std::optional<URL> willPerformHTTPRedirection(HTTPSession& session,
                                                        const HTTPResponse& response,
                                                        const URL& newURL) {
    (void)session;
    (void)response;
    return newURL;
  }
  // Told once per task, after the task's completion callback.
  virtual void didCompleteWithError(HTTPSession& session, HTTPResponsePtr response,
                                    ErrorPtr error) {
    (void)session;
    (void)response;
    (void)error;
  }
};

class HTTPSession : public std::enable_shared_from_this<HTTPSession> {
 public:
  // The session holds its delegate strongly until its last task has completed.
  static std::shared_ptr<HTTPSession> create(
      HTTPSessionConfiguration configuration,
      std::shared_ptr<HTTPSessionDelegate> delegate = nullptr);

  const HTTPSessionConfiguration& configuration() const { return configuration_; }

  // Starts a GET; the session stays alive until the task has called back.
  void dataTask(const URL& url, DataTaskCompletion completion = {});
  void dataTask(HTTPRequest request, DataTaskCompletion completion = {});

  // Transfers of all sessions that have started and not yet called back.
  static std::size_t transfersInFlight();
  // The User-Agent sent when no header sets one.
  static std::string defaultUserAgent();

  ~HTTPSession();

 private:
  HTTPSession(HTTPSessionConfiguration configuration,
              std::shared_ptr<HTTPSessionDelegate> delegate);
  friend class TransferEngine;

  HTTPSessionConfiguration configuration_;
  std::shared_ptr<HTTPSessionDelegate> delegate_;
  std::size_t activeTasks_ = 0;  // guarded by the transfer engine
};

}  // namespace kalvora::platform
