/*
 * Wraps an httplib server whose routes all lead to one dispatcher, which looks up the handler in a
 * map that tests can change while the server runs. A request is first recorded by the pre-routing
 * hook, then dispatched, both on a server thread. One mutex guards the handlers, the recorded
 * requests and the stop flag. start() must succeed before port() or a URL is of use, and stop()
 * wakes paused handlers before it joins the serving thread.
 */
#include "support/LocalServer.h"

#include <sys/socket.h>

#include <algorithm>

#include "tools/simulator/Gzip.h"

namespace kalvora::testing {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  // Headers is a multimap, so for a repeated field this gives just one of the values.
  const auto entry = headers.find(name);
  if (entry == headers.end()) return std::nullopt;
  return entry->second;
}

LocalServer::LocalServer() {
  // One request per connection: an idle keep-alive connection would hold stop() for seconds.
  server_.set_keep_alive_max_count(1);
  // Setting this callback replaces the library's default options, so they are applied by hand. The
  // descriptor is kept for the second listen() in start().
  server_.set_socket_options([this](socket_t socket) {
    httplib::default_socket_options(socket);
    listenSocket_ = socket;
  });
  // Runs before routing, so requests that end in 404 are recorded too, and a client holding its
  // answer can rely on the record being there. Returning Unhandled lets the request go on to the
  // dispatcher.
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    RecordedRequest record;
    record.method = request.method;
    const std::size_t question = request.target.find('?');
    // "/a?b=1" gives "/a" and "b=1". Without a question mark the position is npos, so the whole
    // target is the path and the query stays empty.
    record.path = request.target.substr(0, question);
    if (question != std::string::npos) record.query = request.target.substr(question + 1);
    // The server adds the peer's and its own address as pseudo-fields; only what was sent counts.
    for (const auto& [name, value] : request.headers) {
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
          name != "LOCAL_PORT") {
        record.headers.emplace(name, value);
      }
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(record));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto dispatcher = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  // Every path matches; the real choice is made in dispatch(), so handlers can be added without
  // touching the library's routes.
  server_.Get(".*", dispatcher);
  server_.Post(".*", dispatcher);
  server_.Put(".*", dispatcher);
  server_.Patch(".*", dispatcher);
  server_.Delete(".*", dispatcher);
  server_.Options(".*", dispatcher);
}

LocalServer::~LocalServer() { stop(); }

bool LocalServer::start() {
  // Bound on the caller's thread, so the port is known before the serving thread exists.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ < 0) return false;
  // The library listens with a backlog of 5; a burst of concurrent connections beyond that
  // would wait a second for the client's SYN retry. Listening again only deepens the queue.
  ::listen(listenSocket_, 128);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only takes effect once the server runs, so start() waits for that.
  while (!server_.is_running()) std::this_thread::yield();
  return true;
}

void LocalServer::stop() {
  {
    // Set under the mutex so that a pause() between testing the flag and going to sleep cannot
    // miss the notification. The flag is never cleared: after stop(), each pause() returns false
    // at once.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Has to come before the join, which would otherwise wait for paused handlers to run out their
  // time.
  stopped_.notify_all();
  server_.stop();
  // The check allows a second call, as when the destructor follows an explicit stop().
  if (thread_.joinable()) thread_.join();
}

std::string LocalServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LocalServer::url(std::string_view pathAndQuery) const {
  return baseURL() + std::string(pathAndQuery);
}

void LocalServer::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier handler for the path; a request already being handled keeps its own copy.
  handlers_[path] = std::move(handler);
}

void LocalServer::serve(const std::string& path, int status, std::string body,
                        std::string contentType) {
  handle(path, [status, body = std::move(body), contentType = std::move(contentType)](
                   const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, contentType.c_str());
  });
}

void LocalServer::redirect(const std::string& path, std::string location, int status) {
  handle(path, [status, location = std::move(location)](const httplib::Request&,
                                                        httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
    response.set_content("moved", "text/plain");
  });
}

std::vector<RecordedRequest> LocalServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returned as a copy, so the caller can walk through it while new requests are recorded.
  return requests_;
}

std::vector<RecordedRequest> LocalServer::requestsFor(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

std::size_t LocalServer::requestCount(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(),
                    [path](const RecordedRequest& r) { return r.path == path; }));
}

void LocalServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool LocalServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for() returns the stop flag's state, so the negation gives true for a full wait. The
  // mutex is released while waiting, so other requests are still recorded and handled.
  return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

void LocalServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  // Taken from the raw target, so escapes must match the registered text: "/a%20b?x=1" looks up
  // "/a%20b".
  const std::string path = request.target.substr(0, request.target.find('?'));
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    const auto entry = handlers_.find(path);
    // Copied so that it can run without the lock. A handler may call pause(), which takes the same
    // non-recursive mutex and would deadlock, and a slow handler would hold up every other
    // request.
    if (entry != handlers_.end()) handler = entry->second;
  }
  if (!handler) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  handler(request, response);
}

std::string gzipCompress(std::string_view data) { return simulator::gzipCompress(data); }

}  // namespace kalvora::testing
