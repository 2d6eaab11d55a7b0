// VMAP polls of start-over and live-pause sessions against a local service: what a poll adds
// to the timeline, what it leaves alone, the retry delay and the poll records.
#include "loading/KLRetryAfter.h"
#include "loading/KLVMAPPollingOperation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "documents/vast_test_support.h"
#include "documents/vmap_test_support.h"
#include "kalvora/KRError.h"
#include "kalvora/platform/Date.h"
#include "loading/KLPollMonitor.h"
#include "loading/KLSessionProvider.h"
#include "loading/vmap_recording_delegate.h"
#include "model/KLAdBreak.h"
#include "platform/XMLReader.h"
#include "session/KLLivePauseSession.h"
#include "session/KLVLiveSession.h"
#include "support/LocalServer.h"
#include "support/MainLoopFixture.h"

namespace kalvora {
namespace {

using testing::vmapBreak;
using testing::vmapDocument;
using testing::vmapInlineVAST;
using testing::vmapURLStream;

TEST(VMAPPollRetryDelay, TheSharedRuleReadsTheLeadingIntegerWithinBounds) {
  // An absent, empty or non-numeric header gives the default 11, and a number is held to 1..86400.
  // So "-3" gives 1, " 12abc" gives 12 because leading space and trailing text are ignored, and a
  // number too large for 64 bits gives 86400 rather than the default. The HTTP date starts with a
  // letter, so it counts as non-numeric.
  const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
      {"30", 30},
      {std::nullopt, 11},
      {"", 11},
      {"0", 1},
      {"-3", 1},
      {"90000", 86400},
      {" 12abc", 12},
      {"+7", 7},
      {"abc", 11},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 11},
      {"99999999999999999999999", 86400},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(KLRetryAfter::delayFromHeader(header), expected) << header.value_or("(none)");
  }
}

// Each poll gets a fresh delegate, while the server and the records carry over. A test can so poll
// one session several times and check what accumulated.
class VMAPPollTest : public testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    ASSERT_TRUE(server_.start());
    // The listener is global and holds this fixture's address, so TearDown has to clear it before
    // the fixture is destroyed.
    KLPollMonitor::setListener([this](const KLPollRecord& record) {
      records_.push_back(record);
      // Notes how many reports the delegate had when the record arrived: 0 means the record came
      // before the report, 1 after it, and -1 that no delegate was set.
      reportsBeforeRecord_.push_back(delegate_ ? delegate_->reports : -1);
    });
  }
  void TearDown() override {
    KLPollMonitor::setListener({});
    ManualClockTest::TearDown();
  }

  void serveVMAP(const std::string& body, std::optional<std::string> retryAfter = std::nullopt,
                 int status = 200) {
    // Captures by copy, because the handler runs on later requests, when the arguments of this
    // call are gone. Tests call serveVMAP again between polls to change the answer.
    server_.handle("/poll", [=](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      if (retryAfter) response.set_header("Retry-After", *retryAfter);
      response.set_content(body, "application/xml");
    });
  }

  // One poll through a provider; waits for its report.
  void poll(const std::shared_ptr<KLNonLinearSession>& session) {
    session->setAnalyticUrl(server_.url("/poll"));
    // Set before the poll starts, since the monitor listener reads this delegate. A new one starts
    // its report count at 0, which the wait below and the final check for exactly one report
    // depend on.
    delegate_ = std::make_shared<testing::VMAPRecordingDelegate>();
    {
      KLSessionProvider provider(delegate_);
      provider.pollForAdServerData(session);
    }
    // While the answer is parsed elsewhere, the main thread reads the session as a playing
    // one does; under ThreadSanitizer a write from the transfer thread shows up here.
    std::size_t reads = 0;
    ASSERT_TRUE(runUntil([&] {
      reads += session->hostnode().size() + session->suffix().size() +
               static_cast<std::size_t>(session->duration() > 0);
      for (const auto& adBreak : session->adBreakArray()) {
        reads += adBreak->advertArray().size() + static_cast<std::size_t>(adBreak->end() > 0);
      }
      if (auto pause = std::dynamic_pointer_cast<KLLivePauseSession>(session)) {
        reads += pause->pdtStart().has_value() + pause->pdtInitial().has_value();
      }
      return delegate_->reports > 0;
    }));
    (void)reads;
    // Lets anything still queued run, so that a second report of the same poll would be counted by
    // the check below.
    runUntilIdle();
    EXPECT_EQ(delegate_->reports, 1);
    EXPECT_TRUE(delegate_->onMainThread);
  }

  // Gives the start times in seconds in the session's own order, so a comparison checks order as
  // well as values.
  static std::vector<double> starts(const KLSession& session) {
    std::vector<double> result;
    for (const auto& adBreak : session.adBreakArray()) result.push_back(adBreak->start());
    return result;
  }

  testing::LocalServer server_;
  std::shared_ptr<testing::VMAPRecordingDelegate> delegate_;
  std::vector<KLPollRecord> records_;
  std::vector<int> reportsBeforeRecord_;
};

TEST_F(VMAPPollTest, StartOverPollAddsNewBreaksWithTheirAdvertsAndSkipsRepeats) {
  auto session = std::make_shared<KLVLiveSession>();
  session->setHostnode("old.example");
  const std::string answer =
      vmapDocument(vmapURLStream("00:40:00", "new.example", "/so/master.m3u8"),
                   vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a")) +
                       vmapBreak("00:10:00", "00:00:30", vmapInlineVAST("b")) +
                       vmapBreak("00:20:00", "00:00:30", vmapInlineVAST("c")));
  serveVMAP(answer, "30");
  poll(session);
  ASSERT_EQ(delegate_->error, nullptr) << delegate_->error->localizedDescription();
  EXPECT_EQ(delegate_->payload, answer);
  EXPECT_EQ(delegate_->retry, 30);
  // 40 minutes are 2400 seconds; likewise 00:10:00 and 00:20:00 become 600 and 1200 below.
  EXPECT_EQ(session->duration(), 2400);
  EXPECT_EQ(session->hostnode(), "new.example");
  EXPECT_EQ(session->suffix(), "/so/master.m3u8");
  EXPECT_EQ(starts(*session), (std::vector<double>{0, 600, 1200}));
  for (const auto& adBreak : session->adBreakArray()) {
    EXPECT_EQ(adBreak->advertArray().size(), 1u) << "every new break gets its adverts";
  }

  // The service repeats its window: only the break it had not sent before is added.
  const auto firstBreak = session->firstAdBreak();
  // This answer drops the break at 0, repeats those at 600 and 1200 and adds one at 1800. The
  // session should then hold all four, since a break absent from a later answer is not removed. No
  // Retry-After is sent, so the delay falls back to 11.
  serveVMAP(vmapDocument(vmapURLStream("00:50:00"),
                         vmapBreak("00:10:00", "00:00:30", vmapInlineVAST("b")) +
                             vmapBreak("00:20:00", "00:00:30", vmapInlineVAST("c")) +
                             vmapBreak("00:30:00", "00:00:30", vmapInlineVAST("d"))));
  poll(session);
  EXPECT_EQ(delegate_->error, nullptr);
  EXPECT_EQ(delegate_->retry, 11);
  EXPECT_EQ(starts(*session), (std::vector<double>{0, 600, 1200, 1800}));
  EXPECT_EQ(session->firstAdBreak(), firstBreak) << "breaks already there are kept as they are";

  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[0].kind, KLPollRecord::Kind::VMAP);
  EXPECT_EQ(records_[0].url, server_.url("/poll"));
  EXPECT_EQ(records_[0].status, 200);
  EXPECT_EQ(records_[0].outcome, KLPollRecord::Outcome::Parsed);
  // The count is of breaks put into the session, not of breaks in the answer: 3 for the first
  // poll, then 1, though the second answer also carried three.
  EXPECT_EQ(records_[0].added, 3);
  EXPECT_EQ(records_[0].retry, 30);
  EXPECT_EQ(records_[1].added, 1);
  EXPECT_EQ(reportsBeforeRecord_, (std::vector<int>{0, 0})) << "the record comes first";
}

TEST_F(VMAPPollTest, LivePausePollMovesTheWindowAndKeepsItsFirstStart) {
  auto session = std::make_shared<KLLivePauseSession>();
  // Both windows carry the same break at 10 seconds, so the second poll moves the dates only and
  // the break count stays 1.
  auto window = [](const char* start, const char* end) {
    return vmapDocument(
        std::string("duration=\"00:01:00\" pdtstart=\"") + start + "\" pdtend=\"" + end + "\"",
        vmapBreak("00:00:10", "00:00:15", vmapInlineVAST("p")));
  };
  serveVMAP(window("2019-03-01T12:30:00.000", "2019-03-01T12:31:00.000"));
  poll(session);
  ASSERT_EQ(delegate_->error, nullptr) << delegate_->error->localizedDescription();
  serveVMAP(window("2019-03-01T12:31:00.000", "2019-03-01T12:32:00.000"));
  poll(session);
  ASSERT_EQ(delegate_->error, nullptr);
  using platform::LocalDateFormatter;
  // The initial start stays at 12:30 from the first poll, while start and end follow the second.
  // The expected values come from the local-time parser, so the check depends on no fixed zone
  // offset.
  EXPECT_EQ(session->pdtInitial(), LocalDateFormatter::parse("2019-03-01T12:30:00.000"));
  EXPECT_EQ(session->pdtStart(), LocalDateFormatter::parse("2019-03-01T12:31:00.000"));
  EXPECT_EQ(session->pdtEnd(), LocalDateFormatter::parse("2019-03-01T12:32:00.000"));
  EXPECT_EQ(session->adBreakCount(), 1u);
}

TEST_F(VMAPPollTest, ARefusedDocumentChangesNothingInThePlayingSession) {
  auto session = std::make_shared<KLVLiveSession>();
  // These values differ from those in the answer (2400 seconds, other.example), so a partly
  // applied document would show.
  session->setDuration(100);
  session->setHostnode("h.example");
  // The unknown element follows a valid stream and break, so the document already holds usable
  // data before the point where it is refused.
  serveVMAP(
      vmapDocument(vmapURLStream("00:40:00", "other.example"),
                   vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a")) + "<vmap:Unknown/>"));
  poll(session);
  ASSERT_NE(delegate_->error, nullptr);
  EXPECT_EQ(delegate_->error->domain(), platform::kXMLErrorDomain);
  EXPECT_EQ(session->duration(), 100);
  EXPECT_EQ(session->hostnode(), "h.example");
  EXPECT_EQ(session->adBreakCount(), 0u);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].outcome, KLPollRecord::Outcome::Failed);
  EXPECT_EQ(records_[0].errorCode, platform::XMLReader::kAbortedByDelegate);
  EXPECT_FALSE(records_[0].retry);
}

TEST_F(VMAPPollTest, TheLastNewBreakWithRefusedVASTIsLeftOutAndItsErrorReported) {
  testing::HeldBeacons beacons;
  auto session = std::make_shared<KLVLiveSession>();
  serveVMAP(vmapDocument(
      vmapURLStream(),
      vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a")) +
          vmapBreak("00:10:00", "00:00:30", "<VAST><Ad><InLine><Expires/></InLine></Ad></VAST>")));
  poll(session);
  ASSERT_NE(delegate_->error, nullptr);
  EXPECT_NE(delegate_->error->localizedDescription().find("<Expires>"), std::string::npos);
  EXPECT_EQ(starts(*session), (std::vector<double>{0})) << "the break before it stays";
  ASSERT_EQ(records_.size(), 1u);
  // One break was added although the poll failed: an ad document refused inside the last break
  // costs that break only, whereas the refused VMAP document in the test above adds nothing.
  EXPECT_EQ(records_[0].added, 1);
  EXPECT_EQ(records_[0].outcome, KLPollRecord::Outcome::Failed);
}

TEST_F(VMAPPollTest, ExchangeFailuresNameTheAnalyticsUrl) {
  auto session = std::make_shared<KLVLiveSession>();
  serveVMAP("busy", std::nullopt, 503);
  poll(session);
  ASSERT_NE(delegate_->error, nullptr);
  EXPECT_EQ(delegate_->error->code(), KRErrorBadStatus);
  EXPECT_EQ(delegate_->error->value(platform::kErrorDescriptionKey), server_.url("/poll"));
  EXPECT_EQ(delegate_->error->value(kKlExtraErrorKey), "503");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].status, 503);

  // Served with status 200, so it passes the status check and fails only as a document.
  serveVMAP("");
  poll(session);
  ASSERT_NE(delegate_->error, nullptr) << "an empty answer is no VMAP document";
  EXPECT_EQ(delegate_->error->domain(), platform::kXMLErrorDomain);
}

TEST_F(VMAPPollTest, OnDemandSessionsAreNotPolled) {
  auto delegate = std::make_shared<testing::VMAPRecordingDelegate>();
  {
    KLSessionProvider provider(delegate);
    provider.pollForAdServerData(std::make_shared<KLNonLinearSession>());
    // Waits for the queue first and runs the main loop after it. Otherwise a report still on its
    // way would be missed, and a count of 0 would prove nothing.
    provider.loadSessionsQueue().waitUntilAllOperationsAreFinished();
  }
  runUntilIdle();
  EXPECT_EQ(delegate->reports, 0);
}

}  // namespace
}  // namespace kalvora
