// Test doubles of the adapter and manager tests: a player whose state the test sets directly
// and that records the commands it receives, a recorder of the player notifications that one
// sender posts, a capture of the log, and recorders of what the integration manager tells the
// host's delegate and the player's observers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kalvora/KRAdBreak.h"
#include "kalvora/KRAdvert.h"
#include "kalvora/KRNonLinearCreative.h"
#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/integration/OrvKalvoraDelegate.h"
#include "kalvora/integration/OrvKalvoraVideoPlayer.h"
#include "kalvora/platform/Log.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"
#include "orvcore/OrvPlayer.h"

namespace kalvora::testing {

// Calls no observer by itself: the test calls the adapter's observer operations with it.
class FakeOrvPlayer : public orvcore::OrvPlayer {
 public:
  void handleUrl(const std::string& url) override { openedUrls.push_back(url); }
  void play() override { ++plays; }
  void pause() override { ++pauses; }
  void stop() override { ++stops; }
  void seekTo(double seconds) override { seeks.push_back(seconds); }
  double currentTime() const override { return time; }
  double duration() const override { return length; }
  orvcore::OrvPlaybackState playbackState() const override { return playback; }
  orvcore::OrvBufferingState bufferingState() const override { return buffering; }
  bool isMuted() const override { return muted; }
  void setMuted(bool value) override { muted = value; }

  // What the media player reads as its rate.
  void setRateNow(float rate) { mediaPlayer_.setCurrentRate(rate); }

  double time = 0;
  double length = 0;
  orvcore::OrvPlaybackState playback = orvcore::OrvPlaybackState::idle;
  orvcore::OrvBufferingState buffering = orvcore::OrvBufferingState::unknown;
  bool muted = false;
  std::vector<std::string> openedUrls;
  std::vector<double> seeks;
  int plays = 0;
  int pauses = 0;
  int stops = 0;
};

// One notification as the centre delivered it.
struct ReceivedNotification {
  std::string name;
  platform::Notification notification;
  bool onMainThread = false;
};

// Records the player notifications (and the adapter's ready notification) of one sender.
class NotificationRecorder {
 public:
  explicit NotificationRecorder(const void* sender) : sender_(sender) {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto record = [this](const platform::Notification& n) {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back({n.name, n, platform::RunLoop::onMainThread()});
    };
    for (std::string_view name : kKlPlayerNotifications) {
      center.addObserver(this, std::string(name), sender_, record);
    }
    center.addObserver(this, std::string(KlPlaybackReadyNotification), sender_, record);
  }
  ~NotificationRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

  std::vector<ReceivedNotification> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& r : received()) result.push_back(r.name);
    return result;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }

 private:
  const void* sender_;
  mutable std::mutex mutex_;
  std::vector<ReceivedNotification> received_;
};

// Collects the library's log lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    platform::Log::setSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { platform::Log::setSink(nullptr); }

  // Lines that end with the text.
  std::size_t count(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.ends_with(text) ? 1 : 0;
    return n;
  }
  bool contains(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Records what the host hears from the integration manager, one line per call.
class RecordingDelegate : public OrvKalvoraDelegate {
 public:
  void contentDidStart(double playhead) override { add("contentDidStart", playhead); }
  void contentDidPause(double playhead) override { add("contentDidPause", playhead); }
  void contentDidResume(double playhead) override { add("contentDidResume", playhead); }
  void contentDidEnd(double playhead) override { add("contentDidEnd", playhead); }
  void trackingEventDidOccur(std::int64_t type, std::shared_ptr<KRAdvert> advert) override {
    calls.push_back("trackingEvent " + std::to_string(type) + " " +
                    (advert ? advert->advertIdentifier() : ""));
  }
  void trackingEventDidOccur(std::int64_t type,
                             std::shared_ptr<KRNonLinearCreative> /*creative*/) override {
    calls.push_back("nonLinearTrackingEvent " + std::to_string(type));
  }
  void advertBreakDidStart(std::shared_ptr<KRAdBreak> adBreak) override {
    calls.push_back("advertBreakDidStart " + (adBreak ? adBreak->adBreakIdentifier() : ""));
  }
  void advertBreakDidEnd(std::shared_ptr<KRAdBreak> adBreak) override {
    calls.push_back("advertBreakDidEnd " + (adBreak ? adBreak->adBreakIdentifier() : ""));
  }
  void advertDidStart(std::shared_ptr<KRAdvert> advert) override {
    calls.push_back("advertDidStart " + (advert ? advert->advertIdentifier() : ""));
  }
  void advertDidEnd(std::shared_ptr<KRAdvert> advert) override {
    calls.push_back("advertDidEnd " + (advert ? advert->advertIdentifier() : ""));
  }
  void operationDidFailWithError(platform::ErrorPtr error) override {
    calls.push_back("operationDidFailWithError " + (error ? error->localizedDescription() : ""));
  }

  std::vector<std::string> calls;

 private:
  void add(const char* name, double playhead) {
    std::ostringstream line;
    line << name << " " << playhead;
    calls.push_back(line.str());
  }
};

// A player observer that records the ad information the manager hands to the player's observers.
class AdInfoRecorder : public orvcore::OrvPlayerEventObserver {
 public:
  void onAdBreakStartedWithBreak(const orvcore::AdBreakInfo& b) override { add("breakStart", b); }
  void onAdBreakEndedWithBreak(const orvcore::AdBreakInfo& b) override { add("breakEnd", b); }
  void onAdStartedWithAd(const orvcore::AdInfo& ad) override { add("adStart", ad); }
  void onAdEndedWithAd(const orvcore::AdInfo& ad) override { add("adEnd", ad); }

  std::vector<std::string> calls;

 private:
  void add(const char* name, const orvcore::AdBreakInfo& b) {
    std::ostringstream line;
    line << name << " ads=" << b.totalAds << " duration=" << b.duration
         << " index=" << b.breakIndex;
    calls.push_back(line.str());
  }
  void add(const char* name, const orvcore::AdInfo& ad) {
    std::ostringstream line;
    line << name << " " << ad.title << " " << ad.adDescription << " position=" << ad.position
         << " duration=" << ad.duration << " " << ad.vendor;
    calls.push_back(line.str());
  }
};

}  // namespace kalvora::testing
