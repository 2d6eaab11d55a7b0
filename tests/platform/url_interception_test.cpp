#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kalvora/platform/RunLoop.h"
#include "platform/HTTPSession.h"
#include "platform/LoopbackEndpoint.h"
#include "platform/URLInterceptor.h"
#include "support/LocalServer.h"
#include "support/MainLoopFixture.h"

namespace kalvora::platform {
namespace {

using ::kalvora::testing::LocalServer;

// Takes the URLs that start with its prefix and answers them as the test says: at once, or
// later from the test through the kept client.
class TestInterceptor final : public URLInterceptor {
 public:
  explicit TestInterceptor(std::string prefix) : prefix_(std::move(prefix)) {}

  bool canInitWithRequest(const InterceptedRequest& request) override {
    return request.url.absoluteString().starts_with(prefix_);
  }
  // The client is called with the mutex held, so it must not come back into setAnswer() or seen()
  // on the same thread: a std::mutex cannot be locked twice. Only the latest client is kept;
  // another unanswered request replaces it.
  void startLoading(InterceptedRequest request,
                    std::function<void(InterceptedAnswer)> client) override {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    if (answerAtOnce) {
      client(answer);
    } else {
      kept = std::move(client);
    }
  }

  // The endpoint asks on threads of its own.
  void setAnswer(InterceptedAnswer next) {
    std::lock_guard lock(mutex);
    answer = std::move(next);
  }
  // Returns a copy, so the caller can go through it without the lock while the endpoint's threads
  // add more.
  std::vector<InterceptedRequest> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }

  std::mutex mutex;
  std::vector<InterceptedRequest> requests;
  bool answerAtOnce = true;
  InterceptedAnswer answer;
  std::function<void(InterceptedAnswer)> kept;

 private:
  std::string prefix_;
};

// An answer consists of error, response and body, in that order; the null error marks success. The
// URL and the status 200 are fixed, so tests vary only body and headers.
InterceptedAnswer okAnswer(const std::string& body, HTTPHeaders headers = {}) {
  return {nullptr,
          std::make_shared<const HTTPResponse>(
              HTTPResponse{*URL::fromString("http://upstream/x"), 200, std::move(headers)}),
          body};
}

class URLInterceptionTest : public ::kalvora::testing::ManualClockTest {
 protected:
  void TearDown() override {
    URLInterceptorRegistry::unregisterInterceptor(interceptor_);
    ManualClockTest::TearDown();
  }

  // Only the latest interceptor is remembered for TearDown. A second call in one test would leave
  // the first one registered for the tests that follow.
  std::shared_ptr<TestInterceptor> install(const std::string& prefix) {
    interceptor_ = std::make_shared<TestInterceptor>(prefix);
    URLInterceptorRegistry::registerInterceptor(interceptor_);
    return interceptor_;
  }

  std::shared_ptr<TestInterceptor> interceptor_;
};

// Collects the outcome of one data task. The two atomics may be read at any time, the plain fields
// only once calls has been seen to rise.
struct Completion {
  std::atomic<int> calls{0};
  std::atomic<bool> onMainThread{false};
  std::optional<std::string> body;
  HTTPResponsePtr response;
  ErrorPtr error;
};

DataTaskCompletion recordInto(const std::shared_ptr<Completion>& into) {
  // The lambda shares ownership of the record, so a completion that arrives after the test has let
  // go of it still has somewhere to write.
  return [into](std::optional<std::string> body, HTTPResponsePtr response, ErrorPtr error) {
    into->body = std::move(body);
    into->response = std::move(response);
    into->error = std::move(error);
    into->onMainThread = RunLoop::onMainThread();
    // Raised last: the fields above are written before it, so a thread that sees the new count
    // also sees them.
    ++into->calls;
  };
}

TEST_F(URLInterceptionTest, AnInterceptedTaskCallsBackOnceOnTheTransferThreadWhileCounted) {
  auto interceptor = install("klproxytest://");
  interceptor->answerAtOnce = false;
  auto session = HTTPSession::create(HTTPSessionConfiguration::defaultConfiguration());
  auto done = std::make_shared<Completion>();
  // Taken before the scheme check: this scheme would otherwise fail as unsupported.
  session->dataTask(*URL::fromString("klproxytest://h/p?q"), recordInto(done));
  // Checked without waiting: dataTask has passed the request to the interceptor before it returns,
  // which is also why the members can be read here without the lock.
  ASSERT_EQ(interceptor->requests.size(), 1u);
  EXPECT_EQ(interceptor->requests[0].headers.at("User-Agent"), HTTPSession::defaultUserAgent());
  EXPECT_EQ(HTTPSession::transfersInFlight(), 1u);

  // Answered from the main thread, twice: the task still completes once, elsewhere.
  interceptor->kept(okAnswer("body"));
  interceptor->kept(okAnswer("second"));
  // Waiting for the count instead of the callback checks their order as well. A transfer has to
  // stay counted until its completion has run, or calls could still be 0 below.
  ASSERT_TRUE(runUntil([&] { return HTTPSession::transfersInFlight() == 0; }));
  EXPECT_EQ(done->calls, 1);
  EXPECT_FALSE(done->onMainThread);
  EXPECT_EQ(done->body, "body");
  EXPECT_EQ(done->error, nullptr);
}

TEST_F(URLInterceptionTest, AnErrorAnswerHasNoBodyAndASilentInterceptorTimesOut) {
  auto interceptor = install("klproxytest://");
  // The body is set on purpose: next to an error it must not reach the completion.
  interceptor->setAnswer({makeError("test", 7), nullptr, "ignored"});
  auto configuration = HTTPSessionConfiguration::defaultConfiguration();
  // Short, so that the request left without an answer ends after 50 ms; the other one is answered
  // at once and never comes near it.
  configuration.timeoutIntervalForResource = 0.05;
  auto session = HTTPSession::create(configuration);
  auto failed = std::make_shared<Completion>();
  session->dataTask(*URL::fromString("klproxytest://h/error"), recordInto(failed));
  // Switched only after the first request has been answered inside dataTask, so it affects the
  // second one alone.
  interceptor->answerAtOnce = false;
  auto silent = std::make_shared<Completion>();
  session->dataTask(*URL::fromString("klproxytest://h/silent"), recordInto(silent));
  ASSERT_TRUE(runUntil([&] { return failed->calls == 1 && silent->calls == 1; }));
  EXPECT_EQ(failed->error->domain(), "test");
  EXPECT_FALSE(failed->body);
  ASSERT_NE(silent->error, nullptr);
  EXPECT_EQ(silent->error->code(), kTransferErrorTimedOut);
  // A late answer changes nothing.
  interceptor->kept(okAnswer("late"));
  EXPECT_TRUE(runUntil([] { return HTTPSession::transfersInFlight() == 0; }));
  EXPECT_EQ(silent->calls, 1);
}

TEST_F(URLInterceptionTest, BypassingSessionsAndUntakenURLsReachTheNetwork) {
  LocalServer server;
  ASSERT_TRUE(server.start());
  // The server and the interceptor answer the same URL with different bodies, so the body tells
  // which of them was reached.
  server.serve("/taken", 200, "from the network");
  auto interceptor = install(server.url("/taken"));
  interceptor->setAnswer(okAnswer("from the interceptor"));

  auto configuration = HTTPSessionConfiguration::defaultConfiguration();
  auto intercepted = std::make_shared<Completion>();
  // The test keeps no pointer to the session, so the task has to complete without its caller
  // holding one.
  HTTPSession::create(configuration)
      ->dataTask(*URL::fromString(server.url("/taken")), recordInto(intercepted));
  configuration.bypassInterception = true;
  auto bypassed = std::make_shared<Completion>();
  HTTPSession::create(configuration)
      ->dataTask(*URL::fromString(server.url("/taken")), recordInto(bypassed));
  ASSERT_TRUE(runUntil([&] { return intercepted->calls == 1 && bypassed->calls == 1; }));
  EXPECT_EQ(intercepted->body, "from the interceptor");
  EXPECT_EQ(bypassed->body, "from the network");
  // Two tasks asked for the URL but the server saw one request, the bypassing one.
  EXPECT_EQ(server.requestCount("/taken"), 1u);
}

// The endpoint, as a player that loads URLs itself reaches it.
class LoopbackEndpointTest : public URLInterceptionTest {};

TEST_F(LoopbackEndpointTest, MapsOnlyTakenURLsAndServesThemWithTheirOwnLengthAndNoStaleCoding) {
  // With no interceptor installed yet nothing takes the URL, so there is no mapping.
  EXPECT_EQ(LoopbackEndpoint::mapPlayerURL("klproxytest://h/live/master.m3u8?u"), std::nullopt);
  auto interceptor = install("klproxytest://");
  // The last three headers describe an upstream transfer that does not match this body, which is
  // plain text of 8 bytes: seven characters and a newline. Passed on unchanged, they would make
  // the player wait for 999 bytes or try to unpack text.
  interceptor->setAnswer(okAnswer("#EXTM3U\n", {{"Content-Type", "application/x-mpegURL"},
                                                {"Content-Encoding", "gzip"},
                                                {"Content-Length", "999"},
                                                {"Transfer-Encoding", "chunked"}}));
  const auto mapped = LoopbackEndpoint::mapPlayerURL("klproxytest://h/live/master.m3u8?u");
  ASSERT_TRUE(mapped);
  const auto port = LoopbackEndpoint::port();
  ASSERT_TRUE(port);
  const std::string prefix = "http://127.0.0.1:" + std::to_string(*port) + "/";
  EXPECT_TRUE(mapped->starts_with(prefix)) << *mapped;
  EXPECT_TRUE(mapped->ends_with("/master.m3u8")) << *mapped;
  // Mapping the same URL again gives the same address, so a player can be handed it repeatedly.
  EXPECT_EQ(LoopbackEndpoint::mapPlayerURL("klproxytest://h/live/master.m3u8?u"), mapped);

  httplib::Client player("127.0.0.1", *port);
  // Leaves the body as it was sent, so the client cannot cover up a wrong coding.
  player.set_decompress(false);
  // The prefix ends in a slash; stepping back by one keeps that slash as the start of the path.
  const std::string path = mapped->substr(prefix.size() - 1);
  // The Range asks for four bytes, yet the answer is the whole body with status 200.
  auto answer = player.Get(path, {{"User-Agent", "test-player/1"}, {"Range", "bytes=0-3"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "#EXTM3U\n");
  EXPECT_EQ(answer->get_header_value("Content-Length"), "8");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/x-mpegURL");
  EXPECT_FALSE(answer->has_header("Content-Encoding"));
  EXPECT_FALSE(answer->has_header("Transfer-Encoding"));
  const auto requests = interceptor->seen();
  // Mapping the URL, even twice, loads nothing; the one request comes from the player's GET.
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  EXPECT_EQ(seen.url.absoluteString(), "klproxytest://h/live/master.m3u8?u");
  EXPECT_EQ(seen.headers.at("User-Agent"), "test-player/1");
  // Fields of the connection to the endpoint, and partial fetches, stay behind.
  EXPECT_FALSE(seen.headers.contains("Host"));
  EXPECT_FALSE(seen.headers.contains("Range"));

  // An unknown token, and a URL that no interceptor takes any longer, reach nothing.
  auto unknown = player.Get("/00000000000000000000000000000000/master.m3u8");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  URLInterceptorRegistry::unregisterInterceptor(interceptor);
  // The same path was answered with 200 above. The endpoint asks again for each request whether an
  // interceptor takes the URL, so an address handed out earlier stops working.
  auto released = player.Get(path);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->status, 404);
  EXPECT_EQ(interceptor->seen().size(), 1u);
}

TEST_F(LoopbackEndpointTest, FailedLoadsAnswerAnErrorStatus) {
  auto interceptor = install("klproxytest://");
  const auto mapped = LoopbackEndpoint::mapPlayerURL("klproxytest://h/master.m3u8?u");
  ASSERT_TRUE(mapped);
  const std::string path = mapped->substr(mapped->find('/', 7));
  httplib::Client player("127.0.0.1", *LoopbackEndpoint::port());
  struct Case {
    std::int64_t upstreamStatus;  // 0: a transport error without a response
    int answered;
  };
  // Without a response there is no status to pass on, which gives 502. An upstream 503 goes
  // through as it is. An upstream 200 with an error must not look like success to the player, so
  // it becomes 502 too.
  for (const Case& c : {Case{0, 502}, Case{503, 503}, Case{200, 502}}) {
    SCOPED_TRACE(c.upstreamStatus);
    HTTPResponsePtr response;
    if (c.upstreamStatus > 0) {
      response = std::make_shared<const HTTPResponse>(
          HTTPResponse{*URL::fromString("http://upstream/x"), c.upstreamStatus, {}});
    }
    interceptor->setAnswer({makeError("test", 1), response, std::nullopt});
    auto answer = player.Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.answered);
    EXPECT_TRUE(answer->body.empty());
  }
}

// Sends raw bytes to the port and gives the status line of the answer.
std::string rawExchange(int port, const std::string& request, const char* address = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &to.sin_addr);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buffer[512];
    ssize_t got = 0;
    // Reads until the peer closes or an error occurs, so it depends on the endpoint closing the
    // connection after its answer. The sending side was shut down before, which tells the endpoint
    // that nothing more will come.
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  } else {
    answer = "no connection";
  }
  ::close(fd);
  // Without a line break find gives npos and the whole text is returned, so "no connection" and an
  // empty answer come through unchanged.
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(LoopbackEndpointTest, ListensOnTheLoopbackAddressOnlyAndRefusesWhatIsNotAPlainGet) {
  install("klproxytest://");
  ASSERT_TRUE(LoopbackEndpoint::mapPlayerURL("klproxytest://h/master.m3u8?u"));
  const int port = *LoopbackEndpoint::port();
  // Another address of the loopback network reaches the machine, but not the endpoint.
  EXPECT_EQ(rawExchange(port, "GET / HTTP/1.1\r\n\r\n", "127.0.0.2"), "no connection");
  // The same bytes as in the refused attempt, so the address alone made the difference. The path
  // holds no token, hence 404 and not 400.
  EXPECT_EQ(rawExchange(port, "GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(rawExchange(port, "POST / HTTP/1.1\r\n\r\n"), "HTTP/1.1 405 Method Not Allowed");
  // A probe must not use up a capture that answers once.
  EXPECT_EQ(rawExchange(port, "HEAD / HTTP/1.1\r\n\r\n"), "HTTP/1.1 405 Method Not Allowed");
  // The request line lacks the HTTP version, so it is malformed and does not get the 404 of an
  // unknown path.
  EXPECT_EQ(rawExchange(port, "GET /\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(rawExchange(port, "GET / HTTP/1.1\r\nNo colon\r\n\r\n"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(rawExchange(port, "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n"),
            "HTTP/1.1 431 Request Header Fields Too Large");
  // A head cut short by the peer is dropped unanswered.
  EXPECT_EQ(rawExchange(port, "GET / HTTP/1.1\r\n"), "");
}

}  // namespace
}  // namespace kalvora::platform
