// The three polls of a playing session against a service that misbehaves in every way we know:
// each poll reports one failure (or, for the pause URL, whose body is never read, a success
// where the status is fine), within its one-second time-out however long the server would hold
// it, and the session keeps what earlier polls gave it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/vmap_test_support.h"
#include "kalvora/KRError.h"
#include "kalvora/platform/Error.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KLSessionProvider.h"
#include "loading/KLSessionProviderDelegate.h"
#include "loading/KLVASTPollingOperation.h"
#include "loading/poll_test_support.h"
#include "model/KLAdBreak.h"
#include "platform/HTTPSession.h"
#include "platform/XMLReader.h"
#include "session/KLLivePauseSession.h"
#include "session/KLLiveSession.h"
#include "session/KLVLiveSession.h"
#include "support/HostileAnswers.h"
#include "support/LocalServer.h"
#include "support/MainLoopFixture.h"

namespace kalvora {
namespace {

using ::kalvora::testing::HostileAnswers;
using ::kalvora::testing::Hostility;

// Records every poll report; a load report is a test failure.
class ProbeDelegate : public KLSessionProviderDelegate {
 public:
  struct Report {
    bool success = false;
    platform::ErrorPtr error;
  };

  void requestingLiveSessionDidParseData() override { ADD_FAILURE(); }
  void requestingLiveSessionDidFailWithError(platform::ErrorPtr) override { ADD_FAILURE(); }
  void requestingNonLinearSessionDidParseData() override { ADD_FAILURE(); }
  void requestingNonLinearSessionDidFailWithError(platform::ErrorPtr) override { ADD_FAILURE(); }
  void pollingForVASTResponseDidParseData(std::optional<std::string>, std::int64_t) override {
    record({true, nullptr});
  }
  void pollingForVASTResponseDidFailWithError(platform::ErrorPtr error) override {
    record({false, std::move(error)});
  }
  void pollingForVMAPResponseDidParseData(std::optional<std::string>, std::int64_t) override {
    record({true, nullptr});
  }
  void pollingForVMAPResponseDidFailWithError(platform::ErrorPtr error) override {
    record({false, std::move(error)});
  }
  void pollingLivePauseDidComplete(std::int64_t) override { record({true, nullptr}); }
  void pollingLivePauseDidFailWithError(platform::ErrorPtr error) override {
    record({false, std::move(error)});
  }
  std::optional<std::vector<std::string>> vastUrlIgnoreList() override { return std::nullopt; }
  std::int64_t requestTimeout() override { return timeout; }

  // Asked on an operation-queue thread.
  std::atomic<std::int64_t> timeout{30};
  std::vector<Report> reports;  // main thread only

 private:
  void record(Report report) {
    EXPECT_TRUE(platform::RunLoop::onMainThread());
    reports.push_back(std::move(report));
  }
};

enum class Poll { VAST, VMAP, LivePause };

struct Expected {
  bool success = false;
  std::string domain;
  std::optional<std::int64_t> code;  // absent: any code of the domain
};

Expected transferError(std::int64_t code) {
  return {false, std::string(platform::kTransferErrorDomain), code};
}

// What each poll must report for each misbehaviour. The pause poll reads no body, so only the
// exchange decides its outcome.
Expected expectedOutcome(Poll poll, Hostility hostility) {
  const std::string library(kKRErrorDomain);
  const std::string xml(platform::kXMLErrorDomain);
  switch (hostility) {
    case Hostility::Refused:
      return transferError(platform::kTransferErrorCannotConnectToHost);
    case Hostility::Silent:
    case Hostility::Trickle:
      return transferError(platform::kTransferErrorTimedOut);
    case Hostility::ServerError:
      return {false, library, KRErrorBadStatus};
    case Hostility::CorruptGzip:
      return transferError(platform::kTransferErrorCannotDecodeContentData);
    case Hostility::GzipBomb:
    case Hostility::HugeBody:
      return transferError(platform::kTransferErrorDataLengthExceedsMaximum);
    case Hostility::RedirectLoop:
      return transferError(platform::kTransferErrorTooManyRedirects);
    case Hostility::RedirectToFile:
    case Hostility::RedirectToOther:
      return transferError(platform::kTransferErrorUnsupportedURL);
    case Hostility::Empty:
      if (poll == Poll::VAST) return {false, library, KRErrorNoVASTData};
      if (poll == Poll::VMAP) return {false, xml, platform::XMLReader::kEmptyDocument};
      return {true, "", std::nullopt};
    case Hostility::Binary:
      if (poll == Poll::LivePause) return {true, "", std::nullopt};
      return {false, xml, std::nullopt};
  }
  return {};
}

class PollProbesTest : public ::kalvora::testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    // Cuts the slow answers short, so no transfer outlives the test.
    server_.stop();
    ManualClockTest::TearDown();
  }

  // Starts one poll through a provider and waits for its one report. The limit is far below
  // the minute that the slow answers would take.
  const ProbeDelegate::Report& poll(Poll kind,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const std::size_t before = delegate_->reports.size();
    {
      KLSessionProvider provider(delegate_);
      if (kind == Poll::VAST) provider.pollForAdServerData(live_);
      if (kind == Poll::VMAP) provider.pollForAdServerData(startOver_);
      if (kind == Poll::LivePause) provider.pollLivePause(pause_);
    }
    EXPECT_TRUE(runUntil([&] { return delegate_->reports.size() > before; }, limit))
        << "no report before the time-out";
    runUntilIdle();
    EXPECT_EQ(delegate_->reports.size(), before + 1);
    static const ProbeDelegate::Report kNone;
    return delegate_->reports.size() > before ? delegate_->reports[before] : kNone;
  }

  // Slow answers meet a one-second time-out; the others a limit they never reach, so that only
  // their own fault decides the outcome, also on a loaded machine.
  void limitFor(Hostility hostility) {
    delegate_->timeout = HostileAnswers::isSlow(hostility) ? 1 : 30;
  }

  void expectOutcome(const ProbeDelegate::Report& report, const Expected& expected) {
    EXPECT_EQ(report.success, expected.success)
        << (report.error ? report.error->localizedDescription() : "no error");
    if (expected.success) return;
    ASSERT_NE(report.error, nullptr);
    EXPECT_EQ(report.error->domain(), expected.domain) << report.error->localizedDescription();
    if (expected.code) {
      EXPECT_EQ(report.error->code(), *expected.code);
    }
  }

  testing::LocalServer server_;
  std::shared_ptr<ProbeDelegate> delegate_ = std::make_shared<ProbeDelegate>();
  std::shared_ptr<KLLiveSession> live_ = std::make_shared<KLLiveSession>();
  std::shared_ptr<KLVLiveSession> startOver_ = std::make_shared<KLVLiveSession>();
  std::shared_ptr<KLLivePauseSession> pause_ = std::make_shared<KLLivePauseSession>();
};

TEST_F(PollProbesTest, VASTPollFailsAndKeepsTheAdvertsOfThePollsBefore) {
  const std::string good = testing::vastOf({{"first_KL_1", 15}, {"second_KL_2", 20}});
  server_.serve("/good", 200, good, "application/xml");
  live_->setAnalyticUrl(server_.url("/good"));
  ASSERT_TRUE(poll(Poll::VAST).success);
  const auto liveBreak = live_->firstAdBreak();
  ASSERT_NE(liveBreak, nullptr);
  const auto adverts = liveBreak->advertArray();
  const double end = liveBreak->end();
  ASSERT_EQ(adverts.size(), 2u);

  for (Hostility hostility : HostileAnswers::all()) {
    SCOPED_TRACE(HostileAnswers::name(hostility));
    limitFor(hostility);
    live_->setAnalyticUrl(HostileAnswers::install(server_, hostility));
    const Expected expected = expectedOutcome(Poll::VAST, hostility);
    expectOutcome(poll(Poll::VAST), expected);
    EXPECT_EQ(live_->firstAdBreak(), liveBreak);
    EXPECT_EQ(liveBreak->advertArray(), adverts);
    EXPECT_EQ(liveBreak->end(), end);
    // The document text changes only when a body arrived to be read.
    if (expected.domain == platform::kTransferErrorDomain || expected.code == KRErrorBadStatus) {
      EXPECT_EQ(liveBreak->rawVAST(), good);
    }
    liveBreak->setRawVAST(good);
  }
}

TEST_F(PollProbesTest, VMAPPollFailsAndLeavesTheTimelineAndStreamValuesAlone) {
  using testing::vmapBreak;
  using testing::vmapDocument;
  using testing::vmapInlineVAST;
  using testing::vmapURLStream;
  server_.serve("/good", 200,
                vmapDocument(vmapURLStream("00:40:00", "so.example", "/so/master.m3u8"),
                             vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a_KL_1"))),
                "application/xml");
  startOver_->setAnalyticUrl(server_.url("/good"));
  ASSERT_TRUE(poll(Poll::VMAP).success);
  const auto timeline = startOver_->adBreakArray();
  ASSERT_EQ(timeline.size(), 1u);
  const auto adverts = timeline[0]->advertArray();

  for (Hostility hostility : HostileAnswers::all()) {
    SCOPED_TRACE(HostileAnswers::name(hostility));
    limitFor(hostility);
    startOver_->setAnalyticUrl(HostileAnswers::install(server_, hostility));
    expectOutcome(poll(Poll::VMAP), expectedOutcome(Poll::VMAP, hostility));
    EXPECT_EQ(startOver_->adBreakArray(), timeline);
    EXPECT_EQ(timeline[0]->advertArray(), adverts);
    EXPECT_EQ(startOver_->duration(), 2400);
    EXPECT_EQ(startOver_->hostnode(), "so.example");
    EXPECT_EQ(startOver_->suffix(), "/so/master.m3u8");
  }
}

// Answers within the body limit that hold far more items than any service sends, each tiny: a
// step that costs the square of their number holds the main or the transfer thread for seconds
// here and for tens of seconds at the body limit.
constexpr auto kLargeAnswerLimit = std::chrono::seconds(90);

std::string tinyAdverts(int count) {
  std::string text = "<VAST version=\"3.0\">";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    text += "<Ad id=\"a" + n + "_KL_" + n +
            "\"><InLine><Creatives><Creative><Linear><Duration>00:00:01</Duration></Linear>"
            "</Creative></Creatives></InLine></Ad>";
  }
  return text + "</VAST>";
}

TEST_F(PollProbesTest, AnAnswerFullOfTinyAdvertsLeavesTheLiveBreakBounded) {
  constexpr int kAdverts = 100'000;
  server_.serve("/many", 200, tinyAdverts(kAdverts), "application/xml");
  live_->setAnalyticUrl(server_.url("/many"));
  ASSERT_TRUE(poll(Poll::VAST, kLargeAnswerLimit).success);
  const auto& kept = live_->firstAdBreak()->advertArray();
  ASSERT_EQ(kept.size(), KLVASTPollingOperation::kMaxBreakAdverts);
  EXPECT_EQ(kept.back()->klAdId(), std::to_string(kAdverts - 1)) << "the newest are kept";
}

TEST_F(PollProbesTest, AnAnswerFullOfTinyBreaksAddsEachBreakOnce) {
  using testing::vmapBreak;
  constexpr std::size_t kBreaks = 20'000;
  std::string breaks;
  for (std::size_t i = 0; i < kBreaks; ++i) {
    breaks += vmapBreak(std::to_string(i * 60) + ".000", "00:00:01",
                        "<VAST version=\"3.0\"><Ad id=\"a_KL_1\"><InLine><Creatives><Creative>"
                        "<Linear><Duration>00:00:01</Duration></Linear></Creative></Creatives>"
                        "</InLine></Ad></VAST>");
  }
  server_.serve("/many", 200, testing::vmapDocument(testing::vmapURLStream(), breaks),
                "application/xml");
  startOver_->setAnalyticUrl(server_.url("/many"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "new breaks" : "the same breaks again");
    ASSERT_TRUE(poll(Poll::VMAP, kLargeAnswerLimit).success);
    EXPECT_EQ(startOver_->adBreakArray().size(), kBreaks);
  }
}

TEST_F(PollProbesTest, PausePollReportsEachExchangeOnceWithinItsTimeout) {
  for (Hostility hostility : HostileAnswers::all()) {
    SCOPED_TRACE(HostileAnswers::name(hostility));
    limitFor(hostility);
    pause_->setPauseUrl(HostileAnswers::install(server_, hostility));
    expectOutcome(poll(Poll::LivePause), expectedOutcome(Poll::LivePause, hostility));
  }
}

}  // namespace
}  // namespace kalvora
