// RealPlayerTest: plays one of the simulator's generated streams for real, end to end: the
// in-process ad-service simulator over real HTTP, the integration manager (OrvKalvoraManager)
// on the library's session, and the demuxing player playing in real time.
//
// Everything that matters for timing is stamped with the player's own playhead when it happens:
// the delegate's callbacks (on the main thread), the beacons as the reports manager sends them
// (on the sending thread) and the timed-metadata tags as the player hands them out (on its
// thread). These tests run in real time by nature; they wait for what they expect on the main
// run loop with a bounded deadline, never for a fixed time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRAdBreak.h"
#include "kalvora/KRAdvert.h"
#include "kalvora/KRETrackingEvent.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/integration/OrvKalvoraManager.h"
#include "kalvora/platform/RunLoop.h"
#include "model/KLReport.h"
#include "orvcore/OrvDemuxPlayer.h"
#include "reporting/KLReportsManager.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora::testing {

// One thing that happened, with the player's playhead at that moment.
struct PlayedEvent {
  std::string name;    // "advertDidStart", "beacon:firstQuartile", ...
  std::string advert;  // the advert's identifier ("sim-ad-ls-1"), empty for none
  double playhead = 0;
};

// Where the stream puts something, on the player's playhead clock.
struct Cue {
  std::string name;
  std::string advert;
  double playhead = 0;
  // Where it may fall instead: a marker due on a tag's very instant fires on that tag or on the
  // next one, as the milliseconds of that run's delays fall.
  std::optional<double> orPlayhead = std::nullopt;
};

// The most an event may be away from its cue.
inline constexpr double kCueTolerance = 0.25;

class PlayedEvents {
 public:
  void add(PlayedEvent event) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<PlayedEvent> all() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  bool has(const std::string& name, const std::string& advert = {}) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& event : events_) {
      if (event.name == name && (advert.empty() || event.advert == advert)) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PlayedEvent> events_;
};

// The host's delegate: every callback, stamped with the player's playhead.
class StampingDelegate final : public OrvKalvoraDelegate {
 public:
  StampingDelegate(std::shared_ptr<orvcore::OrvPlayer> player, std::shared_ptr<PlayedEvents> events)
      : player_(std::move(player)), events_(std::move(events)) {}

  void contentDidStart(double) override { stamp("contentDidStart", {}); }
  void contentDidPause(double) override { stamp("contentDidPause", {}); }
  void contentDidResume(double) override { stamp("contentDidResume", {}); }
  void contentDidEnd(double) override { stamp("contentDidEnd", {}); }
  void trackingEventDidOccur(std::int64_t, std::shared_ptr<KRAdvert>) override {}
  void trackingEventDidOccur(std::int64_t, std::shared_ptr<KRNonLinearCreative>) override {}
  void advertBreakDidStart(std::shared_ptr<KRAdBreak>) override {
    stamp("advertBreakDidStart", {});
  }
  void advertBreakDidEnd(std::shared_ptr<KRAdBreak>) override { stamp("advertBreakDidEnd", {}); }
  void advertDidStart(std::shared_ptr<KRAdvert> advert) override {
    stamp("advertDidStart", advert ? advert->advertIdentifier() : "");
  }
  void advertDidEnd(std::shared_ptr<KRAdvert> advert) override {
    stamp("advertDidEnd", advert ? advert->advertIdentifier() : "");
  }
  void operationDidFailWithError(platform::ErrorPtr) override { stamp("operationDidFail", {}); }

 private:
  void stamp(const char* name, const std::string& advert) {
    events_->add({name, advert, player_->currentTime()});
  }

  std::shared_ptr<orvcore::OrvPlayer> player_;
  std::shared_ptr<PlayedEvents> events_;
};

class RealPlayerTest : public ::testing::Test {
 protected:
  // Every beacon an advert of the simulator's scenarios sends, once each.
  inline static const std::vector<std::string> kAdvertBeacons = {
      "impression", "start", "firstQuartile", "midpoint", "thirdQuartile", "complete"};

  void SetUp() override {
    platform::RunLoop::main().reset();
    ASSERT_TRUE(simulator_.start(0));
    player_ = std::make_shared<orvcore::OrvDemuxPlayer>();
    std::weak_ptr<orvcore::OrvPlayer> weakPlayer = player_;
    auto events = events_;
    KLReportsManager::sharedReportsManager().setSendObserver(
        [weakPlayer, events](const std::shared_ptr<KLReport>&, const std::string& url) {
          const auto player = weakPlayer.lock();
          events->add(
              {"beacon:" + beaconType(url), advertOf(url), player ? player->currentTime() : -1});
        });
  }

  void TearDown() override {
    if (player_) player_->stop();
    // The manager's cleanup (willStop) reaches the main thread through the queue.
    platform::RunLoop::main().runUntilIdle();
    KLReportsManager::sharedReportsManager().setSendObserver({});
    manager_.reset();
    simulator_.stop();
    platform::RunLoop::main().reset();
  }

  void play(const std::string& url, KalvoraStreamType type) {
    KRSessionProperties properties;
    properties.setTimeout(5);
    manager_ =
        OrvKalvoraManager::create(url, player_, properties, type,
                                  std::make_shared<StampingDelegate>(player_, events_), false);
  }

  // Runs the main loop until the predicate holds; false when the deadline passes first.
  static bool waitFor(const std::function<bool()>& predicate, std::chrono::seconds deadline) {
    return platform::RunLoop::main().runUntil(predicate, deadline);
  }

  // The beacons the simulator recorded for the scenario: advert → event → count.
  std::map<std::string, std::map<std::string, int>> recordedBeacons(const std::string& scenario) {
    std::map<std::string, std::map<std::string, int>> counts;
    for (const auto& request : simulator_.requestsMatching("/beacon/" + scenario + "/")) {
      ++counts[advertOf("?" + request.query)][beaconType(request.path)];
    }
    return counts;
  }

  std::size_t recordedBeaconCount(const std::string& scenario) {
    return simulator_.requestsMatching("/beacon/" + scenario + "/").size();
  }

  // The simulator must have received each of the adverts' beacons exactly once, and no others.
  void expectEveryBeaconOnce(const std::string& scenario, const std::vector<std::string>& adverts) {
    std::map<std::string, int> once;
    for (const auto& name : kAdvertBeacons) once[name] = 1;
    auto recorded = recordedBeacons(scenario);
    for (const auto& advert : adverts) {
      EXPECT_EQ(recorded[advert], once) << advert;
      recorded.erase(advert);
    }
    EXPECT_TRUE(recorded.empty()) << recorded.size() << " more adverts' beacons";
  }

  // Each cue's event must have happened once, within kCueTolerance of the cue.
  void expectOnCue(const std::vector<Cue>& cues) {
    const auto played = events_->all();
    for (const Cue& cue : cues) {
      std::vector<double> at;
      for (const auto& event : played) {
        if (event.name == cue.name && event.advert == cue.advert) at.push_back(event.playhead);
      }
      ASSERT_EQ(at.size(), 1u) << cue.name << " of " << cue.advert;
      const bool onCue =
          std::fabs(at.front() - cue.playhead) <= kCueTolerance ||
          (cue.orPlayhead && std::fabs(at.front() - *cue.orPlayhead) <= kCueTolerance);
      EXPECT_TRUE(onCue) << cue.name << " of " << cue.advert << " at playhead " << at.front()
                         << ", due at " << cue.playhead
                         << (cue.orPlayhead ? " or " + std::to_string(*cue.orPlayhead) : "");
    }
  }

  // The query's "ad=" value: the simulator's trackers name their advert so.
  static std::string advertOf(const std::string& url) {
    const std::size_t at = url.find("ad=");
    if (at == std::string::npos || (url[at - 1] != '?' && url[at - 1] != '&')) return {};
    return url.substr(at + 3, url.find('&', at) - at - 3);
  }
  // The last path step: the simulator's trackers are ".../beacon/<scenario>/<event>".
  static std::string beaconType(const std::string& url) {
    const std::string path = url.substr(0, url.find('?'));
    return path.substr(path.rfind('/') + 1);
  }

  simulator::AdServiceSimulator simulator_;
  std::shared_ptr<PlayedEvents> events_ = std::make_shared<PlayedEvents>();
  std::shared_ptr<orvcore::OrvDemuxPlayer> player_;
  std::shared_ptr<OrvKalvoraManager> manager_;
};

}  // namespace kalvora::testing
