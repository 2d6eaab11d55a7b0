/*
 * Runs VAST polls from end to end: a local server answers, KLSessionProvider polls for a
 * KLLiveSession, and the tests compare the delegate's report, the poll monitor's record and the
 * state of the live break. The test's thread is the main thread, and a result is applied only
 * while its loop runs, so poll() runs the loop until a report is in. State builds up in the
 * session from poll to poll, which the tests of repeated adverts rely on. The trimming of the
 * break is tested on mergeAdverts directly.
 */
#include "loading/KLVASTPollingOperation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kalvora/KRError.h"
#include "loading/KLSessionProvider.h"
#include "loading/poll_test_support.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLReport.h"
#include "platform/HTTPSession.h"
#include "platform/OperationQueue.h"
#include "platform/XMLReader.h"
#include "reporting/KLReportsManager.h"
#include "session/KLLiveSession.h"
#include "support/LocalServer.h"
#include "support/MainLoopFixture.h"

namespace kalvora {
namespace {

using ::kalvora::testing::LinearAd;
using ::kalvora::testing::PollRecordingDelegate;
using ::kalvora::testing::PollRecords;
using ::kalvora::testing::vastOf;

const std::string kTwoAds = vastOf({{"first_KL_1001", 15}, {"second_KL_1002", 20}});

class VASTPollTest : public ::kalvora::testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    ASSERT_TRUE(server_.start());
    session_->setAnalyticUrl(server_.url("/poll;jsessionid=S1"));
  }

  // Answers the poll path with the body, the status and, when given, a Retry-After header.
  void answer(std::string body, int status = 200,
              std::optional<std::string> retryAfter = std::nullopt) {
    // The handler runs after answer() has returned, so it keeps copies of the arguments. Tests
    // call answer() again for the same path and expect the newer answer from then on.
    server_.handle("/poll;jsessionid=S1", [=](const httplib::Request&, httplib::Response& r) {
      r.status = status;
      if (retryAfter) r.set_header("Retry-After", *retryAfter);
      r.set_content(body, "application/xml");
    });
  }

  // One poll through a provider, waited for until its report.
  const PollRecordingDelegate::Report& poll() {
    // Reports pile up during a test, so the count beforehand tells the new one apart, and exactly
    // one more must come. The returned reference points into the vector and may dangle once the
    // next poll appends to it.
    const std::size_t before = delegate_->reports.size();
    KLSessionProvider(delegate_).pollForAdServerData(session_);
    EXPECT_TRUE(runUntil([&] { return delegate_->reports.size() > before; }));
    EXPECT_EQ(delegate_->reports.size(), before + 1);
    EXPECT_TRUE(delegate_->onMainThread);
    return delegate_->reports.back();
  }

  std::shared_ptr<KLAdBreak> liveBreak() const { return session_->firstAdBreak(); }

  ::kalvora::testing::LocalServer server_;
  std::shared_ptr<KLLiveSession> session_ = std::make_shared<KLLiveSession>();
  std::shared_ptr<PollRecordingDelegate> delegate_ = std::make_shared<PollRecordingDelegate>();
  // Declared last and so destroyed first: the listener is removed before the delegate, the session
  // and the server go away.
  PollRecords monitor_;
};

TEST_F(VASTPollTest, ParsesTheAnswerIntoTheLiveBreakWithTheDelayItAsksFor) {
  struct Case {
    std::optional<std::string> header;
    std::int64_t retry;
  };
  // An empty Retry-After is treated like a missing one, with a delay of 11.
  const Case cases[] = {{"30", 30}, {std::nullopt, 11}, {"", 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    // Each case needs a fresh session. In the old one the adverts would be known already, nothing
    // would be added and the monitor would record 0 instead of 2.
    session_ = std::make_shared<KLLiveSession>();
    session_->setAnalyticUrl(server_.url("/poll;jsessionid=S1"));
    answer(kTwoAds, 200, c.header);
    const auto& report = poll();
    ASSERT_TRUE(report.success) << (report.error ? report.error->localizedDescription() : "");
    EXPECT_EQ(report.retry, c.retry);
    EXPECT_EQ(report.payload, kTwoAds);
    EXPECT_EQ(liveBreak()->rawVAST(), kTwoAds);
    ASSERT_EQ(liveBreak()->advertArray().size(), 2u);
    EXPECT_EQ(liveBreak()->advertArray()[0]->klAdId(), "1001");
    EXPECT_EQ(liveBreak()->advertArray()[1]->identifier(), "second");
    // A live advert starts at 0 until it plays; the break grows by each one's duration.
    EXPECT_EQ(liveBreak()->advertArray()[1]->start(), 0);
    EXPECT_EQ(liveBreak()->advertArray()[1]->end(), 20);
    EXPECT_EQ(liveBreak()->end(), 35);
    ASSERT_NE(liveBreak()->advertArray()[0]->impressionMarker(), nullptr);
  }

  auto requests = server_.requestsFor("/poll;jsessionid=S1");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(requests[0].header("User-Agent"), "KalvoraSDK/2.0");

  ASSERT_EQ(monitor_.records.size(), 3u);
  const KLPollRecord& record = monitor_.records[0];
  EXPECT_EQ(record.kind, KLPollRecord::Kind::VAST);
  EXPECT_EQ(record.url, server_.url("/poll;jsessionid=S1"));
  EXPECT_EQ(record.status, 200);
  EXPECT_EQ(record.outcome, KLPollRecord::Outcome::Parsed);
  EXPECT_EQ(record.added, 2);
  EXPECT_EQ(record.retry, 30);
  EXPECT_FALSE(record.errorCode);
}

TEST_F(VASTPollTest, AnEmptyVASTClearsTheDocumentAndAddsNothing) {
  // An older document is put in place so that its absence afterwards shows that the poll removed
  // it.
  liveBreak()->setRawVAST("<VAST>old</VAST>");
  answer("<?xml version=\"1.0\"?><VAST/>", 200, "5");
  const auto& report = poll();
  ASSERT_TRUE(report.success);
  EXPECT_EQ(report.payload, std::nullopt);
  EXPECT_EQ(report.retry, 5);
  EXPECT_EQ(liveBreak()->rawVAST(), std::nullopt);
  EXPECT_TRUE(liveBreak()->advertArray().empty());
  ASSERT_EQ(monitor_.records.size(), 1u);
  // An empty document is a success for the delegate, with no payload; only the monitor tells it
  // apart from a parsed one.
  EXPECT_EQ(monitor_.records[0].outcome, KLPollRecord::Outcome::Empty);
  EXPECT_EQ(monitor_.records[0].added, 0);
  EXPECT_EQ(monitor_.records[0].retry, 5);
}

TEST_F(VASTPollTest, FailuresReportTheirErrorAndLeaveTheDocumentAsTheyShould) {
  const std::string unparseable = "<VAST version=\"4.0\"><Ad id=\"x\"><InLine><Expires>1</Expires>";
  const std::string library(kKRErrorDomain);
  const std::string transfer(platform::kTransferErrorDomain);
  struct Case {
    const char* name;
    std::string body;
    int status;
    bool refused;
    std::string domain;
    std::int64_t code;
    std::optional<std::string> description;
    std::optional<std::string> extra;
    std::optional<std::string> rawVAST;  // what the break keeps afterwards
  };
  const std::string url = server_.url("/poll;jsessionid=S1");
  // The last column shows how far each poll got. Without a usable answer (404 or refused) the old
  // document stays; an empty body replaces it with an empty string; a body that fails to parse is
  // stored all the same.
  const Case cases[] = {
      {"empty body", "", 200, false, library, KRErrorNoVASTData, std::nullopt, std::nullopt, ""},
      {"not found", "gone", 404, false, library, KRErrorBadStatus, url, "404", "before"},
      {"refused", "", 200, true, transfer, platform::kTransferErrorCannotConnectToHost,
       std::nullopt, std::nullopt, "before"},
      {"unparseable", unparseable, 200, false, std::string(platform::kXMLErrorDomain),
       platform::XMLReader::kAbortedByDelegate, std::nullopt, std::nullopt, unparseable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is shared by the cases, which works because a failed poll adds no adverts; only
    // the document has to be reset.
    liveBreak()->setRawVAST("before");
    answer(c.body, c.status, "30");
    if (c.refused) {
      session_->setAnalyticUrl(
          "http://127.0.0.1:" + std::to_string(::kalvora::testing::unusedPort()) + "/poll");
    } else {
      session_->setAnalyticUrl(url);
    }
    const auto& report = poll();
    ASSERT_FALSE(report.success);
    ASSERT_TRUE(report.error);
    EXPECT_EQ(report.error->domain(), c.domain);
    EXPECT_EQ(report.error->code(), c.code);
    // Description and extra value are compared only for the library's own errors; in the other
    // rows those columns are placeholders that are not checked.
    if (c.domain == library) {
      EXPECT_EQ(report.error->value(platform::kErrorDescriptionKey), c.description);
      EXPECT_EQ(report.error->value(kKlExtraErrorKey), c.extra);
    }
    EXPECT_EQ(liveBreak()->rawVAST(), c.rawVAST);
    EXPECT_TRUE(liveBreak()->advertArray().empty());
    EXPECT_EQ(liveBreak()->end(), 0);

    const KLPollRecord& record = monitor_.records.back();
    EXPECT_EQ(record.outcome, KLPollRecord::Outcome::Failed);
    // A refused connection brings no HTTP answer, and the record then has status 0.
    EXPECT_EQ(record.status, c.refused ? 0 : c.status);
    EXPECT_EQ(record.errorCode, report.error->code());
    EXPECT_EQ(record.errorDomain, report.error->domain());
    // The answers carry Retry-After 30, yet the record of a failed poll holds no delay.
    EXPECT_FALSE(record.retry);
  }
}

TEST_F(VASTPollTest, RepeatedAdvertsAreNotAddedAgainButASecondAiringIs) {
  answer(kTwoAds);
  // The first poll adds both adverts; the other two find them in the break and add none, so the
  // last record says 0.
  for (int i = 0; i < 3; ++i) poll();
  ASSERT_EQ(liveBreak()->advertArray().size(), 2u);
  EXPECT_EQ(liveBreak()->end(), 35);
  EXPECT_EQ(monitor_.records.back().added, 0);

  // The same advert twice in one document airs twice: the one in the break stands for the first.
  answer(vastOf({{"second_KL_1002", 20}, {"second_KL_1002", 20}, {"third_KL_1003", 10}}));
  poll();
  // The break held first and second. One second_KL_1002 is matched by the one already there; the
  // other and third_KL_1003 are new, so there are 2 + 2 = 4 adverts and the end moves from 35 to
  // 35 + 20 + 10 = 65.
  ASSERT_EQ(liveBreak()->advertArray().size(), 4u);
  EXPECT_EQ(liveBreak()->end(), 65);
  EXPECT_EQ(monitor_.records.back().added, 2);

  // Same media identifier under another Ad id is another advert.
  answer(vastOf({{"other_KL_1001", 5}}));
  poll();
  EXPECT_EQ(liveBreak()->advertArray().size(), 5u);

  // An advert that played has left the break; announced again, it may air again.
  auto adverts = liveBreak()->advertArray();
  // The front entry is first_KL_1001. With it gone, the next poll of the two adverts adds that one
  // again at the back, while second_KL_1002 is still matched.
  adverts.erase(adverts.begin());
  liveBreak()->setAdvertArray(adverts);
  answer(kTwoAds);
  poll();
  EXPECT_EQ(monitor_.records.back().added, 1);
  EXPECT_EQ(liveBreak()->advertArray().back()->klAdId(), "1001");
}

TEST_F(VASTPollTest, AnAdvertsErrorBeaconGoesOutOnceHoweverOftenItIsAnnounced) {
  // Adverts whose click-through is no URL, with error URLs of their own.
  auto faulty = [](const std::string& id) {
    std::string ad = vastOf({{id, 10}});
    // Replacing zero characters inserts the text before the tag that was found.
    ad.replace(ad.find("<AdTitle>"), 0,
               "<Error>http://127.0.0.1:9/e?" + id + "&amp;c=[ERRORCODE]</Error>");
    ad.replace(ad.find("<Duration>"), 0,
               "<VideoClicks><ClickThrough>::</ClickThrough></VideoClicks>");
    // Keeps only the Ad element, without the VAST tags around it, so that several can be joined in
    // one document.
    return ad.substr(ad.find("<Ad "), ad.rfind("</VAST>") - ad.find("<Ad "));
  };
  const std::string first = "<VAST version=\"3.0\">" + faulty("a_KL_1") + "</VAST>";
  const std::string both =
      "<VAST version=\"3.0\">" + faulty("a_KL_1") + faulty("b_KL_2") + "</VAST>";
  KLReportsManager::sharedReportsManager().suppressReports(true);
  auto heldSources = [] {
    std::vector<std::string> sources;
    auto& reports = KLReportsManager::sharedReportsManager();
    // The held reports are handed over only when suppression is switched off, so it goes off and
    // straight on again. Each call therefore returns just what has gathered since the one before.
    if (auto held = reports.suppressReports(false)) {
      for (const auto& report : *held) sources.push_back(report->source().value_or(""));
    }
    reports.suppressReports(true);
    return sources;
  };

  answer(first);
  ASSERT_TRUE(poll().success);
  // In the beacon the escaped ampersand of the XML is a plain one and [ERRORCODE] has become 400,
  // the code for the unusable click-through.
  EXPECT_EQ(heldSources(), (std::vector<std::string>{"http://127.0.0.1:9/e?a_KL_1&c=400"}));
  // The repeat is not added again, and its beacon is not sent again; the new advert's is.
  answer(both);
  // Polled twice on purpose: the first adds b_KL_2 and its beacon, the second must add neither, so
  // one source is held after both.
  ASSERT_TRUE(poll().success);
  ASSERT_TRUE(poll().success);
  EXPECT_EQ(heldSources(), (std::vector<std::string>{"http://127.0.0.1:9/e?b_KL_2&c=400"}));
  EXPECT_EQ(liveBreak()->advertArray().size(), 2u);

  // A refused document adds nothing, so its beacons all go out.
  answer("<VAST version=\"3.0\">" + faulty("c_KL_3") + "<Ad><Unknown/></Ad></VAST>");
  EXPECT_FALSE(poll().success);
  EXPECT_EQ(heldSources(), (std::vector<std::string>{"http://127.0.0.1:9/e?c_KL_3&c=100"}));
  // The reports manager is shared by the whole process, so the suppression must not outlast this
  // test.
  KLReportsManager::sharedReportsManager().suppressReports(false);
}

TEST(VASTPollMergeTest, TheBreakIsTrimmedToItsBoundKeepingThePlayingAdvert) {
  KLAdBreak liveBreak;
  KLAdBreak::AdvertList parsed;
  for (std::size_t i = 0; i < KLVASTPollingOperation::kMaxBreakAdverts + 50; ++i) {
    auto advert = std::make_shared<KLAdvert>();
    advert->setIdentifier("ad" + std::to_string(i));
    advert->setKlAdId(std::to_string(i));
    advert->setEnd(1);
    parsed.push_back(advert);
  }
  // Index 10 lies among the oldest adverts, which trimming would otherwise drop.
  const auto playing = parsed[10];
  // The return value counts what was added before trimming, so it exceeds the number of adverts
  // left by 50.
  EXPECT_EQ(KLVASTPollingOperation::mergeAdverts(liveBreak, parsed, playing), parsed.size());
  const auto& kept = liveBreak.advertArray();
  ASSERT_EQ(kept.size(), KLVASTPollingOperation::kMaxBreakAdverts);
  EXPECT_EQ(kept.front(), playing);
  // The 50 surplus adverts are taken from the front, passing over the playing one: indices 0 to 9
  // and 11 to 50 go. The playing advert stays first and is followed by index 51.
  EXPECT_EQ(kept[1], parsed[51]);
  EXPECT_EQ(kept.back(), parsed.back());
  // Trimming does not shorten the break: at 1 s for each advert the end still counts all that were
  // added, including those dropped.
  EXPECT_EQ(liveBreak.end(), static_cast<double>(parsed.size()));
}

TEST_F(VASTPollTest, TheResultReachesTheLiveBreakOnlyOnTheMainThreadUnderTheSessionLock) {
  answer(kTwoAds);
  // Started without poll(), which would run the main loop and apply the result too early for the
  // checks below.
  KLSessionProvider(delegate_).pollForAdServerData(session_);
  // Until the main loop runs, the finished transfer and its parse have left the break alone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both counters must reach zero, since the transfer and the work queued after it are counted
  // apart. The deadline keeps a stuck poll from hanging the test.
  while ((platform::OperationQueue::operationsInFlight() > 0 ||
          platform::HTTPSession::transfersInFlight() > 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(platform::HTTPSession::transfersInFlight(), 0u);
  EXPECT_TRUE(delegate_->reports.empty());
  {
    std::lock_guard<platform::RecursiveMutex> guard(session_->lock());
    EXPECT_TRUE(liveBreak()->advertArray().empty());
    EXPECT_FALSE(liveBreak()->rawVAST());
  }

  // While another thread holds the session's lock, the result waits for it.
  std::atomic<bool> released{false};
  // The main loop may run only once the other thread owns the lock; otherwise the result could be
  // applied first and the test would prove nothing.
  std::promise<void> locked;
  std::thread holder([&] {
    std::lock_guard<platform::RecursiveMutex> guard(session_->lock());
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Set while the guard is still held, so whoever takes the lock next is sure to read true.
    released = true;
  });
  locked.get_future().wait();
  std::optional<bool> releasedWhenApplied;
  // Notes whether the holder was done at the moment the poll was recorded. A value of false would
  // mean that the result had not waited for the lock.
  KLPollMonitor::setListener([&](const KLPollRecord&) { releasedWhenApplied = released.load(); });
  ASSERT_TRUE(runUntil([&] { return !delegate_->reports.empty(); }));
  holder.join();
  EXPECT_EQ(releasedWhenApplied, true);
  EXPECT_TRUE(delegate_->onMainThread);
  EXPECT_EQ(liveBreak()->advertArray().size(), 2u);
  EXPECT_EQ(liveBreak()->rawVAST(), kTwoAds);
}

TEST_F(VASTPollTest, APollWhoseManagerIsGoneStillCompletesQuietly) {
  answer(kTwoAds);
  {
    auto gone = std::make_shared<PollRecordingDelegate>();
    KLSessionProvider provider(gone);
    // Drops the test's only reference to the delegate before the poll starts. The provider is gone
    // as well by the time the loop runs.
    gone.reset();
    provider.pollForAdServerData(session_);
  }
  // No delegate is left to wait for, so the monitor's record marks the end of the poll. The
  // adverts reach the break all the same.
  ASSERT_TRUE(runUntil([&] { return !monitor_.records.empty(); }));
  EXPECT_EQ(monitor_.records[0].outcome, KLPollRecord::Outcome::Parsed);
  EXPECT_EQ(liveBreak()->advertArray().size(), 2u);
}

}  // namespace
}  // namespace kalvora
