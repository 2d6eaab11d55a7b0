/*
 * Accepts loopback connections on a thread of its own and counts them without reading a byte. The
 * constructor binds, listens and starts the thread; the destructor raises a flag and joins it. The
 * flag and the count are atomic because the loop shares them with the callers' threads.
 */
#include "support/ConnectionCounter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kalvora::testing {

ConnectionCounter::ConnectionCounter() {
  listenSocket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listenSocket_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port is left at zero, so the system picks a free one and getsockname() reads it back. On
  // failure port_ stays -1 and no thread starts.
  if (::bind(listenSocket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listenSocket_, 64) != 0 ||
      ::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { acceptLoop(); });
}

ConnectionCounter::~ConnectionCounter() {
  stopping_ = true;
  // Joined before the socket is closed, since the loop uses the descriptor until it ends.
  if (thread_.joinable()) thread_.join();
  if (listenSocket_ >= 0) ::close(listenSocket_);
}

std::string ConnectionCounter::url(const std::string& scheme, const std::string& path) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

void ConnectionCounter::acceptLoop() {
  // Polled with a short wait so the destructor never blocks on accept().
  while (!stopping_) {
    pollfd ready{listenSocket_, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    const int connection = ::accept(listenSocket_, nullptr, nullptr);
    if (connection < 0) continue;
    // Counted before closing, so a client that sees the close is already in the count.
    ++count_;
    ::close(connection);
  }
}

}  // namespace kalvora::testing
