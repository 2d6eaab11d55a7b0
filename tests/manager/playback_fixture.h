// PlaybackTest: a manual-clock fixture with session managers of the four stream kinds ready to
// play, a fake player whose currentTime the test sets, a recording analytic observer and a
// server on 127.0.0.1 for polls and beacons. Main thread only.
//
// Managers are made without loading a stream: live and live pause on the adapter path, on
// demand and start-over through a load that fails over (its session stays, without analytics;
// with analytics the analytics URL is set and the load reported once more as parsed).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kalvora/KRAdvert.h"
#include "kalvora/KRAnalyticObserver.h"
#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/KRVideoPlayer.h"
#include "kalvora/platform/NotificationCenter.h"
#include "manager/recording_session_observer.h"
#include "session/KLSession.h"
#include "support/LocalServer.h"
#include "support/MainLoopFixture.h"

namespace kalvora::testing {

class FakePlayer : public KRVideoPlayer {
 public:
  double currentTime() const override {
    ++reads;
    return time;
  }
  double duration() const override { return 0; }
  float rate() const override { return 1; }
  void setRate(float) override {}
  void initWithStreamSource(const platform::URL&) override {}

  double time = 0;
  // Every playhead tick reads the time once, so this counts the ticks.
  mutable int reads = 0;
};

// Records each analytic event as one line ("contentDidStart 0", "tracking 8", "vast <text>").
class RecordingAnalyticObserver : public KRAnalyticObserver {
 public:
  void contentDidStart(double p) override { add("contentDidStart", p); }
  void contentDidEnd(double p) override { add("contentDidEnd", p); }
  void trackingEventDidOccur(std::int64_t type, std::shared_ptr<KRAdvert> advert) override {
    add("tracking", static_cast<double>(type));
    adverts.push_back(std::move(advert));
  }
  void linearClickThroughDidOccur(std::shared_ptr<KRLinearCreative> c) override {
    events.push_back("linearClickThrough");
    items.push_back(c.get());
  }
  void nonlinearClickThroughDidOccur(std::shared_ptr<KRNonLinearCreative> c) override {
    events.push_back("nonlinearClickThrough");
    items.push_back(c.get());
  }
  void iconClickThroughDidOccur(std::shared_ptr<KRIndustryIcon> icon) override {
    events.push_back("iconClickThrough");
    items.push_back(icon.get());
  }
  void iconViewDidOccur(std::shared_ptr<KRIndustryIcon> icon) override {
    events.push_back("iconView");
    items.push_back(icon.get());
  }
  void vastPayloadReceived(const std::string& payload) override {
    events.push_back("vast " + payload);
  }
  void timelineUpdateReceived(const std::string& payload) override {
    events.push_back("vmap " + payload);
  }

  std::vector<std::string> events;
  std::vector<std::shared_ptr<KRAdvert>> adverts;
  std::vector<const void*> items;

 private:
  void add(const char* name, double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    events.push_back(std::string(name) + " " + text);
  }
};

class PlaybackTest : public ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    ASSERT_TRUE(server_.start());
    // Polls and loads that reach the server fail, as they do where polling is not built.
    server_.serve("/analytics", 404, "");
    server_.serve("/pause", 404, "");
    server_.serve("/stream.m3u8", 404, "");
    server_.serve("/beacon", 200, "");
  }

  void TearDown() override {
    for (const auto& manager : managers_) manager->shutdown();
    observer_->release();
    managers_.clear();
    ManualClockTest::TearDown();
  }

  // A manager of the kind, observing player_, with recorder_ subscribed.
  std::shared_ptr<KLSessionManager> makeManager(std::int64_t mode, bool analytics = true,
                                                KRSessionProperties properties = {}) {
    const std::string analyticsURL = analytics ? server_.url("/analytics") : "";
    const auto stream = platform::URL::fromString(server_.url("/stream.m3u8"));
    std::shared_ptr<KLSessionManager> manager;
    if (mode == kPlaybackModeLive || mode == kPlaybackModeLivePause) {
      manager = KLSessionManager::initWithProxyURL(*stream, analyticsURL, server_.url("/pause"),
                                                   properties, observer_, nullptr, mode);
    } else {
      properties.setFailoverURL(platform::URL::fromString(server_.url("/failover.m3u8")));
      const std::size_t before = observer_->calls();
      manager = mode == kPlaybackModeVoD
                    ? KLSessionManager::initWithVoDURL(stream, properties, observer_)
                    : KLSessionManager::initWithVLiveURL(stream, properties, observer_);
      EXPECT_TRUE(runUntil([&] { return observer_->calls() > before; }));
      if (analytics) {
        manager->session()->setAnalyticUrl(analyticsURL);
        manager->requestingNonLinearSessionDidParseData();
      }
    }
    runUntilIdle();
    EXPECT_NE(manager->session(), nullptr);
    EXPECT_TRUE(manager->setVideoPlayer(player_));
    manager->subscribeToAnalyticEvents(recorder_);
    managers_.push_back(manager);
    return manager;
  }

  void post(std::string_view name, platform::UserInfo info = {}) {
    platform::NotificationCenter::defaultCenter().post(name, player_.get(), std::move(info));
  }
  void postWithPlayhead(std::string_view name, double playhead) {
    platform::UserInfo info;
    setPlayhead(info, playhead);
    post(name, std::move(info));
  }

  // Seconds until the earliest timer fires; -1 when none is scheduled.
  double secondsToNextTimer() {
    auto next = mainLoop().nextTimerFireTime();
    return next ? platform::durationToSeconds(*next - steadyNow()) : -1;
  }
  // Waits for the ad-server poll under way to report (the provider reports from its queue).
  bool waitForPollResult(const std::shared_ptr<KLSessionManager>& manager) {
    return runUntil([&] { return !manager->adServerPollInFlight(); });
  }

  LocalServer server_;
  std::shared_ptr<FakePlayer> player_ = std::make_shared<FakePlayer>();
  std::shared_ptr<RecordingSessionObserver> observer_ =
      std::make_shared<RecordingSessionObserver>();
  std::shared_ptr<RecordingAnalyticObserver> recorder_ =
      std::make_shared<RecordingAnalyticObserver>();
  std::vector<std::shared_ptr<KLSessionManager>> managers_;
};

}  // namespace kalvora::testing
