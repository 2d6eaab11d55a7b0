// A fixture for the playhead-driven sessions: breaks and adverts at absolute stream times with
// impression and quartile beacons, a recorder of the analytic events, and a beacon sink.
//
// Events are recorded as lines ("break start mid", "advert end a3", "content pause 600"), each
// prefixed by the playhead of the heartbeat that caused it when the test drives the session
// through play(). Beacons go to a local server; every report URL names its advert and event
// ("ad=a3&ev=midpoint"). Main (test) thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/platform/NotificationCenter.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLMediaFile.h"
#include "model/KLReport.h"
#include "model/KLTimelineMarker.h"
#include "platform/HTTPSession.h"
#include "reporting/KLReportsManager.h"
#include "session/KLNonLinearSession.h"
#include "support/LocalServer.h"
#include "support/MainLoopFixture.h"

namespace kalvora::testing {

inline std::string formatSeconds(double seconds) {
  std::ostringstream out;
  out << seconds;
  return out.str();
}

class NonLinearSessionTest : public ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    ASSERT_TRUE(server_.start());
    server_.serve("/b", 200, "");
    KLReportsManager::sharedReportsManager().suppressReports(false);
    properties_->setAnalyticsUserAgent("NonLinear-UA/1");
    useSession(std::make_shared<KLNonLinearSession>());
    for (auto name : kKlAnalyticNotifications) {
      platform::NotificationCenter::defaultCenter().addObserver(
          this, std::string(name), &KLReportsManager::sharedReportsManager(),
          [this](const platform::Notification& n) { record(n); });
    }
  }

  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    waitForBeacons();
    server_.stop();
    ManualClockTest::TearDown();
  }

  void useSession(std::shared_ptr<KLNonLinearSession> session) {
    session_ = std::move(session);
    session_->setProperties(properties_);
  }

  // An advert with one impression report (or `impressions`), and start, quartile and complete
  // markers at its absolute times.
  std::shared_ptr<KLAdvert> advert(const std::string& id, double start, double end,
                                   int impressions = 1) {
    auto ad = std::make_shared<KLAdvert>();
    ad->setIdentifier(id);
    ad->setStart(start);
    ad->setEnd(end);
    auto linear = std::make_shared<KLLinearCreative>();
    auto media =
        std::make_shared<KLMediaFile>("800", std::nullopt, "video/mp4", std::nullopt, std::nullopt);
    media->setSource("http://cdn.test/" + id + ".mp4");
    linear->addMediaFile(media);
    const double quarter = (end - start) / 4;
    const std::pair<const char*, KRETrackingEvent> quartiles[] = {
        {"start", KREStartEvent},
        {"firstQuartile", KREFirstQuartileEvent},
        {"midpoint", KREMidpointEvent},
        {"thirdQuartile", KREThirdQuartileEvent},
        {"complete", KRECompleteEvent}};
    KLTimelineMarkerList markers;
    for (int i = 0; i < 5; ++i) {
      auto marker = std::make_shared<KLTimelineMarker>(start + i * quarter);
      marker->addTrackingEvent(report(id, quartiles[i].first, quartiles[i].second));
      markers.push_back(marker);
    }
    linear->setTimeBasedTrackingEvents(markers);
    ad->setLinearCreative(linear);
    for (int i = 0; i < impressions; ++i) {
      ad->addTrackingEvent(
          report(id, i == 0 ? "impression" : "impression" + std::to_string(i), KREImpressionEvent));
    }
    ad->groupImpressionReports();
    return ad;
  }

  std::shared_ptr<KLReport> report(const std::string& id, const std::string& event,
                                   KRETrackingEvent type) {
    return std::make_shared<KLReport>(server_.url("/b?ad=" + id + "&ev=" + event), type);
  }

  // Appends a break to the session; its adverts as given.
  std::shared_ptr<KLAdBreak> addBreak(const std::string& id, double start, double end,
                                      std::vector<std::shared_ptr<KLAdvert>> adverts) {
    auto adBreak = std::make_shared<KLAdBreak>();
    adBreak->setIdentifier(id);
    adBreak->setStart(start);
    adBreak->setEnd(end);
    adBreak->setAdvertArray(std::move(adverts));
    session_->appendAdBreak(adBreak);
    return adBreak;
  }

  // Heartbeats every 0.2 s from `from` up to and including `to`; positions are the doubles
  // nearest to the tenths, as a player reports them, not sums that drift.
  void play(double from, double to) {
    const auto first = std::llround(from * 10);
    const auto last = std::llround(to * 10);
    for (auto tenth = first; tenth <= last; tenth += 2) beat(static_cast<double>(tenth) / 10);
  }
  void beat(double playhead) { beat(*session_, playhead); }
  // Through a reference, for tests whose observers drop session_ during the tick.
  void beat(KLNonLinearSession& session, double playhead) {
    tick_ = formatSeconds(playhead) + " ";
    session.handleHeartbeat(playhead);
    tick_.clear();
  }

  // The recorded lines without the tracking events, and the tracking events of one advert.
  std::vector<std::string> lifecycle() const {
    std::vector<std::string> out;
    for (const auto& line : lines_) {
      if (line.find(" track ") == std::string::npos) out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> tracked(const std::string& id) const {
    std::vector<std::string> out;
    const std::string marker = " track " + id + " ";
    for (const auto& line : lines_) {
      auto at = line.find(marker);
      if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
    }
    return out;
  }
  void clearLines() { lines_.clear(); }

  // The beacon events received per advert, in arrival order, once every send has finished.
  std::map<std::string, std::vector<std::string>> beacons() {
    waitForBeacons();
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& request : server_.requestsFor("/b")) {
      const auto amp = request.query.find('&');
      if (amp == std::string::npos) continue;
      out[request.query.substr(3, amp - 3)].push_back(request.query.substr(amp + 4));
    }
    return out;
  }
  // Sorted, as beacons are sent in parallel.
  std::vector<std::string> beaconsOf(const std::string& id) {
    auto all = beacons();
    auto list = all[id];
    std::sort(list.begin(), list.end());
    return list;
  }

  static std::vector<std::string> sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
  }
  static std::vector<std::string> allBeacons() {
    return sorted(
        {"impression", "start", "firstQuartile", "midpoint", "thirdQuartile", "complete"});
  }

  static void waitForBeacons() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::HTTPSession::transfersInFlight() > 0 &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  LocalServer server_;
  std::shared_ptr<KRSessionProperties> properties_ = std::make_shared<KRSessionProperties>();
  std::shared_ptr<KLNonLinearSession> session_;
  std::vector<std::string> lines_;

 private:
  void record(const platform::Notification& n) {
    std::string line = tick_;
    auto kind = n.name.substr(2, n.name.size() - 2 - std::string_view("Notification").size());
    if (const auto* position = n.get<double>(kKlPlayheadPosition)) {
      // "ContentPause" -> "content pause 600"
      line += "content " + lower(kind.substr(7)) + " " + formatSeconds(*position);
    } else if (const auto* adBreak = n.get<std::shared_ptr<KRAdBreak>>(kKlAdBreakItem)) {
      line += std::string("break ") + (kind == "AdvertBreakStart" ? "start " : "end ") +
              (*adBreak)->adBreakIdentifier();
    } else if (const auto* ad = n.get<std::shared_ptr<KRAdvert>>(kKlAdvertItem)) {
      if (const auto* type = n.get<std::int32_t>(kKlTrackingEvent)) {
        line += "track " + (*ad)->advertIdentifier() + " " + typeName(*type);
      } else {
        line += std::string("advert ") + (kind == "AdvertStart" ? "start " : "end ") +
                (*ad)->advertIdentifier();
      }
    } else {
      line += n.name;
    }
    lines_.push_back(line);
  }
  static std::string typeName(std::int32_t type) {
    static const std::map<std::int32_t, std::string> names = {
        {KREImpressionEvent, "impression"},       {KREStartEvent, "start"},
        {KREFirstQuartileEvent, "firstQuartile"}, {KREMidpointEvent, "midpoint"},
        {KREThirdQuartileEvent, "thirdQuartile"}, {KRECompleteEvent, "complete"}};
    const auto found = names.find(type);
    return found != names.end() ? found->second : std::to_string(type);
  }
  static std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  std::string tick_;
};

}  // namespace kalvora::testing
