/*
 * Turns each Hostility into a concrete answer on a LocalServer path and returns the URL that
 * provokes it. Most kinds register a handler that runs later on a server thread; Refused leaves
 * the server alone and points at a closed port. A probe typically loops over all(), uses isSlow()
 * to know which answers need a client time-out, and calls install() for each. The server must
 * already be started, because the returned URLs contain its port.
 */
#include "support/HostileAnswers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>

namespace kalvora::testing {

namespace {

using namespace std::chrono_literals;

// The same span as Trickle, which sends 60 bytes one second apart.
constexpr auto kSlowAnswer = 60s;

// Kept in step with the enum by hand: a Hostility left out here still compiles, but anything
// looping over all() skips it.
constexpr std::array kAll = {
    Hostility::Refused,         Hostility::Silent,      Hostility::Trickle,
    Hostility::ServerError,     Hostility::CorruptGzip, Hostility::GzipBomb,
    Hostility::RedirectLoop,    Hostility::HugeBody,    Hostility::RedirectToFile,
    Hostility::RedirectToOther, Hostility::Empty,       Hostility::Binary,
};

// A port the system handed out and that was closed again, so connecting to it is refused.
int closedPort() {
  // The socket is bound but never listens. Binding to port zero makes the system choose, and the
  // result stays 0 if that fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

const std::string& gzipBomb() {
  // Built on the first call and then shared; initialisation of a local static is thread-safe, so
  // handlers on several server threads can use it. A run of zeros deflates roughly a thousandfold,
  // which keeps the body small on the wire.
  static const std::string bomb = gzipCompress(std::string(64 * 1024 * 1024, '\0'));
  return bomb;
}

std::string randomBytes(std::size_t count) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(11);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

}  // namespace

std::span<const Hostility> HostileAnswers::all() { return kAll; }

const char* HostileAnswers::name(Hostility hostility) {
  // There is no default label, so compilers that check enum switches can report a kind without a
  // name.
  switch (hostility) {
    case Hostility::Refused:
      return "refused connection";
    case Hostility::Silent:
      return "server that never answers";
    case Hostility::Trickle:
      return "one byte a second";
    case Hostility::ServerError:
      return "503";
    case Hostility::CorruptGzip:
      return "corrupt gzip";
    case Hostility::GzipBomb:
      return "gzip bomb";
    case Hostility::RedirectLoop:
      return "redirect loop";
    case Hostility::HugeBody:
      return "50 MB body";
    case Hostility::RedirectToFile:
      return "redirect to file:";
    case Hostility::RedirectToOther:
      return "redirect to gopher:";
    case Hostility::Empty:
      return "empty body";
    case Hostility::Binary:
      return "binary body";
  }
  return "?";
}

bool HostileAnswers::isSlow(Hostility hostility) {
  return hostility == Hostility::Silent || hostility == Hostility::Trickle;
}

std::string HostileAnswers::install(LocalServer& server, Hostility hostility,
                                    const std::string& path) {
  using httplib::DataSink;
  using httplib::Request;
  using httplib::Response;
  switch (hostility) {
    case Hostility::Refused:
      // Returns early: no handler is installed, and the shared return at the end would give the
      // running server's URL.
      return "http://127.0.0.1:" + std::to_string(closedPort()) + path;
    case Hostility::Silent:
      server.handle(path, [&server](const Request&, Response& response) {
        // The result is ignored because the handler has to return either way; a stopped server
        // just gets here sooner.
        server.pause(kSlowAnswer);
        response.set_content("late", "text/plain");
      });
      break;
    case Hostility::Trickle:
      server.handle(path, [&server](const Request&, Response& response) {
        // The library calls the provider again until it reports done or returns false, and `sent`
        // lives in the lambda between calls. The first byte goes out at once and each later call
        // waits a second first. Calls 1 to 60 write a byte, and call 61 raises `sent` to 61 and
        // ends the body after about a minute. A stopped server makes pause() false, which aborts
        // the response.
        response.set_chunked_content_provider(
            "application/xml", [&server, sent = 0](std::size_t, DataSink& sink) mutable {
              if (sent > 0 && !server.pause(1s)) return false;
              if (++sent > 60) {
                sink.done();
                return true;
              }
              return sink.write("<", 1);
            });
      });
      break;
    case Hostility::ServerError:
      server.serve(path, 503, "<html>busy</html>", "text/html");
      break;
    case Hostility::CorruptGzip:
      server.handle(path, [](const Request&, Response& response) {
        response.set_header("Content-Encoding", "gzip");
        // Starts with the two gzip magic bytes, so a client that only looks at those goes on to
        // decompress and fails there.
        response.set_content("\x1f\x8b this is not a gzip stream at all", "application/xml");
      });
      break;
    case Hostility::GzipBomb:
      gzipBomb();  // compressed once, before any client waits for it
      server.handle(path, [](const Request&, Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(gzipBomb(), "application/xml");
      });
      break;
    case Hostility::RedirectLoop:
      // The target is the path itself, so the chain ends only when the client stops following it.
      server.redirect(path, path);
      break;
    case Hostility::HugeBody:
      server.handle(path, [](const Request&, Response& response) {
        // The size is declared up front, but the body is produced in pieces of at most 64 KiB, so
        // 50 MB is never held in memory. The offset does not matter as all bytes are equal. min()
        // trims the last piece: after 762 full chunks, 61,568 bytes remain.
        response.set_content_provider(kHugeBodyBytes, "application/xml",
                                      [](std::size_t offset, std::size_t length, DataSink& sink) {
                                        static const std::string chunk(64 * 1024, 'x');
                                        (void)offset;
                                        return sink.write(chunk.data(),
                                                          std::min(length, chunk.size()));
                                      });
      });
      break;
    case Hostility::RedirectToFile:
      server.redirect(path, "file:///etc/passwd");
      break;
    case Hostility::RedirectToOther:
      // Aimed at this server's own port, so a client that does follow the redirect stays on the
      // local machine.
      server.redirect(path, "gopher://127.0.0.1:" + std::to_string(server.port()) + "/1x");
      break;
    case Hostility::Empty:
      server.serve(path, 200, "", "application/xml");
      break;
    case Hostility::Binary:
      server.serve(path, 200, randomBytes(64 * 1024), "application/octet-stream");
      break;
  }
  return server.url(path);
}

}  // namespace kalvora::testing
