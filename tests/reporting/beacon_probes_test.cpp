// Beacons against advertisers' servers that misbehave, and beacon URLs that point elsewhere than
// the web: each beacon is requested at most once, schemes other than http and https are never
// connected to, and no server holds a beacon past its time-out, with or without a delegate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "documents/vast_test_support.h"
#include "kalvora/platform/Error.h"
#include "kalvora/platform/RunLoop.h"
#include "model/KLReport.h"
#include "platform/HTTPSession.h"
#include "reporting/KLReportingParams.h"
#include "reporting/KLReportsManager.h"
#include "session/KLNonLinearSession.h"
#include "support/ConnectionCounter.h"
#include "support/HostileAnswers.h"
#include "support/LocalServer.h"

namespace kalvora {
namespace {

using namespace std::chrono_literals;
using ::kalvora::testing::ConnectionCounter;
using ::kalvora::testing::HostileAnswers;
using ::kalvora::testing::Hostility;

// Collects send outcomes from the transfer threads.
class OutcomeDelegate : public KLReportsDelegate {
 public:
  struct Outcome {
    std::shared_ptr<KLReport> report;
    bool success = false;
    platform::ErrorPtr error;
  };

  std::int64_t timeout() override { return timeout_; }
  void setTimeout(std::int64_t seconds) { timeout_ = seconds; }
  void reportDidSendSuccessfully(const std::shared_ptr<KLReport>& report) override {
    add({report, true, nullptr});
  }
  void report(const std::shared_ptr<KLReport>& report, platform::ErrorPtr error) override {
    add({report, false, std::move(error)});
  }

  bool waitFor(std::size_t count, std::chrono::milliseconds limit = 8s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return outcomes_.size() >= count; });
  }
  std::vector<Outcome> outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  std::vector<Outcome> outcomesFor(const std::shared_ptr<KLReport>& report) {
    std::vector<Outcome> matching;
    for (auto& outcome : outcomes()) {
      if (outcome.report == report) matching.push_back(outcome);
    }
    return matching;
  }

 private:
  void add(Outcome outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
    changed_.notify_all();
  }

  std::atomic<std::int64_t> timeout_{30};  // asked on the sending thread
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
};

std::shared_ptr<KLReport> beacon(std::string url) {
  return std::make_shared<KLReport>(std::move(url), KREImpressionEvent);
}

// transfersInFlight() drops only after the outcome calls have returned, so it is polled.
bool waitForNoTransfers(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (platform::HTTPSession::transfersInFlight() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class BeaconProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::main();  // this thread is the main thread
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(counter_.listening());
    manager().setDelegate(delegate_);
  }
  void TearDown() override {
    manager().setDelegate({});
    server_.stop();  // cuts the slow answers short
    EXPECT_TRUE(waitForNoTransfers(10s));
  }

  static KLReportsManager& manager() { return KLReportsManager::sharedReportsManager(); }

  testing::LocalServer server_;
  ConnectionCounter counter_;
  std::shared_ptr<OutcomeDelegate> delegate_ = std::make_shared<OutcomeDelegate>();
};

TEST_F(BeaconProbesTest, EachBeaconHasOneOutcomeWithinItsTimeoutAndOneRequest) {
  struct Expected {
    bool success;
    std::optional<std::int64_t> code;  // of the transfer error; absent: no error object
  };
  auto expected = [](Hostility hostility) -> Expected {
    switch (hostility) {
      case Hostility::Refused:
        return {false, platform::kTransferErrorCannotConnectToHost};
      case Hostility::Silent:
      case Hostility::Trickle:
        return {false, platform::kTransferErrorTimedOut};
      case Hostility::ServerError:
        return {false, std::nullopt};
      case Hostility::HugeBody:
        return {false, platform::kTransferErrorDataLengthExceedsMaximum};
      case Hostility::RedirectLoop:
        return {false, platform::kTransferErrorTooManyRedirects};
      case Hostility::RedirectToFile:
      case Hostility::RedirectToOther:
        return {false, platform::kTransferErrorUnsupportedURL};
      // A beacon asks for no content coding and ignores the body, so what the body holds,
      // however it is labelled, does not matter.
      case Hostility::CorruptGzip:
      case Hostility::GzipBomb:
      case Hostility::Empty:
      case Hostility::Binary:
        return {true, std::nullopt};
    }
    return {};
  };

  std::vector<std::pair<Hostility, std::shared_ptr<KLReport>>> sent;
  for (Hostility hostility : HostileAnswers::all()) {
    const std::string path = "/beacon/" + std::to_string(sent.size());
    auto report = beacon(HostileAnswers::install(server_, hostility, path) + "?cb=[CACHEBUSTING]");
    sent.emplace_back(hostility, report);
  }
  // All at once, as a session sends them; each is its own transfer. Slow answers meet a
  // one-second time-out, the others a limit they never reach, so that only their own fault
  // decides the outcome, also on a loaded machine.
  for (const auto& [hostility, report] : sent) {
    delegate_->setTimeout(HostileAnswers::isSlow(hostility) ? 1 : 30);
    manager().sendReport(report, KLReportingParams("UA"));
  }
  ASSERT_TRUE(delegate_->waitFor(sent.size(), 30s)) << "a beacon is held past its time-out";

  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& [hostility, report] = sent[i];
    SCOPED_TRACE(HostileAnswers::name(hostility));
    const auto outcomes = delegate_->outcomesFor(report);
    ASSERT_EQ(outcomes.size(), 1u);
    const Expected want = expected(hostility);
    EXPECT_EQ(outcomes[0].success, want.success);
    if (want.code) {
      ASSERT_NE(outcomes[0].error, nullptr);
      EXPECT_EQ(outcomes[0].error->code(), *want.code);
    } else {
      EXPECT_EQ(outcomes[0].error, nullptr);
    }
    const std::size_t requests = server_.requestCount("/beacon/" + std::to_string(i));
    if (hostility == Hostility::Refused) {
      EXPECT_EQ(requests, 0u);
    } else if (hostility == Hostility::RedirectLoop) {
      EXPECT_EQ(requests, 17u) << "the first request and the sixteen redirects allowed";
    } else {
      EXPECT_EQ(requests, 1u) << "a beacon is never retried";
    }
  }
}

TEST_F(BeaconProbesTest, BeaconsToOtherSchemesAreNeverRequested) {
  const std::vector<std::string> urls = {
      counter_.url("ftp", "/b?cb=[CACHEBUSTING]"),
      counter_.url("gopher", "/1b"),
      counter_.url("dict", "/d:word"),
      counter_.url("telnet"),
      counter_.url("ldap", "/dc=x"),
      counter_.url("smtp"),
      counter_.url("tftp", "/b"),
      counter_.url("klplayer4f1c2a9e", "/master.m3u8"),
      "file:///etc/passwd",
  };
  server_.redirect("/to-gopher", counter_.url("gopher", "/1b"));
  std::vector<std::shared_ptr<KLReport>> reports;
  for (const std::string& url : urls) reports.push_back(beacon(url));
  reports.push_back(beacon(server_.url("/to-gopher")));
  manager().sendReports(reports, KLReportingParams("UA"));
  ASSERT_TRUE(delegate_->waitFor(reports.size()));

  for (const auto& report : reports) {
    SCOPED_TRACE(*report->source());
    const auto outcomes = delegate_->outcomesFor(report);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].success);
    ASSERT_NE(outcomes[0].error, nullptr);
    EXPECT_EQ(outcomes[0].error->code(), platform::kTransferErrorUnsupportedURL);
  }
  EXPECT_EQ(counter_.count(), 0u);

  // The counter does see a beacon that is meant for it.
  auto http = beacon(counter_.url("http", "/b"));
  manager().sendReport(http, KLReportingParams("UA"));
  ASSERT_TRUE(delegate_->waitFor(reports.size() + 1));
  EXPECT_EQ(counter_.count(), 1u);
}

TEST_F(BeaconProbesTest, ErrorBeaconsToOtherSchemesAreNeverRequested) {
  using testing::inlineAd;
  using testing::linearCreative;
  // Both adverts have a click-through that is no URL, so each sends its error beacon.
  const std::string badClick = "<VideoClicks><ClickThrough>bad</ClickThrough></VideoClicks>";
  const auto parsed = testing::parseVAST(
      testing::vast(inlineAd("<Error>" + counter_.url("gopher", "/1e?c=[ERRORCODE]") + "</Error>" +
                                 linearCreative("00:00:10", badClick),
                             " id=\"a_KL_1\"") +
                    inlineAd("<Error>" + counter_.url("http", "/e?c=[ERRORCODE]") + "</Error>" +
                                 linearCreative("00:00:10", badClick),
                             " id=\"b_KL_2\"")));
  ASSERT_TRUE(parsed.ok);
  ASSERT_TRUE(delegate_->waitFor(2));

  std::size_t refused = 0;
  for (const auto& outcome : delegate_->outcomes()) {
    SCOPED_TRACE(outcome.report->source().value_or(""));
    if (outcome.report->source()->starts_with("gopher:")) {
      ASSERT_NE(outcome.error, nullptr);
      EXPECT_EQ(outcome.error->code(), platform::kTransferErrorUnsupportedURL);
      ++refused;
    }
  }
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(counter_.count(), 1u) << "only the http error beacon reaches a server";
}

TEST_F(BeaconProbesTest, WithoutADelegateASlowServerHoldsABeaconOnlyForTheDefaultTimeout) {
  manager().setDelegate({});
  // The limit is a setting: a short one keeps the test short.
  EXPECT_EQ(manager().defaultTimeout(), KLReportsManager::kDefaultTimeout);
  manager().setDefaultTimeout(1);
  const auto started = std::chrono::steady_clock::now();
  manager().sendReport(beacon(HostileAnswers::install(server_, Hostility::Silent, "/silent")),
                       KLReportingParams("UA"));
  manager().sendReport(beacon(HostileAnswers::install(server_, Hostility::Trickle, "/trickle")),
                       KLReportingParams("UA"));
  // The servers would hold the beacons for a minute.
  const auto limit = std::chrono::duration<double>(manager().defaultTimeout()) + 10s;
  ASSERT_TRUE(waitForNoTransfers(std::chrono::duration_cast<std::chrono::milliseconds>(limit)));
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::duration<double>(manager().defaultTimeout()) - 0.5s);
  EXPECT_EQ(server_.requestCount("/silent"), 1u);
  EXPECT_EQ(server_.requestCount("/trickle"), 1u);
}

}  // namespace
}  // namespace kalvora
