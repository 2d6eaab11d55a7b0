/*
 * Runs KLRedirectBroker against a local HTTP server and checks what its delegate hears: the target
 * of a redirect, or an error. Each test sets up its routes first and then calls capture(), which
 * starts one request and blocks until the delegate has a report and no transfer is in flight.
 * After that the test reads the recorder's fields without its mutex. The reports come in on
 * another thread than the test's, so the recorder stores them under the mutex and wakes the
 * waiting test through a condition variable.
 */
#include "loading/KLRedirectBroker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRError.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KLRedirectDelegate.h"
#include "platform/HTTPSession.h"
#include "support/LocalServer.h"

namespace kalvora {
namespace {

using ::kalvora::testing::LocalServer;
using platform::ErrorPtr;
using platform::URL;

// Records the broker's reports, which arrive on the transfer thread.
class RecordingRedirectDelegate : public KLRedirectDelegate {
 public:
  void didCaptureRedirectUrl(const URL& url, std::int64_t playbackMode) override {
    std::lock_guard<std::mutex> guard(mutex_);
    captured.push_back(url.absoluteString());
    mode = playbackMode;
    // Once true this stays true, so a single report on the main thread is enough to show in the
    // test's check.
    onMainThread = onMainThread || platform::RunLoop::onMainThread();
    changed_.notify_all();
  }
  void didFailToCaptureRedirectUrl(std::optional<URL> url, ErrorPtr error) override {
    std::lock_guard<std::mutex> guard(mutex_);
    failures.push_back(error);
    // A missing URL is stored as the empty string the field starts with, so the size of failures,
    // not this field, tells whether a failure came.
    failedURL = url ? url->absoluteString() : "";
    changed_.notify_all();
  }

  // Waits for the first report, then for the transfer to wind down, so a second report would
  // be seen too.
  void waitForReport() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A fatal assertion leaves only this helper. After 20 s without a report capture() still
    // returns the delegate, with both vectors empty, which is why the tests assert the size before
    // they read failures[0].
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return !captured.empty() || !failures.empty(); }));
    // A second report needs this mutex, so holding it through the loop below would block the very
    // report the loop waits for.
    lock.unlock();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (platform::HTTPSession::transfersInFlight() > 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }

  std::vector<std::string> captured;
  std::vector<ErrorPtr> failures;
  std::string failedURL;
  std::int64_t mode = -1;
  bool onMainThread = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

class KLRedirectBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)platform::RunLoop::main();  // the test's thread is the main thread
    ASSERT_TRUE(server_.start());
  }

  std::shared_ptr<RecordingRedirectDelegate> capture(const std::string& url,
                                                     std::optional<std::string> userAgent = {},
                                                     double timeout = 15) {
    auto delegate = std::make_shared<RecordingRedirectDelegate>();
    // The result of fromString goes in without being dereferenced, so that text that is no URL
    // reaches the broker too and is reported as a failure instead of breaking the helper.
    KLRedirectBroker::initWithDelegate(delegate, 3, std::move(userAgent))
        ->initiateRedirect(URL::fromString(url), timeout);
    delegate->waitForReport();
    return delegate;
  }

  LocalServer server_;
};

TEST_F(KLRedirectBrokerTest, ReportsTheAbsoluteTargetOnceWithoutFollowingIt) {
  // The target is given as a path and expected back as a full URL on the same server. It is served
  // as well, so following the redirect would work and show up as a request to it.
  server_.redirect("/session", "/live/abc/master.m3u8?s=1", 302);
  server_.serve("/live/abc/master.m3u8", 200, "#EXTM3U\n");
  auto delegate = capture(server_.url("/session"));
  EXPECT_EQ(delegate->captured, std::vector<std::string>{server_.url("/live/abc/master.m3u8?s=1")});
  EXPECT_EQ(delegate->mode, 3);
  EXPECT_TRUE(delegate->failures.empty());
  EXPECT_FALSE(delegate->onMainThread);
  EXPECT_EQ(server_.requestCount("/live/abc/master.m3u8"), 0u);
  EXPECT_EQ(server_.requestCount("/session"), 1u);
}

TEST_F(KLRedirectBrokerTest, AnAnswerThatIsNoRedirectFailsWith7015AndItsStatus) {
  server_.serve("/ok", 200, "plain");
  server_.serve("/gone", 404, "gone");
  server_.handle("/odd", [](const httplib::Request&, httplib::Response& response) {
    response.status = 304;  // a 3xx without a target
  });
  // The first element names std::pair so that the type of the list can be deduced; the bare braces
  // after it then become the same pair of C strings.
  for (auto [path, status] : {std::pair{"/ok", "200"}, {"/gone", "404"}, {"/odd", "304"}}) {
    auto delegate = capture(server_.url(path));
    EXPECT_TRUE(delegate->captured.empty()) << path;
    ASSERT_EQ(delegate->failures.size(), 1u) << path;
    const auto& error = delegate->failures[0];
    EXPECT_EQ(error->domain(), kKRErrorDomain);
    EXPECT_EQ(error->code(), KRErrorRedirectNotCaptured);
    EXPECT_EQ(error->value(kKlExtraErrorKey), status);
    EXPECT_EQ(error->value(platform::kErrorDescriptionKey), server_.url(path));
    EXPECT_EQ(delegate->failedURL, server_.url(path));
  }
}

TEST_F(KLRedirectBrokerTest, TransportErrorsArePassedOn) {
  // The pause is ten times the 0.5 s timeout, so the 302 cannot arrive before the capture gives
  // up.
  server_.handle("/slow", [this](const httplib::Request&, httplib::Response& response) {
    server_.pause(std::chrono::seconds(5));
    response.status = 302;
    response.set_header("Location", "/late");
  });
  auto timedOut = capture(server_.url("/slow"), {}, 0.5);
  ASSERT_EQ(timedOut->failures.size(), 1u);
  EXPECT_EQ(timedOut->failures[0]->domain(), platform::kTransferErrorDomain);
  EXPECT_EQ(timedOut->failures[0]->code(), platform::kTransferErrorTimedOut);

  // Text that cannot be requested still has to produce a report, with the transfer domain's bad
  // URL code; silence would use up the 20 s wait.
  auto missing = capture("not a url");
  ASSERT_EQ(missing->failures.size(), 1u);
  EXPECT_EQ(missing->failures[0]->code(), platform::kTransferErrorBadURL);
}

TEST_F(KLRedirectBrokerTest, TheTimeoutBoundsTheWholeRequestNotOnlyIdleTime) {
  // A byte every 200 ms for 8 s keeps the connection busy, so only a whole-request limit ends
  // the capture early.
  server_.handle("/trickle", [this](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "text/plain", [this, sent = 0](std::size_t, httplib::DataSink& sink) mutable {
          if (sent == 40) {
            sink.done();
            return true;
          }
          // The first byte goes out at once and each later one after a pause, so 40 bytes take 39
          // pauses or 7.8 s, far beyond the 1 s timeout. When pause() returns false the body is
          // cut short.
          if (sent > 0 && !server_.pause(std::chrono::milliseconds(200))) return false;
          ++sent;
          return sink.write("x", 1);
        });
  });
  auto delegate = capture(server_.url("/trickle"), {}, 1);
  server_.stop();
  ASSERT_EQ(delegate->failures.size(), 1u);
  EXPECT_EQ(delegate->failures[0]->domain(), platform::kTransferErrorDomain);
  EXPECT_EQ(delegate->failures[0]->code(), platform::kTransferErrorTimedOut);
}

TEST_F(KLRedirectBrokerTest, SendsTheUserAgentOnlyWhenOneIsGiven) {
  server_.redirect("/r", "/t");
  // An empty agent counts as none: the three rounds expect Host/1.0, the default and the default
  // again.
  for (std::optional<std::string> agent :
       {std::optional<std::string>("Host/1.0"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    // Without this the second round would find two requests for /r and fail the size check.
    server_.clearRequests();
    capture(server_.url("/r"), agent);
    auto requests = server_.requestsFor("/r");
    ASSERT_EQ(requests.size(), 1u);
    const std::string expected =
        agent && !agent->empty() ? *agent : platform::HTTPSession::defaultUserAgent();
    EXPECT_EQ(requests[0].header("User-Agent"), expected);
    EXPECT_EQ(requests[0].header("Accept-Encoding"), std::nullopt);
  }
}

}  // namespace
}  // namespace kalvora
