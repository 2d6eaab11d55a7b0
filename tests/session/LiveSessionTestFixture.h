// LiveSessionTest: a fixture for the live session's tests under a manual clock.
//
// It gives each test a live session whose playback starts at the test's start (target
// duration 11 s), adverts built as a VAST poll leaves them, tags played at chosen times, and a
// record of the analytic events as short texts ("start a1", "a1 midpoint", "break end"). Main
// (test) thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/KRTimedMetadata.h"
#include "kalvora/platform/NotificationCenter.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLReport.h"
#include "model/KLTimelineMarker.h"
#include "reporting/KLReportsManager.h"
#include "session/KLLiveSession.h"
#include "support/MainLoopFixture.h"

namespace kalvora {

using Events = std::vector<std::string>;

inline std::string trackingName(std::int32_t type) {
  switch (type) {
    case KREImpressionEvent:
      return "impression";
    case KREStartEvent:
      return "start";
    case KREFirstQuartileEvent:
      return "firstQuartile";
    case KREMidpointEvent:
      return "midpoint";
    case KREThirdQuartileEvent:
      return "thirdQuartile";
    case KRECompleteEvent:
      return "complete";
    default:
      return std::to_string(type);
  }
}

class LiveSessionTest : public testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    KLReportsManager::sharedReportsManager().suppressReports(false);
    for (auto name : kKlAnalyticNotifications) {
      platform::NotificationCenter::defaultCenter().addObserver(
          this, std::string(name), &KLReportsManager::sharedReportsManager(),
          [this](const platform::Notification& n) { record(n); });
    }
    newSession();
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    ManualClockTest::TearDown();
  }

  // A fresh session whose playback starts now, with a target duration of 11 s.
  void newSession() {
    session_ = std::make_shared<KLLiveSession>();
    auto properties = std::make_shared<KRSessionProperties>();
    properties->setTargetDuration(11);
    properties->setAnalyticsUserAgent("Live-UA/1");
    session_->setProperties(properties);
    session_->setLiveStart(platform::now());
    events_.clear();
  }

  // An advert as a poll leaves it: start 0, end its duration, stub markers (no URL) at its
  // start, quartiles and completion, and an impression marker. Its identifier is its media id.
  static std::shared_ptr<KLAdvert> makeAdvert(const std::string& mediaId, double duration = 12,
                                              const std::string& urlBase = {}) {
    auto report = [&](KRETrackingEvent type, const std::string& name) {
      std::optional<std::string> url;
      if (!urlBase.empty()) url = urlBase + "/" + mediaId + "/" + name;
      return std::make_shared<KLReport>(url, type);
    };
    auto marker = [](double start, std::shared_ptr<KLReport> r) {
      auto m = std::make_shared<KLTimelineMarker>(start);
      m->setTrackingEvents({std::move(r)});
      return m;
    };
    auto advert = std::make_shared<KLAdvert>();
    advert->setIdentifier(mediaId);
    advert->setKlAdId(mediaId);
    advert->setEnd(duration);
    auto linear = std::make_shared<KLLinearCreative>();
    linear->setDuration(duration);
    linear->setTimeBasedTrackingEvents({
        marker(0, report(KREStartEvent, "start")),
        marker(duration / 4, report(KREFirstQuartileEvent, "firstQuartile")),
        marker(duration / 2, report(KREMidpointEvent, "midpoint")),
        marker(duration * 3 / 4, report(KREThirdQuartileEvent, "thirdQuartile")),
        marker(duration, report(KRECompleteEvent, "complete")),
    });
    advert->setLinearCreative(linear);
    advert->setImpressionMarker(marker(0, report(KREImpressionEvent, "impression")));
    return advert;
  }
  // Adds the advert to the break the way a VAST poll does.
  std::shared_ptr<KLAdvert> addAdvert(std::shared_ptr<KLAdvert> advert) {
    std::lock_guard<platform::RecursiveMutex> guard(session_->lock());
    auto adBreak = session_->firstAdBreak();
    adBreak->addAdvert(advert);
    adBreak->setEnd(adBreak->end() + advert->end());
    return advert;
  }
  std::shared_ptr<KLAdvert> addAdvert(const std::string& mediaId, double duration = 12) {
    return addAdvert(makeAdvert(mediaId, duration));
  }

  static std::shared_ptr<KRTimedMetadata> makeTag(const std::string& media, std::int64_t n,
                                                  std::int64_t m, const std::string& type) {
    return KRTimedMetadata::initWithMediaId(media, m, n, type, 0, platform::now());
  }
  void tag(const std::string& media, std::int64_t n, std::int64_t m, const std::string& type) {
    session_->handleTimedMetaData(makeTag(media, n, m, type));
  }

  // Plays tags at times (seconds from the call) of one advert of `count` segments.
  struct Step {
    double at;
    std::int64_t segment;
    const char* type;
  };
  void play(const std::string& media, std::int64_t count, const std::vector<Step>& steps) {
    const double origin = elapsedSeconds();
    for (const auto& step : steps) {
      advance(origin + step.at - elapsedSeconds());
      tag(media, step.segment, count, step.type);
    }
  }

  // The events published since the last call.
  Events takeEvents() {
    Events taken;
    taken.swap(events_);
    return taken;
  }

  std::shared_ptr<KLLiveSession> session_;

 private:
  void record(const platform::Notification& n) {
    std::string advert;
    if (auto* a = n.get<std::shared_ptr<KRAdvert>>(kKlAdvertItem))
      advert = (*a)->advertIdentifier();
    std::string text;
    if (n.name == KlAdvertBreakStartNotification) text = "break start";
    if (n.name == KlAdvertBreakEndNotification) text = "break end";
    if (n.name == KlAdvertStartNotification) text = "start " + advert;
    if (n.name == KlAdvertEndNotification) text = "end " + advert;
    if (n.name == KlAdvertTrackingEventNotification) {
      const auto* type = n.get<std::int32_t>(kKlTrackingEvent);
      text = advert + " " + trackingName(type ? *type : -1);
    }
    if (text.empty()) text = n.name;
    events_.push_back(std::move(text));
  }
  Events events_;
};

}  // namespace kalvora
