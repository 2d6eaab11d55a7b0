/*
 * Runs the HTTP client against a server on the local machine and checks the body, response and
 * error that its callbacks receive. A typical test sets up paths on the server, adjusts the
 * configuration and calls fetch, which starts a data task and blocks until the callback has
 * recorded its outcome from the transfer thread. The number of transfers in flight is shared by
 * the whole process, so each fixture test ends by waiting for it to reach zero. The last test
 * needs a child process, because it exits with a transfer still running.
 */
#include "platform/HTTPSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "support/LocalServer.h"

namespace kalvora::platform {
namespace {

using namespace std::chrono_literals;
using kalvora::testing::LocalServer;

// One finished task as its callback saw it. Error and response can both be set: when a transfer
// fails after the headers have arrived, the response comes along with the error.
struct Outcome {
  std::optional<std::string> body;
  HTTPResponsePtr response;
  ErrorPtr error;
  std::thread::id thread;
};

// Collects completions; shared with the callbacks so a late one never outlives it.
class Completions {
 public:
  // The callback may be copied and given to several tasks. All copies append to the same list, so
  // outcomes stand in the order of completion, not in the order the tasks were started.
  DataTaskCompletion callback() {
    return [state = state_](std::optional<std::string> body, HTTPResponsePtr response,
                            ErrorPtr error) {
      std::lock_guard lock(state->mutex);
      state->outcomes.push_back(
          {std::move(body), std::move(response), std::move(error), std::this_thread::get_id()});
      state->changed.notify_all();
    };
  }
  bool waitFor(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(state_->mutex);
    // The predicate is checked before sleeping, so outcomes recorded before the call count as
    // well. The result is false if the limit passes with fewer than count outcomes.
    return state_->changed.wait_for(lock, limit, [&] { return state_->outcomes.size() >= count; });
  }
  // Returns a copy made under the lock, so the caller can read it while later callbacks still
  // append.
  std::vector<Outcome> outcomes() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcomes;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Outcome> outcomes;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// transfersInFlight() drops only after the callbacks have returned, so it is polled.
bool waitForNoTransfers(std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (HTTPSession::transfersInFlight() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

HTTPRequest requestFor(const std::string& text) {
  const auto url = URL::fromString(text);
  EXPECT_TRUE(url.has_value()) << text;
  // A text that does not parse is recorded as a failure, and the test goes on with a placeholder
  // URL instead of reading an empty optional.
  return HTTPRequest{url.value_or(*URL::fromString("http://invalid/")),
                     0,
                     CachePolicy::ReloadIgnoringLocalCacheData,
                     {}};
}

// Blocks the calling thread until the callback has run or ten seconds have passed. After a timeout
// the list is empty, so an empty Outcome is returned rather than calling front(). The callback may
// still arrive later, when completions is already gone.
Outcome fetch(const std::shared_ptr<HTTPSession>& session, HTTPRequest request) {
  Completions completions;
  session->dataTask(std::move(request), completions.callback());
  EXPECT_TRUE(completions.waitFor(1)) << "no completion";
  const auto outcomes = completions.outcomes();
  return outcomes.empty() ? Outcome{} : outcomes.front();
}

// Makes a new session for each call, so a change to configuration_ between two calls takes effect
// in the second.
Outcome fetch(const HTTPSessionConfiguration& configuration, const std::string& url) {
  return fetch(HTTPSession::create(configuration), requestFor(url));
}

class HTTPSessionTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test runs without a
  // listening server.
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  void TearDown() override {
    server_.stop();
    // A transfer left over from one test would otherwise be counted in the next, where the exact
    // number in flight may be checked.
    EXPECT_TRUE(waitForNoTransfers());
  }

  HTTPSessionConfiguration configuration_ = HTTPSessionConfiguration::defaultConfiguration();
  LocalServer server_;
};

TEST_F(HTTPSessionTest, DeliversStatusBodyAndHeadersOnTheTransferThread) {
  server_.handle("/doc", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_header("Retry-After", "7");
    response.set_header("X-Multi", "a");
    response.set_header("X-Multi", "b");
    response.set_content("missing", "text/plain");
  });
  // %41 is an escaped "A". The tests below compare it both in the response URL and in the query
  // the server received, so decoding it anywhere on the way would fail.
  const Outcome outcome = fetch(configuration_, server_.url("/doc?x=%41"));

  EXPECT_EQ(outcome.error, nullptr);  // a 404 is an answer, not a transport error
  EXPECT_EQ(outcome.body, "missing");
  ASSERT_NE(outcome.response, nullptr);
  EXPECT_EQ(outcome.response->statusCode, 404);
  EXPECT_EQ(outcome.response->url.absoluteString(), server_.url("/doc?x=%41"));
  EXPECT_EQ(outcome.response->header("retry-after"), "7");
  EXPECT_EQ(outcome.response->header("Content-Type"), "text/plain");
  // Fields sent more than once are joined with a comma and a space, in the order they were sent.
  // Lookup ignores the case of the name.
  EXPECT_EQ(outcome.response->header("x-multi"), "a, b");
  EXPECT_EQ(outcome.response->description(),
            "<HTTPResponse 404 " + server_.url("/doc?x=%41") + ">");
  EXPECT_NE(outcome.thread, std::this_thread::get_id());
  EXPECT_EQ(server_.requestsFor("/doc").at(0).query, "x=%41");
}

TEST_F(HTTPSessionTest, SendsExactlyTheConfiguredHeaderFields) {
  server_.serve("/h", 200, "ok");
  struct Case {
    const char* name;
    HTTPHeaders sessionHeaders;
    HTTPHeaders requestHeaders;
    std::map<std::string, std::string> expected;  // besides Host
  };
  // The expected fields are the complete set besides Host, so a field that the transfer library
  // adds by itself, such as Accept, fails the case. In the last case "user-agent" replaces the
  // session's "User-Agent" although the case differs, while X-Extra is kept because the request
  // does not name it.
  const Case cases[] = {
      {"service conventions",
       {{"Accept-Encoding", "gzip"}, {"User-Agent", "KalvoraSDK/2.0"}},
       {},
       {{"Accept-Encoding", "gzip"}, {"User-Agent", "KalvoraSDK/2.0"}}},
      {"nothing configured", {}, {}, {{"User-Agent", HTTPSession::defaultUserAgent()}}},
      {"request overrides session",
       {{"User-Agent", "Session/1"}, {"X-Extra", "s"}},
       {{"user-agent", "Request/2"}},
       {{"User-Agent", "Request/2"}, {"X-Extra", "s"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same path, so earlier requests are dropped to let the check for exactly
    // one request hold.
    server_.clearRequests();
    HTTPSessionConfiguration configuration = configuration_;
    configuration.additionalHeaders = c.sessionHeaders;
    HTTPRequest request = requestFor(server_.url("/h"));
    request.headers = c.requestHeaders;
    const Outcome outcome = fetch(HTTPSession::create(configuration), request);
    EXPECT_EQ(outcome.error, nullptr);

    const auto requests = server_.requestsFor("/h");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    std::map<std::string, std::string> seen;
    for (const auto& [name, value] : requests[0].headers) {
      if (name != "Host") seen[name] = value;
    }
    EXPECT_EQ(seen, c.expected);
  }
  EXPECT_TRUE(HTTPSession::defaultUserAgent().starts_with("KalvoraPlatform/1.0 libcurl/"));
}

TEST_F(HTTPSessionTest, RefusesHeaderFieldsThatCouldInjectOthers) {
  server_.serve("/h", 200, "ok");
  // Sent as it is, the line break would end the User-Agent field and begin a second one. The task
  // fails before anything is sent, which the request count of zero confirms.
  configuration_.additionalHeaders = {{"User-Agent", "Agent\r\nX-Injected: 1"}};
  const Outcome outcome = fetch(configuration_, server_.url("/h"));
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->code(), kTransferErrorBadURL);
  EXPECT_EQ(outcome.body, std::nullopt);
  EXPECT_EQ(server_.requestCount("/h"), 0u);
}

TEST_F(HTTPSessionTest, DecodesGzipBodies) {
  std::string text;
  // The lines add up to 208,890 bytes, so the decoder is unlikely to be done in a single buffer.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  server_.handle("/gz", [&text](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(kalvora::testing::gzipCompress(text), "application/x-mpegURL");
  });
  server_.handle("/corrupt", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content("this is not gzip data", "text/plain");
  });
  configuration_.additionalHeaders = {{"Accept-Encoding", "gzip"}};

  const Outcome good = fetch(configuration_, server_.url("/gz"));
  EXPECT_EQ(good.error, nullptr);
  EXPECT_EQ(good.body, text);

  const Outcome bad = fetch(configuration_, server_.url("/corrupt"));
  ASSERT_NE(bad.error, nullptr);
  EXPECT_EQ(bad.error->code(), kTransferErrorCannotDecodeContentData);
  // The failure reason carries the name of the libcurl result, which is more specific than the
  // transfer error code.
  EXPECT_EQ(bad.error->localizedFailureReason(), "CURLE_BAD_CONTENT_ENCODING");
  EXPECT_EQ(bad.body, std::nullopt);
}

TEST_F(HTTPSessionTest, ACompressedBodyCutShortIsATransferErrorNotAShorterDocument) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string gzip = kalvora::testing::gzipCompress(text);
  std::string zlib(compressBound(text.size()), '\0');
  // On input this is the room in the buffer, and compress overwrites it with the number of bytes
  // written.
  uLongf zlibSize = zlib.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlib.data()), &zlibSize,
                     reinterpret_cast<const Bytef*>(text.data()), text.size()),
            Z_OK);
  // compressBound gives only an upper limit, so the unused tail has to go before bytes are counted
  // from the end. The zlib format has a 2-byte header and a 4-byte checksum, so taking size() - 6
  // bytes from offset 2 leaves the bare deflate data.
  zlib.resize(zlibSize);
  // "deflate" as some servers send it: the deflate data without the zlib header and checksum.
  const std::string raw = zlib.substr(2, zlib.size() - 6);
  struct Case {
    const char* name;
    const char* encoding;
    std::string body;  // sent with a Content-Length that matches it
    std::optional<std::string> expected;
  };
  // Since the length always matches, each transfer is complete as far as HTTP can tell, and only
  // the decoder can notice missing data. A gzip member ends in 8 bytes of checksum and length, so
  // without them the whole text still decodes but cannot be verified. Cutting 3 bytes from the
  // zlib data leaves one byte of its checksum. Both must fail. Two gzip members in a row are valid
  // and decode to the joined text.
  const Case cases[] = {
      {"whole gzip", "gzip", gzip, text},
      {"two gzip members", "gzip", gzip + gzip, text + text},
      {"whole deflate", "deflate", zlib, text},
      {"deflate without its zlib wrapper", "deflate", raw, text},
      {"a coding that was not offered", "br", gzip, std::nullopt},
      {"gzip cut in the middle", "gzip", gzip.substr(0, gzip.size() / 2), std::nullopt},
      {"gzip without its trailer", "gzip", gzip.substr(0, gzip.size() - 8), std::nullopt},
      {"deflate cut short", "deflate", zlib.substr(0, zlib.size() - 3), std::nullopt},
  };
  configuration_.additionalHeaders = {{"Accept-Encoding", "gzip, deflate"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.handle("/body", [&c](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Encoding", c.encoding);
      response.set_content(c.body, "application/x-mpegURL");
    });
    const Outcome outcome = fetch(configuration_, server_.url("/body"));
    EXPECT_EQ(outcome.body, c.expected);
    if (c.expected) {
      EXPECT_EQ(outcome.error, nullptr);
    } else {
      // The headers arrived before decoding failed, so the response is still delivered. The body
      // is withheld altogether; the part that did decode is not handed over.
      ASSERT_NE(outcome.error, nullptr);
      EXPECT_EQ(outcome.error->code(), kTransferErrorCannotDecodeContentData);
      ASSERT_NE(outcome.response, nullptr);
      EXPECT_EQ(outcome.response->statusCode, 200);
    }
  }
  const auto sent = server_.requestsFor("/body");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].header("Accept-Encoding"), "gzip, deflate");
}

TEST_F(HTTPSessionTest, FollowsRedirectsAndReportsTheFinalResponse) {
  server_.handle("/a", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "b?step=2");  // relative to /a
    response.set_header("X-Hop", "first");
  });
  // The second hop differs from the first on purpose of coverage: an absolute URL with status 301
  // after a relative one with 302.
  server_.redirect("/b", server_.url("/c"), 301);
  server_.serve("/c", 200, "done");
  configuration_.additionalHeaders = {{"User-Agent", "KalvoraSDK/2.0"}};

  const Outcome outcome = fetch(configuration_, server_.url("/a"));
  EXPECT_EQ(outcome.error, nullptr);
  EXPECT_EQ(outcome.body, "done");
  ASSERT_NE(outcome.response, nullptr);
  EXPECT_EQ(outcome.response->statusCode, 200);
  EXPECT_EQ(outcome.response->url.absoluteString(), server_.url("/c"));
  EXPECT_EQ(outcome.response->header("X-Hop"), std::nullopt);  // only the final hop's fields

  const auto requests = server_.requests();
  // Requests are listed in order of arrival, so the indexes are the hops: 0 is /a, 1 is /b and 2
  // is /c.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/b");
  EXPECT_EQ(requests[1].query, "step=2");
  EXPECT_EQ(requests[2].header("User-Agent"), "KalvoraSDK/2.0");  // every hop carries the fields
}

TEST_F(HTTPSessionTest, RefusesSchemesOtherThanHTTP) {
  server_.redirect("/to-file", "file:///etc/passwd");
  server_.redirect("/to-custom", "klplayer1234://127.0.0.1/x");

  // The 302 that named the refused target is delivered with the error, so a caller can still see
  // which answer led there.
  for (const char* path : {"/to-file", "/to-custom"}) {
    SCOPED_TRACE(path);
    const Outcome outcome = fetch(configuration_, server_.url(path));
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->code(), kTransferErrorUnsupportedURL);
    ASSERT_NE(outcome.response, nullptr);
    EXPECT_EQ(outcome.response->statusCode, 302);
  }
  // The URL uses the port of the running server, so the failure comes from the scheme and not from
  // a refused connection. Nothing was answered, hence no response.
  const Outcome direct =
      fetch(configuration_, "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x");
  ASSERT_NE(direct.error, nullptr);
  EXPECT_EQ(direct.error->code(), kTransferErrorUnsupportedURL);
  EXPECT_EQ(direct.response, nullptr);
  EXPECT_EQ(direct.body, std::nullopt);
}

// Gives the same answer to each redirect and keeps a log of its calls. The mutex is needed because
// the session may call it on another thread than the one reading the logs.
class RecordingDelegate : public HTTPSessionDelegate {
 public:
  explicit RecordingDelegate(bool follow, std::shared_ptr<std::atomic<bool>> completionRan)
      : follow_(follow), completionRan_(std::move(completionRan)) {}

  std::optional<URL> willPerformHTTPRedirection(HTTPSession&, const HTTPResponse& response,
                                                const URL& newURL) override {
    std::lock_guard lock(mutex_);
    redirects_.push_back(std::to_string(response.statusCode) + " " + newURL.absoluteString());
    // An empty result declines the redirect, which makes the redirect response itself the result
    // of the task.
    if (!follow_) return std::nullopt;
    return newURL;
  }
  void didCompleteWithError(HTTPSession&, HTTPResponsePtr response, ErrorPtr error) override {
    std::lock_guard lock(mutex_);
    // Builds entries such as "302 after completion": the status or "-" without a response, then "
    // error" if there was one, then whether the task's own callback had already run.
    completions_.push_back((response ? std::to_string(response->statusCode) : "-") +
                           (error ? " error" : "") +
                           (completionRan_->load() ? " after completion" : " before completion"));
  }
  std::vector<std::string> redirects() const {
    std::lock_guard lock(mutex_);
    return redirects_;
  }
  std::vector<std::string> completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
  }

 private:
  bool follow_;
  std::shared_ptr<std::atomic<bool>> completionRan_;
  mutable std::mutex mutex_;
  std::vector<std::string> redirects_;
  std::vector<std::string> completions_;
};

TEST_F(HTTPSessionTest, DelegateDecidesEachRedirect) {
  server_.redirect("/a", "/b");
  server_.serve("/b", 200, "target");
  for (const bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "follows" : "declines");
    server_.clearRequests();
    auto completionRan = std::make_shared<std::atomic<bool>>(false);
    auto delegate = std::make_shared<RecordingDelegate>(follow, completionRan);
    // Watches the delegate's lifetime without extending it.
    std::weak_ptr<RecordingDelegate> weakDelegate = delegate;
    auto session = HTTPSession::create(configuration_, delegate);
    Completions completions;
    auto record = completions.callback();
    session->dataTask(requestFor(server_.url("/a")),
                      [record, completionRan](std::optional<std::string> body,
                                              HTTPResponsePtr response, ErrorPtr error) {
                        record(std::move(body), std::move(response), std::move(error));
                        *completionRan = true;
                      });
    ASSERT_TRUE(completions.waitFor(1));
    // waitFor returns as soon as the outcome is recorded, when completionRan may still be false
    // and the delegate not yet told of the end. Waiting for the transfer to leave the count makes
    // the delegate's log complete before it is read.
    ASSERT_TRUE(waitForNoTransfers());
    const Outcome outcome = completions.outcomes().front();

    EXPECT_EQ(delegate->redirects(), std::vector<std::string>{"302 " + server_.url("/b")});
    EXPECT_EQ(outcome.error, nullptr);
    ASSERT_NE(outcome.response, nullptr);
    if (follow) {
      EXPECT_EQ(outcome.response->statusCode, 200);
      EXPECT_EQ(outcome.body, "target");
      EXPECT_EQ(delegate->completions(), std::vector<std::string>{"200 after completion"});
    } else {
      // The redirect response itself is the answer, and its target is never asked for.
      EXPECT_EQ(outcome.response->statusCode, 302);
      EXPECT_EQ(outcome.response->url.absoluteString(), server_.url("/a"));
      EXPECT_EQ(outcome.response->header("Location"), "/b");
      // This is the body that came with the 302 itself.
      EXPECT_EQ(outcome.body, "moved");
      EXPECT_EQ(server_.requestCount("/b"), 0u);
      EXPECT_EQ(delegate->completions(), std::vector<std::string>{"302 after completion"});
    }
    // The session lets its delegate go once its last task is done.
    delegate.reset();
    // session is still in scope here, so the delegate was released by a living session and not by
    // its destructor.
    EXPECT_TRUE(weakDelegate.expired());
  }
}

TEST_F(HTTPSessionTest, StopsAfterTheMaximumNumberOfRedirects) {
  server_.redirect("/loop", "/loop");
  // The fourth answer is again a redirect, and following it would exceed the limit of 3, so the
  // task fails there.
  configuration_.maximumRedirects = 3;
  const Outcome outcome = fetch(configuration_, server_.url("/loop"));
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->code(), kTransferErrorTooManyRedirects);
  EXPECT_EQ(outcome.error->localizedFailureReason(), "CURLE_TOO_MANY_REDIRECTS");
  EXPECT_EQ(server_.requestCount("/loop"), 4u);  // the first request and three redirects
}

TEST_F(HTTPSessionTest, TimesOutOnASilentServer) {
  // The answer is held back for 2 s, well past each 0.3 s limit. The 1.5 s bound below lies
  // between the two, so a task that ended only because the server answered would fail it.
  server_.handle("/silent", [this](const httplib::Request&, httplib::Response& response) {
    server_.pause(2s);
    response.set_content("late", "text/plain");
  });
  struct Case {
    const char* name;
    double resource;
    double sessionIdle;
    double requestIdle;
  };
  // Values are in seconds. Each case sets one limit to 0.3 and leaves the others far away, so the
  // timeout can only come from that one. A request limit of 0 leaves the session's idle limit in
  // force.
  const Case cases[] = {
      {"whole-transfer limit", 0.3, 60, 0},
      {"session idle limit", 30, 0.3, 0},
      {"request idle limit overrides the session's", 30, 60, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configuration_.timeoutIntervalForResource = c.resource;
    configuration_.timeoutIntervalForRequest = c.sessionIdle;
    HTTPRequest request = requestFor(server_.url("/silent"));
    request.timeoutInterval = c.requestIdle;
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = fetch(HTTPSession::create(configuration_), request);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->code(), kTransferErrorTimedOut);
    EXPECT_EQ(outcome.error->domain(), kTransferErrorDomain);
    EXPECT_EQ(outcome.body, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);  // before the server answers
  }
}

TEST_F(HTTPSessionTest, IdleLimitRestartsWithEveryByteButTheWholeTransferLimitDoesNot) {
  server_.handle("/trickle", [this](const httplib::Request&, httplib::Response& response) {
    // The provider is called again for each piece, and sent keeps the progress between calls. Five
    // bytes with 200 ms between them take about 0.8 s.
    response.set_chunked_content_provider(
        "text/plain", [this, sent = 0](std::size_t, httplib::DataSink& sink) mutable {
          if (sent == 5) {
            sink.done();
            return true;
          }
          // The first byte goes out without a pause. If pause reports false, the body is broken
          // off instead of continued.
          if (sent > 0 && !server_.pause(200ms)) return false;
          ++sent;
          return sink.write("x", 1);
        });
  });
  // Each gap of 0.2 s is below this limit but the whole body takes longer than it, so the fetch
  // succeeds only if the limit restarts whenever data arrives.
  configuration_.timeoutIntervalForRequest = 0.6;
  const Outcome slowButSteady = fetch(configuration_, server_.url("/trickle"));
  EXPECT_EQ(slowButSteady.error, nullptr);
  EXPECT_EQ(slowButSteady.body, "xxxxx");

  // The idle limit is still 0.6 and still not reached. The transfer is stopped at 0.5 s, after
  // roughly three bytes, sent at 0, 0.2 and 0.4 s.
  configuration_.timeoutIntervalForResource = 0.5;
  const Outcome tooSlow = fetch(configuration_, server_.url("/trickle"));
  ASSERT_NE(tooSlow.error, nullptr);
  EXPECT_EQ(tooSlow.error->code(), kTransferErrorTimedOut);
  ASSERT_NE(tooSlow.response, nullptr);  // the headers had arrived
  EXPECT_EQ(tooSlow.response->statusCode, 200);
}

TEST_F(HTTPSessionTest, ReportsARefusedConnection) {
  LocalServer gone;
  ASSERT_TRUE(gone.start());
  // The URL is taken while the server is running, since it contains the port that the server was
  // given.
  const std::string url = gone.url("/x");
  gone.stop();  // nobody listens on that port now

  const Outcome outcome = fetch(configuration_, url);
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->code(), kTransferErrorCannotConnectToHost);
  EXPECT_EQ(outcome.error->localizedFailureReason(), "CURLE_COULDNT_CONNECT");
  EXPECT_FALSE(outcome.error->localizedDescription().empty());
  // The connection was never made, so unlike a timeout in mid-body there is no response to
  // deliver.
  EXPECT_EQ(outcome.response, nullptr);
  EXPECT_EQ(outcome.body, std::nullopt);
}

TEST_F(HTTPSessionTest, CapsTheDecodedBody) {
  server_.serve("/exact", 200, std::string(1000, 'a'));
  server_.serve("/over", 200, std::string(1001, 'a'));
  server_.handle("/bomb", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(kalvora::testing::gzipCompress(std::string(100000, 'a')), "text/plain");
  });
  // The limit is inclusive: 1000 bytes pass and 1001 fail. The 100,000 equal bytes of /bomb
  // compress to far less than 1000, so that case fails only if decoded bytes are counted rather
  // than those received.
  configuration_.maximumBodyBytes = 1000;
  configuration_.additionalHeaders = {{"Accept-Encoding", "gzip"}};

  EXPECT_EQ(fetch(configuration_, server_.url("/exact")).body, std::string(1000, 'a'));
  for (const char* path : {"/over", "/bomb"}) {
    SCOPED_TRACE(path);
    const Outcome outcome = fetch(configuration_, server_.url(path));
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->code(), kTransferErrorDataLengthExceedsMaximum);
    EXPECT_EQ(outcome.body, std::nullopt);
    ASSERT_NE(outcome.response, nullptr);
    EXPECT_EQ(outcome.response->statusCode, 200);
  }
}

TEST_F(HTTPSessionTest, RunsManyTasksAtOnceOnOneTransferThread) {
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool gateOpen = false;
  // Each handler waits until the gate opens, which keeps all transfers unfinished while the test
  // counts them. The time limit lets the handlers go on if the gate stays shut.
  server_.handle("/echo", [&](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(gateMutex);
    gateChanged.wait_for(lock, 10s, [&] { return gateOpen; });
    response.set_content(request.get_param_value("i"), "text/plain");
  });

  constexpr int kTasks = 32;
  Completions completions;
  std::vector<std::string> expected;
  for (int i = 0; i < kTasks; ++i) {
    // Sessions are not kept by the test: running tasks keep them alive.
    auto session = HTTPSession::create(configuration_);
    session->dataTask(requestFor(server_.url("/echo?i=" + std::to_string(i))),
                      completions.callback());
    expected.push_back(std::to_string(i));
  }
  // The exact number can be expected because a task counts from the call to dataTask, whether or
  // not its connection is open yet, and none can finish before the gate opens.
  EXPECT_EQ(HTTPSession::transfersInFlight(), static_cast<std::size_t>(kTasks));
  {
    // Setting the flag under the mutex keeps a handler that has just found the gate shut from
    // missing the wakeup before it sleeps.
    std::lock_guard lock(gateMutex);
    gateOpen = true;
  }
  gateChanged.notify_all();

  ASSERT_TRUE(completions.waitFor(kTasks));
  EXPECT_TRUE(waitForNoTransfers());
  std::vector<std::string> bodies;
  std::set<std::thread::id> threads;
  for (const Outcome& outcome : completions.outcomes()) {
    EXPECT_EQ(outcome.error, nullptr);
    bodies.push_back(outcome.body.value_or("?"));
    threads.insert(outcome.thread);
  }
  // Tasks finish in no fixed order, so both lists are sorted. The order is by text, with "10"
  // before "2", which does not matter as long as both sides use it.
  std::sort(bodies.begin(), bodies.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(bodies, expected);
  // The callbacks of 32 separate sessions share one thread, so a callback that blocks holds up
  // those of other sessions too.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(HTTPSessionTest, CompletionsMayStartFurtherTasks) {
  server_.serve("/first", 200, "1");
  server_.serve("/second", 200, "2");
  auto session = HTTPSession::create(configuration_);
  Completions completions;
  auto record = completions.callback();
  const HTTPRequest second = requestFor(server_.url("/second"));
  // This callback runs on the transfer thread, so dataTask must be able to accept a task there
  // without waiting for that same thread. The captured session keeps the session available for the
  // second call.
  session->dataTask(requestFor(server_.url("/first")),
                    [session, second, record](std::optional<std::string> body,
                                              HTTPResponsePtr response, ErrorPtr error) {
                      // Recording before starting the second task fixes the order of the two
                      // outcomes, which the checks by index rely on.
                      record(body, response, error);
                      session->dataTask(second, record);
                    });
  ASSERT_TRUE(completions.waitFor(2));
  const auto outcomes = completions.outcomes();
  EXPECT_EQ(outcomes[0].body, "1");
  EXPECT_EQ(outcomes[1].body, "2");
}

TEST(HTTPSessionExitTest, ProcessMayExitWithATransferRunning) {
  // This style starts the test program afresh for the child instead of only forking. Earlier tests
  // may have started threads, and those would not exist in a forked copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells what happened: 2 if the server did not start, 3 if the callback ran, 4 if
  // the number in flight was not one at the end, and 0 for the expected course.
  EXPECT_EXIT(
      {
        // Left running on purpose: exit() unwinds nothing, so the server outlives the engine.
        auto* server = new LocalServer();
        if (!server->start()) std::exit(2);
        server->handle("/slow", [server](const httplib::Request&, httplib::Response& response) {
          // Long enough for the transfer to be still waiting for its answer when the process
          // exits.
          server->pause(10s);
          response.set_content("late", "text/plain");
        });
        HTTPSession::create(HTTPSessionConfiguration::defaultConfiguration())
            ->dataTask(requestFor(server->url("/slow")), [](auto, auto, auto) { std::exit(3); });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server->requestCount("/slow") == 0 && std::chrono::steady_clock::now() < deadline) {
          // Waits for the request to reach the server, so that the exit comes in the middle of a
          // transfer and not before it has begun.
          std::this_thread::sleep_for(1ms);
        }
        // The engine drops the running task at exit: no callback, no hang.
        std::exit(HTTPSession::transfersInFlight() == 1 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kalvora::platform
