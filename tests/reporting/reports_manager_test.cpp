// The shared reports manager: beacons over real HTTP, suppression and publishing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/platform/Error.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"
#include "model/KLAdvert.h"
#include "model/KLReport.h"
#include "platform/HTTPSession.h"
#include "reporting/KLAnalyticValues.h"
#include "reporting/KLReportsManager.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora {
namespace {

using namespace std::chrono_literals;

// Records send outcomes from the transfer threads.
class RecordingDelegate : public KLReportsDelegate {
 public:
  // The error may be null: a transfer that finishes with a bad HTTP status is reported as a
  // failure without one.
  struct Failure {
    std::shared_ptr<KLReport> report;
    platform::ErrorPtr error;
  };

  // The timeout is what the manager asks for through timeout() when it sends. The default of 10
  // leaves local beacons ample time; a test that wants a transfer cut short passes a smaller
  // value.
  explicit RecordingDelegate(std::int64_t timeout = 10) : timeout_(timeout) {}

  std::int64_t timeout() override { return timeout_; }
  void reportDidSendSuccessfully(const std::shared_ptr<KLReport>& report) override {
    // Outcomes arrive on transfer threads while the test thread waits or reads, so both lists are
    // touched under the mutex. Notifying after the push lets a waiter recount and see the new
    // entry.
    std::lock_guard lock(mutex_);
    successes_.push_back(report);
    changed_.notify_all();
  }
  void report(const std::shared_ptr<KLReport>& report, platform::ErrorPtr error) override {
    std::lock_guard lock(mutex_);
    failures_.push_back({report, std::move(error)});
    changed_.notify_all();
  }

  // Waits until this many outcomes have arrived; false after the limit.
  bool waitForOutcomes(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // Successes and failures count together, so a test waits for the number of reports it sent
    // whatever became of them. The predicate is checked before sleeping, so outcomes that came in
    // earlier are not missed, and more than the count also satisfies it.
    return changed_.wait_for(lock, limit,
                             [&] { return successes_.size() + failures_.size() >= count; });
  }
  std::vector<std::shared_ptr<KLReport>> successes() {
    // Returns a copy made under the lock, so the caller can walk the list while transfer threads
    // may still be adding to the original.
    std::lock_guard lock(mutex_);
    return successes_;
  }
  std::vector<Failure> failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  std::int64_t timeout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<KLReport>> successes_;
  std::vector<Failure> failures_;
};

// A local port that nothing listens on, so connecting to it is refused.
int unusedPort() {
  // The socket is bound but not put into listening state, and it is closed before the port is
  // returned. Connecting to that port then fails quickly instead of waiting for a timeout.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialisation leaves sin_port at 0, which asks the system to pick a free port.
  // getsockname then reads back the one chosen.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // The port comes back in network byte order and is converted for use in a URL. If bind or
    // getsockname fails, the function returns 0.
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

std::shared_ptr<KLReport> beacon(std::string url, KRETrackingEvent type = KREImpressionEvent) {
  return std::make_shared<KLReport>(std::move(url), type);
}

// The manager is shared by the whole process, so each test has to start and finish with
// suppression off and with a delegate of its own. The simulator, in contrast, is a member and new
// for each test.
class ReportsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::main();  // this thread is the main thread
    // Suppression left on by an earlier test would hold back this test's beacons. Any list handed
    // over here is discarded.
    manager().suppressReports(false);
    delegate_ = std::make_shared<RecordingDelegate>();
    manager().setDelegate(delegate_);
    ASSERT_TRUE(server_.start());
    server_.setFault(simulator::FaultTarget::forPathPrefix("/beacon/missing"),
                     simulator::Fault::withStatus(404));
  }
  void TearDown() override {
    // Transfers have to drain first: the delegate and the server are still needed by beacons under
    // way, and a late outcome must not spill into the next test.
    waitUntilNoTransfers();
    manager().setDelegate({});
    manager().suppressReports(false);
    server_.stop();
  }

  // Completions stop counting as in flight just after the delegate has heard of them.
  static void waitUntilNoTransfers() {
    // The wait is bounded, so a stuck transfer delays the teardown by 10 s at most instead of
    // hanging the run. It returns without saying whether the count reached zero.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (platform::HTTPSession::transfersInFlight() > 0 &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
  }
  static bool nothingInFlight() { return platform::HTTPSession::transfersInFlight() == 0; }

  std::string url(std::string_view pathAndQuery) const {
    return server_.baseURL() + std::string(pathAndQuery);
  }

  static KLReportsManager& manager() { return KLReportsManager::sharedReportsManager(); }

  simulator::AdServiceSimulator server_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

TEST_F(ReportsManagerTest, SharedInstanceIsOnePerProcessEvenWhenThreadsRace) {
  // The vector has its final size before the threads start, so the captured slot references stay
  // valid. Each thread writes its own slot, and joining them all makes the later reads free of
  // races.
  std::vector<KLReportsManager*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    threads.emplace_back([&slot] { slot = &KLReportsManager::sharedReportsManager(); });
  }
  for (auto& t : threads) t.join();
  for (auto* instance : seen) EXPECT_EQ(instance, &manager());
}

TEST_F(ReportsManagerTest, SendFillsEveryMacroFormAndSendsTheParamsUserAgent) {
  // Each supported macro appears in plain and percent-encoded brackets. The last two must come
  // through untouched: ERRORCODE has no value in these parameters, and the lower-case name shows
  // that matching is case-sensitive.
  const std::string query =
      "cb=[CACHEBUSTING]&cb2=%5BCACHEBUSTING%5D&a=[ASSETURI]&a2=%5BASSETURI%5D"
      "&p=[CONTENTPLAYHEAD]&p2=%5BCONTENTPLAYHEAD%5D&d=[KL:ACTUAL_DURATION]"
      "&d2=%5BKL%3AACTUAL_DURATION%5D&e=[ERRORCODE]&lc=[cachebusting]";
  const KLReportingParams params("Beacon-UA/3.1", "00:00:05.250", "http://cdn.test/ad 1.mp4",
                                 "00:00:30.000");
  // Both reports have the same URL template, so a difference between the two requests can come
  // only from the macro values.
  auto first = beacon(url("/beacon/ok?" + query));
  auto second = beacon(url("/beacon/ok?" + query));
  manager().sendReports(KLReportList{first, second}, params);
  ASSERT_TRUE(delegate_->waitForOutcomes(2));

  EXPECT_EQ(delegate_->successes().size(), 2u);
  const auto requests = server_.requestsMatching("/beacon/ok");
  ASSERT_EQ(requests.size(), 2u);
  const std::regex shape(
      "cb=(\\d{8})&cb2=(\\d{8})&a=http%3A%2F%2Fcdn.test%2Fad%201.mp4"
      "&a2=http%3A%2F%2Fcdn.test%2Fad%201.mp4&p=00%3A00%3A05.250&p2=00%3A00%3A05.250"
      "&d=00%3A00%3A30.000&d2=00%3A00%3A30.000&e=\\[ERRORCODE\\]&lc=\\[cachebusting\\]");
  std::set<std::string> cacheBusters;
  for (const auto& request : requests) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(request.query, m, shape)) << request.query;
    // Within one URL both spellings get the same number; the set below checks that the two reports
    // got different ones.
    EXPECT_EQ(m[1], m[2]);
    cacheBusters.insert(m[1]);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("User-Agent"), "Beacon-UA/3.1");
  }
  EXPECT_EQ(cacheBusters.size(), 2u) << "each send draws its own number";
}

TEST_F(ReportsManagerTest, UserAgentOnlyParamsFillOnlyTheCacheBusterAndNoParamsAddNoHeader) {
  // With just a user agent given, the asset, playhead and duration have no values, so their macros
  // stay in the URL as written. The cache buster needs no parameter and is filled anyway.
  manager().sendReport(beacon(url("/beacon/ok?c=[CACHEBUSTING]&a=[ASSETURI]"
                                  "&p=[CONTENTPLAYHEAD]&d=[KL:ACTUAL_DURATION]")),
                       KLReportingParams("Error-UA"));
  manager().sendReport(beacon(url("/beacon/ok?bare")), KLReportingParams());
  ASSERT_TRUE(delegate_->waitForOutcomes(2));

  std::map<std::string, simulator::RecordedRequest> byQuery;
  // The two transfers may reach the server in either order, so requests are looked up by the first
  // letter of their query: "c" for "c=...", "b" for "bare".
  for (auto& r : server_.requestsMatching("/beacon/ok")) byQuery[r.query.substr(0, 1)] = r;
  ASSERT_EQ(byQuery.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      byQuery["c"].query,
      std::regex("c=\\d{8}&a=\\[ASSETURI\\]&p=\\[CONTENTPLAYHEAD\\]&d=\\[KL:ACTUAL_DURATION\\]")))
      << byQuery["c"].query;
  EXPECT_EQ(byQuery["c"].header("User-Agent"), "Error-UA");
  EXPECT_EQ(byQuery["b"].header("User-Agent"), platform::HTTPSession::defaultUserAgent());
}

TEST_F(ReportsManagerTest, OutcomesReachTheDelegateOnceWithoutRetries) {
  // The stream redirect answers 302 to the master playlist, which answers 200.
  auto ok = beacon(server_.redirectURL("live"));
  auto missing = beacon(url("/beacon/missing"));
  auto refused = beacon("http://127.0.0.1:" + std::to_string(unusedPort()) + "/beacon/ok");

  manager().sendReports(KLReportList{ok, missing, refused}, KLReportingParams("UA"));
  ASSERT_TRUE(delegate_->waitForOutcomes(3));

  // Comparing the shared pointers checks identity: the delegate receives the very report object
  // that was passed in, not a copy with the filled URL.
  EXPECT_EQ(delegate_->successes(), std::vector<std::shared_ptr<KLReport>>{ok});
  const auto failures = delegate_->failures();
  ASSERT_EQ(failures.size(), 2u);
  // Failures may arrive in either order, so each is matched by its report rather than by its
  // position.
  for (const auto& failure : failures) {
    if (failure.report == missing) {
      EXPECT_EQ(failure.error, nullptr) << "a bad status alone carries no error";
    } else {
      EXPECT_EQ(failure.report, refused);
      ASSERT_NE(failure.error, nullptr);
      EXPECT_EQ(failure.error->code(), platform::kTransferErrorCannotConnectToHost);
    }
  }
  // One request per path shows that the redirect was followed once and that the 404 was not
  // retried.
  EXPECT_EQ(server_.requestsMatching("/redirect/live").size(), 1u);
  EXPECT_EQ(server_.requestsMatching("/live/live/master.m3u8").size(), 1u);
  EXPECT_EQ(server_.requestsMatching("/beacon/missing").size(), 1u);
}

TEST_F(ReportsManagerTest, DelegateTimeoutLimitsTheWholeTransfer) {
  server_.setFault(simulator::FaultTarget::forPathPrefix("/beacon/slow"),
                   simulator::Fault::delayed(20s));
  // The server holds its answer for 20 s and waitForOutcomes gives up after 10 s, so an outcome
  // inside the wait has to come from the delegate's timeout of 1, not from the late answer.
  auto slowDelegate = std::make_shared<RecordingDelegate>(1);
  manager().setDelegate(slowDelegate);
  auto slow = beacon(url("/beacon/slow"));
  manager().sendReport(slow, KLReportingParams());
  ASSERT_TRUE(slowDelegate->waitForOutcomes(1));
  const auto failures = slowDelegate->failures();
  ASSERT_EQ(failures.size(), 1u);
  ASSERT_NE(failures[0].error, nullptr);
  EXPECT_EQ(failures[0].error->code(), platform::kTransferErrorTimedOut);
}

TEST_F(ReportsManagerTest, UnusableReportsAreDroppedSilently) {
  manager().sendReport(nullptr, {});
  manager().sendReport(std::make_shared<KLReport>(), {});  // a stub without URL
  manager().sendReport(beacon("not a url [CACHEBUSTING]"), {});
  manager().suppressReports(true);
  manager().sendReport(beacon("::"), {});
  // The unusable URL is not collected even under suppression. The list is therefore empty, yet
  // present, because suppression was on.
  EXPECT_EQ(manager().suppressReports(false), std::vector<std::shared_ptr<KLReport>>{});
  EXPECT_TRUE(nothingInFlight());
}

TEST_F(ReportsManagerTest, SuppressionHoldsBackReportsAndHandsThemOverOnce) {
  // The result is a list only when the call turns suppression from on to off. Turning it on, or
  // repeating the current state, gives nullopt.
  EXPECT_EQ(manager().suppressReports(false), std::nullopt) << "no change";
  EXPECT_EQ(manager().suppressReports(true), std::nullopt);
  EXPECT_EQ(manager().suppressReports(true), std::nullopt) << "no change";
  EXPECT_TRUE(manager().suppress());

  auto a = beacon(url("/beacon/ok?a=[CACHEBUSTING]"));
  auto b = beacon(url("/beacon/ok?b"));
  manager().sendReports(KLReportList{a, b}, KLReportingParams("UA"));
  const auto heldBack = manager().suppressReports(false);
  ASSERT_TRUE(heldBack.has_value());
  // Reports are handed over in the order they were sent.
  EXPECT_EQ(*heldBack, (std::vector<std::shared_ptr<KLReport>>{a, b}));
  EXPECT_EQ(manager().suppressReports(false), std::nullopt);
  EXPECT_FALSE(manager().suppress());

  // Nothing was sent and nothing is replayed; the caller decides what to do with them.
  EXPECT_TRUE(nothingInFlight());
  // The report itself was held back, its URL still unfilled.
  EXPECT_EQ(a->source(), url("/beacon/ok?a=[CACHEBUSTING]"));

  // An empty suppression answers an empty list, not absent.
  manager().suppressReports(true);
  EXPECT_EQ(manager().suppressReports(false), std::vector<std::shared_ptr<KLReport>>{});
}

// Sends from several threads while the main thread turns suppression on and off: every report
// ends up either sent (the delegate hears of it) or in exactly one held-back list. The beacons
// go to a closed port, which refuses at once, so the server's accept queue plays no part.
TEST_F(ReportsManagerTest, ConcurrentSendsAndSuppressionChangesLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 30;
  const std::string refused = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/beacon";
  std::vector<std::shared_ptr<KLReport>> all;
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    all.push_back(beacon(refused + "?n=" + std::to_string(i)));
  }
  std::atomic<bool> go{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread owns a separate slice: thread 2 sends indexes 60 to 89. The vector is not
        // changed while they run, so it needs no lock.
        manager().sendReport(all[t * kPerThread + i], KLReportingParams("UA"));
      }
      ++finished;
    });
  }
  std::vector<std::shared_ptr<KLReport>> heldBack;
  go = true;
  // Each pass ends with suppression off, so anything sent after the last pass goes out. Only this
  // thread collects the lists, so heldBack needs no lock.
  while (finished < kThreads) {
    manager().suppressReports(true);
    std::this_thread::yield();
    if (auto list = manager().suppressReports(false)) {
      heldBack.insert(heldBack.end(), list->begin(), list->end());
    }
  }
  for (auto& t : senders) t.join();

  // If 45 of the 120 reports were held back, 75 outcomes must arrive. This is computed after the
  // joins, when no further report can be added to either side.
  const std::size_t sentCount = all.size() - heldBack.size();
  ASSERT_TRUE(delegate_->waitForOutcomes(sentCount, 30s));
  // A multiset keeps duplicates, so a report that was both held back and sent would be counted
  // twice instead of being hidden.
  std::multiset<KLReport*> seen;
  for (auto& r : heldBack) seen.insert(r.get());
  EXPECT_TRUE(delegate_->successes().empty());
  for (auto& f : delegate_->failures()) seen.insert(f.report.get());
  ASSERT_EQ(seen.size(), all.size());
  for (auto& r : all) EXPECT_EQ(seen.count(r.get()), 1u);
}

// Collects analytic notifications posted by the reports manager.
class NotificationLog {
 public:
  NotificationLog() {
    for (std::string_view name : kKlAnalyticNotifications) {
      platform::NotificationCenter::defaultCenter().addObserver(
          this, std::string(name), &KLReportsManager::sharedReportsManager(),
          [this](const platform::Notification& n) {
            // Both vectors grow together, so threads[i] is the thread that delivered entries[i].
            entries.push_back(n);
            threads.push_back(std::this_thread::get_id());
          });
    }
  }
  // The callbacks capture this, so they must be removed before the log goes away.
  ~NotificationLog() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& n : entries) out.push_back(n.name);
    return out;
  }

  std::vector<platform::Notification> entries;
  std::vector<std::thread::id> threads;
};

TEST_F(ReportsManagerTest, PublishPairsKeysWithValuesAndDropsIncompleteEvents) {
  NotificationLog log;
  auto advert = std::make_shared<KLAdvert>();
  std::shared_ptr<KLAdvert> none;

  manager().publish({analytic::item(advert), analytic::trackingEvent(KREStartEvent)},
                    {kKlAdvertItem, kKlTrackingEvent}, KlAdvertTrackingEventNotification);
  // Dropped: lengths differ, or an item is absent (which ends the value list).
  manager().publish({analytic::position(1)}, {kKlPlayheadPosition, kKlAdvertItem},
                    KlContentStartNotification);
  manager().publish({analytic::item(none)}, {kKlAdvertItem}, KlAdvertStartNotification);
  manager().publish({analytic::item(none), analytic::position(2)},
                    {kKlAdvertItem, kKlPlayheadPosition}, KlAdvertEndNotification);
  manager().publish({analytic::payload(std::nullopt)}, {kKlPayloadKey}, KlVMAPReceivedNotification);
  // Null items made without the helpers are absent too, whatever their kind.
  manager().publish({std::any(std::shared_ptr<KRAdvert>())}, {kKlAdvertItem},
                    KlAdvertStartNotification);
  manager().publish({std::any(std::shared_ptr<KRLinearCreative>())}, {kKlAdvertItem},
                    KlAdvertStartNotification);

  ASSERT_EQ(log.names(), std::vector<std::string>{"KlAdvertTrackingEventNotification"});
  const auto& n = log.entries[0];
  EXPECT_EQ(n.sender, &manager());
  // The advert was made as a KLAdvert but is looked up as the public KRAdvert pointer type, the
  // type under which analytic::item stores it.
  ASSERT_NE(n.get<std::shared_ptr<KRAdvert>>(kKlAdvertItem), nullptr);
  EXPECT_EQ(*n.get<std::shared_ptr<KRAdvert>>(kKlAdvertItem), advert);
  ASSERT_NE(n.get<std::int32_t>(kKlTrackingEvent), nullptr);
  EXPECT_EQ(*n.get<std::int32_t>(kKlTrackingEvent), 3);
}

TEST_F(ReportsManagerTest, PublishFromAnotherThreadIsDeliveredOnTheMainThread) {
  NotificationLog log;
  // Joining straight away means publish has returned before the log is checked, so an empty log
  // shows that delivery waits for the main loop to run.
  std::thread([] {
    KLReportsManager::sharedReportsManager().publish(
        {analytic::position(4.5)}, {kKlPlayheadPosition}, KlContentPauseNotification);
  }).join();
  EXPECT_TRUE(log.entries.empty()) << "handed to the main queue, not delivered on the caller";
  platform::RunLoop::main().runUntilIdle();
  ASSERT_EQ(log.names(), std::vector<std::string>{"KlContentPauseNotification"});
  EXPECT_EQ(log.threads[0], std::this_thread::get_id());
  EXPECT_EQ(*log.entries[0].get<double>(kKlPlayheadPosition), 4.5);
}

TEST_F(ReportsManagerTest, WhileSuppressedOnlyAdvertStartAndEndArePublished) {
  NotificationLog log;
  auto advert = std::make_shared<KLAdvert>();
  manager().suppressReports(true);
  auto early = beacon(url("/beacon/ok?early"));
  auto late = beacon(url("/beacon/ok?late"));
  manager().sendReport(early, {});

  // This event and the next are well formed, so it is suppression that keeps them out of the log.
  manager().publish({analytic::position(0)}, {kKlPlayheadPosition}, KlContentStartNotification);
  manager().publish({analytic::item(advert), analytic::trackingEvent(KREStartEvent)},
                    {kKlAdvertItem, kKlTrackingEvent}, KlAdvertTrackingEventNotification);
  // A malformed advert start is dropped before anything else and keeps the held-back list.
  manager().publish({}, {kKlAdvertItem}, KlAdvertStartNotification);
  manager().publish({analytic::item(advert)}, {kKlAdvertItem}, KlAdvertStartNotification);
  manager().sendReport(late, {});
  manager().publish({analytic::item(advert)}, {kKlAdvertItem}, KlAdvertEndNotification);

  EXPECT_EQ(log.names(),
            (std::vector<std::string>{"KlAdvertStartNotification", "KlAdvertEndNotification"}));
  // The advert start emptied the list: only what came after it is handed over.
  EXPECT_EQ(manager().suppressReports(false), std::vector<std::shared_ptr<KLReport>>{late});
}

}  // namespace
}  // namespace kalvora
