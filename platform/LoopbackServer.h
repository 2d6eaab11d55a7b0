// LoopbackServer: a minimal HTTP/1.1 server bound to 127.0.0.1 on a free port, for the loopback
// endpoint (LoopbackEndpoint.h) through which players reach the URL interceptors.
//
// It understands what a media player sends for a playlist: a GET with header fields and no
// body. Each connection is served on a thread of its own and closed after one answer, so no
// idle connection holds a thread. Whatever a peer sends is bounded: the request head (16 KiB,
// 100 header fields), the time to send it and to take the answer (10 s of silence each), and
// the connections served at once (beyond that a connection gets 503). A request that is not
// well-formed HTTP gets 400, another method (HEAD too) 405; the handler sees only well-formed
// GET requests. The answer always carries a Content-Length of its own and "Connection: close".
//
// Threads: start() from any thread; the handler runs on the connection threads, several at once.
// A server is never stopped: it lives until the process exits.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/HTTPSession.h"

namespace kalvora::platform {

struct LoopbackRequest {
  std::string method;  // "GET"
  std::string target;  // as sent: the path and any query
  HTTPHeaders headers;
};

struct LoopbackReply {
  int status = 200;
  HTTPHeaders headers;  // Content-Length, Transfer-Encoding and Connection are the server's own
  std::string body;
};

class LoopbackServer {
 public:
  using Handler = std::function<LoopbackReply(const LoopbackRequest&)>;

  // Binds 127.0.0.1 on a free port and starts accepting; nullptr when no socket could be bound.
  static std::shared_ptr<LoopbackServer> start(Handler handler);

  int port() const { return port_; }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

 private:
  struct Shared;
  LoopbackServer(int port, std::shared_ptr<Shared> shared)
      : port_(port), shared_(std::move(shared)) {}

  int port_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kalvora::platform
