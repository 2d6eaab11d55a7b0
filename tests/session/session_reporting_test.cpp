// Firing the time-based tracking reports of the playing advert, and error beacons.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLMediaFile.h"
#include "model/KLNonLinearCreative.h"
#include "model/KLReport.h"
#include "model/KLTimelineMarker.h"
#include "platform/HTTPSession.h"
#include "reporting/KLReportsManager.h"
#include "session/KLSession.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora {
namespace {

using namespace std::chrono_literals;

// Counts finished beacons, whatever their outcome.
class CountingDelegate : public KLReportsDelegate {
 public:
  std::int64_t timeout() override { return 10; }
  void reportDidSendSuccessfully(const std::shared_ptr<KLReport>&) override { bump(); }
  void report(const std::shared_ptr<KLReport>&, platform::ErrorPtr) override { bump(); }

  // The count is tested before any sleep, so beacons that finished before the call are included.
  // It is never reset, so callers pass the total for the whole test. A false result means that ten
  // seconds went by without reaching it.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return count_ >= count; });
  }

 private:
  // The count changes under the mutex that waitFor() holds while it checks, so a finish cannot
  // slip in between that check and the sleep and leave the waiter unaware.
  void bump() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// One line per analytic event: name, item address and event type.
struct EventLog {
  // Both registrations use this object's address as the key and listen only to the reports
  // manager. The handler writes to this object, so the destructor has to remove them.
  EventLog() {
    for (auto name : {KlAdvertTrackingEventNotification, KlNonLinearTrackingEventNotification}) {
      platform::NotificationCenter::defaultCenter().addObserver(
          this, std::string(name), &KLReportsManager::sharedReportsManager(),
          [this](const platform::Notification& n) {
            // The address is taken through the interface type that the notification carries. A
            // base class may sit at another address than the whole object, so expected values must
            // be cast to the same interface first, as advertItem() does.
            const void* item = nullptr;
            if (auto* a = n.get<std::shared_ptr<KRAdvert>>(kKlAdvertItem)) item = a->get();
            if (auto* c = n.get<std::shared_ptr<KRNonLinearCreative>>(kKlNonLinearItem)) {
              item = c->get();
            }
            const auto* type = n.get<std::int32_t>(kKlTrackingEvent);
            entries.push_back({n.name, item, type ? *type : -1});
          });
    }
  }
  ~EventLog() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

  struct Entry {
    std::string name;
    const void* item;
    std::int32_t type;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
};

class SessionReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::main();
    KLReportsManager::sharedReportsManager().suppressReports(false);
    KLReportsManager::sharedReportsManager().setDelegate(delegate_);
    ASSERT_TRUE(server_.start());

    auto properties = std::make_shared<KRSessionProperties>();
    properties->setAnalyticsUserAgent("Session-UA/1");
    session_->setProperties(properties);

    linear_ = std::make_shared<KLLinearCreative>();
    auto media =
        std::make_shared<KLMediaFile>("800", std::nullopt, "video/mp4", std::nullopt, std::nullopt);
    // The space in the name lets the macro test see that the asset address is percent-encoded, as
    // %20.
    media->setSource("http://cdn.test/ad one.mp4");
    linear_->addMediaFile(media);
    advert_->setLinearCreative(linear_);
    // fireActiveLiveReports() fires nothing while the session has no current advert, even though
    // it is also handed an advert as an argument.
    session_->setCurrentAdvert(advert_);
  }
  void TearDown() override {
    // Let the beacons of the test finish before the server goes.
    waitUntilNoTransfers();
    // The reports manager is shared by the tests of the process, so this test's delegate must not
    // stay on it.
    KLReportsManager::sharedReportsManager().setDelegate({});
    server_.stop();
  }

  std::string url(std::string_view pathAndQuery) const {
    return server_.baseURL() + std::string(pathAndQuery);
  }
  std::shared_ptr<KLReport> beacon(const std::string& query, KRETrackingEvent type) {
    return std::make_shared<KLReport>(url("/beacon/ok?" + query), type);
  }
  static std::shared_ptr<KLTimelineMarker> marker(double start, KLReportList reports) {
    auto m = std::make_shared<KLTimelineMarker>(start);
    m->setTrackingEvents(reports);
    return m;
  }
  // The limit keeps a stuck transfer from hanging the run. Running into it is not reported, so
  // callers that depend on zero transfers have to check the count themselves.
  static void waitUntilNoTransfers() {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (platform::HTTPSession::transfersInFlight() > 0 &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
  }
  const void* advertItem() const { return static_cast<const KRAdvert*>(advert_.get()); }

  simulator::AdServiceSimulator server_;
  std::shared_ptr<CountingDelegate> delegate_ = std::make_shared<CountingDelegate>();
  std::shared_ptr<KLSession> session_ = std::make_shared<KLSession>();
  std::shared_ptr<KLAdvert> advert_ = std::make_shared<KLAdvert>();
  std::shared_ptr<KLLinearCreative> linear_;
  // Declared last and so destroyed first: the observers are removed while the rest of the fixture
  // still exists.
  EventLog log_;
};

TEST_F(SessionReportingTest, AMarkerFiresAllItsReportsOnceWhenItsStartIsReached) {
  auto due =
      marker(10, {beacon("r=start", KREStartEvent), beacon("r=first", KREFirstQuartileEvent)});
  linear_->setTimeBasedTrackingEvents({due});

  // Neither a playhead just short of the marker nor NaN, which is neither below nor above any
  // number, may use the marker up.
  session_->fireActiveLiveReports(9.99, advert_, 30);
  session_->fireActiveLiveReports(std::nan(""), advert_, 30);
  EXPECT_TRUE(log_.entries.empty());
  EXPECT_EQ(platform::HTTPSession::transfersInFlight(), 0u);
  EXPECT_TRUE(due->isActive());

  // The playhead need not land on the start: 10.5 is already past 10, and both reports still fire,
  // in the order they were given.
  session_->fireActiveLiveReports(10.5, advert_, 30);
  EXPECT_FALSE(due->isActive());
  EXPECT_EQ(log_.entries,
            (std::vector<EventLog::Entry>{
                {"KlAdvertTrackingEventNotification", advertItem(), KREStartEvent},
                {"KlAdvertTrackingEventNotification", advertItem(), KREFirstQuartileEvent}}));
  // The first wait sees both beacons finish, the second lets the transfer count fall to zero.
  // Without them, a transfer left over from this call could be mistaken below for a beacon sent
  // again at 11.
  ASSERT_TRUE(delegate_->waitFor(2));
  waitUntilNoTransfers();

  session_->fireActiveLiveReports(11, advert_, 30);
  EXPECT_EQ(log_.entries.size(), 2u);
  EXPECT_EQ(platform::HTTPSession::transfersInFlight(), 0u) << "nothing sent a second time";
  const auto requests = server_.requestsMatching("/beacon/ok");
  ASSERT_EQ(requests.size(), 2u);
}

TEST_F(SessionReportingTest, StubAndEmptyMarkersAreDeactivatedWithoutBeacons) {
  // A report without a URL still announces its event but has nothing to send, and a marker without
  // reports does neither. Both are used up once the playhead passes them, while the marker at 50
  // waits, as the playhead is only at 5.
  auto stub = std::make_shared<KLReport>(std::nullopt, KREMidpointEvent);
  auto stubMarker = marker(1, {stub});
  auto empty = marker(2, {});
  auto later = marker(50, {beacon("r=late", KRECompleteEvent)});
  linear_->setTimeBasedTrackingEvents({stubMarker, empty, later});

  session_->fireActiveLiveReports(5, advert_, 60);
  EXPECT_EQ(log_.entries, (std::vector<EventLog::Entry>{{"KlAdvertTrackingEventNotification",
                                                         advertItem(), KREMidpointEvent}}));
  EXPECT_FALSE(stubMarker->isActive());
  EXPECT_FALSE(empty->isActive());
  EXPECT_TRUE(later->isActive());
  EXPECT_EQ(platform::HTTPSession::transfersInFlight(), 0u);
}

TEST_F(SessionReportingTest, OverlaysFireUnlessInactiveAndTheLinearCreativeStillFires) {
  auto shown = std::make_shared<KLNonLinearCreative>();
  auto hidden = std::make_shared<KLNonLinearCreative>();
  hidden->setInactive(true);
  shown->setTimeBasedTrackingEvents({marker(0, {beacon("r=shown", KRECreativeViewEvent)})});
  auto hiddenMarker = marker(0, {beacon("r=hidden", KRECreativeViewEvent)});
  hidden->setTimeBasedTrackingEvents({hiddenMarker});
  // The hidden overlay comes first in the list, so skipping it must not keep the next one from
  // firing. The log below also fixes the order: the linear creative's event precedes the
  // overlay's.
  advert_->setNonlinearCreatives({hidden, shown});
  linear_->setTimeBasedTrackingEvents({marker(0, {beacon("r=linear", KREImpressionEvent)})});

  session_->fireActiveLiveReports(0, advert_, 15);
  EXPECT_EQ(log_.entries,
            (std::vector<EventLog::Entry>{
                {"KlAdvertTrackingEventNotification", advertItem(), KREImpressionEvent},
                {"KlNonLinearTrackingEventNotification",
                 static_cast<const KRNonLinearCreative*>(shown.get()), KRECreativeViewEvent}}));
  // The marker of an inactive overlay is skipped, not used up, although its start has been
  // reached.
  EXPECT_TRUE(hiddenMarker->isActive());
  ASSERT_TRUE(delegate_->waitFor(2));
  std::set<std::string> queries;
  for (auto& r : server_.requestsMatching("/beacon/ok")) queries.insert(r.query);
  EXPECT_EQ(queries, (std::set<std::string>{"r=linear", "r=shown"}));
}

TEST_F(SessionReportingTest, BeaconsCarryThePlayheadBreakDurationAssetAndUserAgent) {
  linear_->setTimeBasedTrackingEvents({marker(
      75, {beacon("p=[CONTENTPLAYHEAD]&d=[KL:ACTUAL_DURATION]&a=[ASSETURI]&c=[CACHEBUSTING]",
                  KREMidpointEvent)})});
  // The playhead sent is the one passed in, not the marker's start: 75.5 becomes 00:01:15.500,
  // although the marker stands at 75. The last argument fills the duration, so 90 becomes
  // 00:01:30.000. Colons arrive as %3A, and the cache buster is matched only as eight digits
  // because its value is not fixed.
  session_->fireActiveLiveReports(75.5, advert_, 90);
  ASSERT_TRUE(delegate_->waitFor(1));
  const auto requests = server_.requestsMatching("/beacon/ok");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(std::regex_match(requests[0].query,
                               std::regex("p=00%3A01%3A15\\.500&d=00%3A01%3A30\\.000"
                                          "&a=http%3A%2F%2Fcdn\\.test%2Fad%20one\\.mp4&c=\\d{8}")))
      << requests[0].query;
  EXPECT_EQ(requests[0].header("User-Agent"), "Session-UA/1");
}

TEST_F(SessionReportingTest, WithoutACurrentAdvertNothingFires) {
  auto due = marker(0, {beacon("r=x", KREStartEvent)});
  linear_->setTimeBasedTrackingEvents({due});
  session_->setCurrentAdvert(nullptr);
  // The advert passed in has a marker that is due at 0, yet the missing current advert decides.
  // The marker stays active, so the call has not used it up.
  session_->fireActiveLiveReports(5, advert_, 10);
  EXPECT_TRUE(log_.entries.empty());
  EXPECT_TRUE(due->isActive());
}

TEST_F(SessionReportingTest, ErrorReportsFillOnlyTheCacheBusterAndUseTheSessionUserAgent) {
  // This path is given no playhead, so that macro has to reach the server as written, brackets
  // included, while the cache buster becomes eight digits. Unlike tracking reports, an error
  // report also leaves no entry in the event log.
  session_->sendErrorReport(std::make_shared<KLReport>(
      url("/beacon/ok?e=303&c=[CACHEBUSTING]&p=[CONTENTPLAYHEAD]"), KREGeneralTrackingEvent));
  ASSERT_TRUE(delegate_->waitFor(1));
  const auto requests = server_.requestsMatching("/beacon/ok");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(requests[0].query, std::regex("e=303&c=\\d{8}&p=\\[CONTENTPLAYHEAD\\]")))
      << requests[0].query;
  EXPECT_EQ(requests[0].header("User-Agent"), "Session-UA/1");
  EXPECT_TRUE(log_.entries.empty());
}

}  // namespace
}  // namespace kalvora
