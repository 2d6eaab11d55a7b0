#include "platform/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "kalvora/platform/Log.h"

namespace kalvora::platform {

namespace {

constexpr std::size_t kMaximumHeadBytes = 16 * 1024;
constexpr std::size_t kMaximumHeaderFields = 100;
// Limits one wait on a socket, not a whole request or answer: each bit of progress starts it
// afresh.
constexpr int kSilenceMilliseconds = 10'000;
constexpr std::size_t kMaximumConnections = 32;

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      // A status without its own phrase still gets one: 201 reads "OK" and 429 reads "Error".
      return status < 400 ? "OK" : "Error";
  }
}

bool isTokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Closes the socket when the connection ends, however it ends.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// False means silence or a failed poll. A signal restarts the full wait. Errors and hang-ups also
// count as ready, so the send or recv that follows is what reports them.
bool waitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, kSilenceMilliseconds);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!waitFor(fd, POLLOUT)) return false;
    // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE, which would by
    // default end the process. A short send is normal; the loop goes on with the rest.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads up to the blank line that ends the request head. 0 when the peer went quiet, closed or
// sent too much; otherwise the status to answer with (200 for a complete head).
int readHead(int fd, std::string& head) {
  char buffer[4096];
  for (;;) {
    // The whole head is searched again after each read, so an end that was split across two reads
    // is still found.
    const std::size_t end = head.find("\r\n\r\n");
    const std::size_t bareEnd = head.find("\n\n");
    if (end != std::string::npos || bareEnd != std::string::npos) {
      // Cuts at whichever blank line comes first, keeping the last line's own newline: for "GET /
      // HTTP/1.1\r\n\r\n" end is 14, so 16 bytes stay. Anything received after the head is
      // dropped.
      head.resize(std::min(end == std::string::npos ? head.size() : end + 2,
                           bareEnd == std::string::npos ? head.size() : bareEnd + 1));
      // One read can carry the head up to 4096 bytes past the limit before its end is seen, so a
      // complete head is measured too.
      return head.size() > kMaximumHeadBytes ? 431 : 200;
    }
    if (head.size() > kMaximumHeadBytes) return 431;
    if (!waitFor(fd, POLLIN)) return 0;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return 0;
    head.append(buffer, static_cast<std::size_t>(got));
  }
}

// Parses the head into the request; the status to answer with when it is not acceptable.
int parseHead(std::string_view head, LoopbackRequest& request) {
  std::size_t lines = 0;
  bool first = true;
  while (!head.empty()) {
    const std::size_t newline = head.find('\n');
    std::string_view line = head.substr(0, newline);
    head.remove_prefix(newline == std::string_view::npos ? head.size() : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The set needs its explicit length of 2, or the NUL would end it and go unnoticed in a line.
    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return 400;
    if (first) {
      first = false;
      const std::size_t space = line.find(' ');
      // Without a first space, space + 1 wraps to 0 and this merely searches again; the next line
      // then refuses the request.
      const std::size_t second = line.find(' ', space + 1);
      if (space == std::string_view::npos || second == std::string_view::npos) return 400;
      request.method = line.substr(0, space);
      // In "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters
      // "/a?b".
      request.target = line.substr(space + 1, second - space - 1);
      const std::string_view version = line.substr(second + 1);
      if (!version.starts_with("HTTP/1.") || request.target.empty() ||
          request.target.front() != '/') {
        return 400;
      }
      continue;
    }
    if (line.empty()) continue;
    // Counts lines rather than distinct names, so repeats use up the limit too: 100 pass and the
    // next one gives 431.
    if (++lines > kMaximumHeaderFields) return 431;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return 400;
    const std::string_view name = line.substr(0, colon);
    // A space before the colon fails here, as does an indented continuation line that contains a
    // colon.
    for (char c : name) {
      if (!isTokenCharacter(c)) return 400;
    }
    auto [entry, inserted] =
        request.headers.try_emplace(std::string(name), trim(line.substr(colon + 1)));
    // Repeated fields are joined in order: "Accept: a" and "Accept: b" become "a, b". Two
    // "Content-Length: 0" lines become "0, 0", which the length check below refuses.
    if (!inserted) {
      entry->second += ", ";
      entry->second += trim(line.substr(colon + 1));
    }
  }
  if (first) return 400;
  // Nothing is served with a request body; one would also be read as the next request.
  if (request.headers.contains("Transfer-Encoding")) return 400;
  if (const auto length = request.headers.find("Content-Length");
      length != request.headers.end() && length->second != "0") {
    return 400;
  }
  // Not even HEAD: answering it would take the one answer that an interceptor may give for a
  // URL (an init proxy's capture) away from the GET that follows.
  if (request.method != "GET") return 405;
  return 200;
}

// serialise writes the length and connection fields itself, so a handler's own copies would repeat
// or contradict them.
bool isServerField(std::string_view name) {
  static constexpr std::string_view kOwn[] = {"Content-Length", "Transfer-Encoding", "Connection",
                                              "Keep-Alive"};
  for (std::string_view own : kOwn) {
    if (!CaseInsensitiveLess{}(name, own) && !CaseInsensitiveLess{}(own, name)) return true;
  }
  return false;
}

std::string serialise(const LoopbackReply& reply, bool withBody) {
  std::string out =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) {
    // A field that would break the head is dropped rather than sent.
    if (isServerField(name) || name.empty() ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      continue;
    }
    bool token = true;
    for (char c : name) token = token && isTokenCharacter(c);
    if (!token) continue;
    out += name + ": " + value + "\r\n";
  }
  // Taken from the body as held, so it is right for an empty one (0) and is stated even when the
  // body is left out.
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (withBody) out += reply.body;
  return out;
}

}  // namespace

// start() fills in the handler and listener before the accept thread exists, so the loops read
// them without the mutex.
struct LoopbackServer::Shared {
  Handler handler;
  int listener = -1;
  std::mutex mutex;
  std::size_t connections = 0;  // guarded by mutex

  void serve(int fd);
  void acceptLoop();
};

// Takes ownership of fd, which is closed on every return, including the silent one when no usable
// head arrived.
void LoopbackServer::Shared::serve(int fd) {
  Socket socket(fd);
  std::string head;
  LoopbackRequest request;
  int status = readHead(fd, head);
  if (status == 0) return;
  if (status == 200) status = parseHead(head, request);
  LoopbackReply reply;
  if (status == 200) {
    reply = handler(request);
  } else {
    reply.status = status;
    if (status == 405) reply.headers.emplace("Allow", "GET");
  }
  sendAll(fd, serialise(reply, request.method != "HEAD"));
  // Lets the peer read the whole answer before the connection goes.
  ::shutdown(fd, SHUT_WR);
}

void LoopbackServer::Shared::acceptLoop() {
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      // These failures concern one connection or a passing shortage, so the loop goes on. Any
      // other error ends accepting for good, though connections already being served carry on.
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
          errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: wait for connections to end instead of spinning.
        if (errno != EINTR && errno != ECONNABORTED) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        continue;
      }
      Log::write("Loopback endpoint stopped accepting: " + std::string(std::strerror(errno)));
      return;
    }
    {
      std::lock_guard lock(mutex);
      if (connections >= kMaximumConnections) {
        Socket busy(fd);
        LoopbackReply reply;
        reply.status = 503;
        const std::string answer = serialise(reply, true);
        // Best effort and without waiting: a busy server must not block its accept loop.
        (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        continue;
      }
      // Counted before the thread starts, so a burst of connections cannot pass the limit while
      // their threads are still starting up.
      ++connections;
    }
    std::thread([this, fd] {
      // serve has closed the socket by the time it returns, so the count drops only after the
      // descriptor is free.
      serve(fd);
      std::lock_guard lock(mutex);
      --connections;
    }).detach();
  }
}

std::shared_ptr<LoopbackServer> LoopbackServer::start(Handler handler) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port. getsockname writes the choice back into address in
  // network byte order, hence the ntohs below.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return nullptr;
  }
  auto shared = std::make_shared<Shared>();
  shared->handler = std::move(handler);
  shared->listener = listener;
  // The accept thread keeps what it serves with; the server lives for the rest of the process.
  std::thread([shared] { shared->acceptLoop(); }).detach();
  return std::shared_ptr<LoopbackServer>(new LoopbackServer(ntohs(address.sin_port), shared));
}

}  // namespace kalvora::platform
