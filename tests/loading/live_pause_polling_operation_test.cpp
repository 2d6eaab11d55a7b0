/*
 * Polls a live-pause session's pause URL on a local server and checks the two traces of each poll:
 * the report to the provider's delegate and the record seen by the monitor. The delay until the
 * next poll comes from the answer's headers, not from its body. Errors carry either the library's
 * domain, for a bad status, or the transfer domain, when no answer came.
 */
#include "loading/KLLivePausePollingOperation.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "kalvora/KRError.h"
#include "loading/KLSessionProvider.h"
#include "loading/poll_test_support.h"
#include "session/KLLivePauseSession.h"
#include "support/LocalServer.h"
#include "support/MainLoopFixture.h"

namespace kalvora {
namespace {

using ::kalvora::testing::PollRecordingDelegate;
using ::kalvora::testing::PollRecords;

class LivePausePollTest : public ::kalvora::testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    ASSERT_TRUE(server_.start());
  }

  // Counts the reports beforehand so that each poll in a test waits for its own. The returned
  // reference points into the delegate's list, so callers finish with one report before they poll
  // again.
  const PollRecordingDelegate::Report& poll(const std::string& pauseUrl) {
    session_->setPauseUrl(pauseUrl);
    const std::size_t before = delegate_->reports.size();
    // The provider is a temporary that is gone at the end of this statement, so the poll has to
    // finish without it.
    KLSessionProvider(delegate_).pollLivePause(session_);
    EXPECT_TRUE(runUntil([&] { return delegate_->reports.size() > before; }));
    // The wait ends with the first new report; this catches a second one that came with it.
    EXPECT_EQ(delegate_->reports.size(), before + 1);
    EXPECT_TRUE(delegate_->onMainThread);
    EXPECT_EQ(delegate_->kinds.back(), "pause");
    return delegate_->reports.back();
  }

  ::kalvora::testing::LocalServer server_;
  std::shared_ptr<KLLivePauseSession> session_ = std::make_shared<KLLivePauseSession>();
  std::shared_ptr<PollRecordingDelegate> delegate_ = std::make_shared<PollRecordingDelegate>();
  PollRecords monitor_;
};

TEST_F(LivePausePollTest, AnySuccessfulAnswerReportsTheDelayItAsksFor) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> retryAfter;
    std::int64_t delay;
  };
  // A Retry-After of 25 is taken as it is, a missing one gives 11, and 0 is raised to 1. The
  // bodies differ only to show that they play no part.
  const Case cases[] = {
      {200, "anything at all", "25", 25},
      {204, "", std::nullopt, 11},
      {200, "<html/>", "0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The case is copied into the handler because the server keeps the handler beyond this pass of
    // the loop.
    server_.handle("/pause", [c](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      if (c.retryAfter) response.set_header("Retry-After", *c.retryAfter);
      if (!c.body.empty()) response.set_content(c.body, "text/plain");
    });
    const auto& report = poll(server_.url("/pause"));
    ASSERT_TRUE(report.success);
    EXPECT_EQ(report.retry, c.delay);
    const KLPollRecord& record = monitor_.records.back();
    EXPECT_EQ(record.kind, KLPollRecord::Kind::LivePause);
    EXPECT_EQ(record.url, server_.url("/pause"));
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.outcome, KLPollRecord::Outcome::Parsed);
    EXPECT_EQ(record.retry, c.delay);
  }
  const auto requests = server_.requestsFor("/pause");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("User-Agent"), "KalvoraSDK/2.0");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
}

TEST_F(LivePausePollTest, FailuresReportTheErrorWithThePauseUrl) {
  server_.serve("/pause", 404, "gone");
  const auto& notFound = poll(server_.url("/pause"));
  ASSERT_TRUE(notFound.error);
  EXPECT_EQ(notFound.error->domain(), kKRErrorDomain);
  EXPECT_EQ(notFound.error->code(), KRErrorBadStatus);
  // The description holds the URL that was polled and the extra value the status as text.
  EXPECT_EQ(notFound.error->value(platform::kErrorDescriptionKey), server_.url("/pause"));
  EXPECT_EQ(notFound.error->value(kKlExtraErrorKey), "404");
  EXPECT_EQ(monitor_.records.back().status, 404);
  EXPECT_EQ(monitor_.records.back().errorCode, KRErrorBadStatus);

  // Nothing listens on this port, so the poll fails before there is any HTTP answer: the record
  // has status 0 and no retry delay.
  const auto& refused =
      poll("http://127.0.0.1:" + std::to_string(::kalvora::testing::unusedPort()) + "/pause");
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->domain(), platform::kTransferErrorDomain);
  EXPECT_EQ(refused.error->code(), platform::kTransferErrorCannotConnectToHost);
  const KLPollRecord& record = monitor_.records.back();
  EXPECT_EQ(record.outcome, KLPollRecord::Outcome::Failed);
  EXPECT_EQ(record.status, 0);
  EXPECT_EQ(record.errorDomain, platform::kTransferErrorDomain);
  EXPECT_FALSE(record.retry);

  // An empty pause URL is still reported through the delegate, as a failure.
  const auto& missing = poll("");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->code(), platform::kTransferErrorBadURL);
}

TEST_F(LivePausePollTest, APollWhoseManagerIsGoneStillCompletesQuietly) {
  server_.serve("/pause", 200, "");
  session_->setPauseUrl(server_.url("/pause"));
  {
    auto gone = std::make_shared<PollRecordingDelegate>();
    KLSessionProvider provider(gone);
    // The test's only reference to the delegate is dropped before the poll starts, and the
    // provider goes at the end of the block.
    gone.reset();
    provider.pollLivePause(session_);
  }
  // No delegate is left to wait on, so the monitor's record is the sign that the poll completed.
  ASSERT_TRUE(runUntil([&] { return !monitor_.records.empty(); }));
  EXPECT_EQ(monitor_.records[0].outcome, KLPollRecord::Outcome::Parsed);
  EXPECT_EQ(server_.requestCount("/pause"), 1u);
}

}  // namespace
}  // namespace kalvora
