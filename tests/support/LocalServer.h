// LocalServer: a small HTTP server on 127.0.0.1 for tests, on a free port of its own.
//
// Handlers are registered per path (the path without its query, exactly as sent) and may be
// added or replaced at any time, also while the server runs; a request for a path without a
// handler gets 404. Every request is recorded (method, path and query as sent, headers) before
// it is handled. Handlers run on the server's threads; everything else may be called from any
// thread. Connections are closed after each response, so stop() never waits for idle
// keep-alive connections. Handlers that must be slow wait with pause(), which stop() cuts
// short, so a test with a slow server still ends at once.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kalvora::testing {

struct RecordedRequest {
  std::string method;
  std::string path;          // as sent, percent escapes kept, without the query
  std::string query;         // as sent, without "?"; empty when there is none
  httplib::Headers headers;  // the fields as sent (names compare without regard to case)

  std::optional<std::string> header(const std::string& name) const;
};

class LocalServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds 127.0.0.1 on a free port and starts serving; false when no port could be bound.
  bool start();
  // Stops serving and waits for the server's threads; pending pause() calls return at once.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;
  // baseURL() followed by the path (which may carry a query).
  std::string url(std::string_view pathAndQuery) const;

  void handle(const std::string& path, Handler handler);
  // Answers the path with a fixed status, body and content type.
  void serve(const std::string& path, int status, std::string body,
             std::string contentType = "text/plain");
  // Answers the path with a redirect to the location (absolute or relative, as written).
  void redirect(const std::string& path, std::string location, int status = 302);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsFor(std::string_view path) const;
  std::size_t requestCount(std::string_view path) const;
  void clearRequests();

  // Waits for the duration unless the server is stopped first; false when cut short.
  bool pause(std::chrono::milliseconds duration);

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);

  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  socket_t listenSocket_ = INVALID_SOCKET;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::vector<RecordedRequest> requests_;
};

// The bytes gzip-compressed (with a gzip header), for handlers that answer
// "Content-Encoding: gzip".
std::string gzipCompress(std::string_view data);

}  // namespace kalvora::testing
