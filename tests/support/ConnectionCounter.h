// ConnectionCounter: a TCP listener on 127.0.0.1 that only counts the connections made to it.
//
// For probes that must show a URL was never requested: it speaks no protocol, so whatever a
// client would send over a scheme other than HTTP still shows up as a connection. Each
// connection is closed at once. count() may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace kalvora::testing {

class ConnectionCounter {
 public:
  ConnectionCounter();
  ~ConnectionCounter();
  ConnectionCounter(const ConnectionCounter&) = delete;
  ConnectionCounter& operator=(const ConnectionCounter&) = delete;

  // False when no port could be bound.
  bool listening() const { return port_ > 0; }
  int port() const { return port_; }
  // "<scheme>://127.0.0.1:<port>" followed by the path.
  std::string url(const std::string& scheme, const std::string& path = "/") const;
  std::size_t count() const { return count_.load(); }

 private:
  void acceptLoop();

  int listenSocket_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> count_{0};
  std::thread thread_;
};

}  // namespace kalvora::testing
