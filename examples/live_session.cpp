// A host app in one file: it opens a live stream, plays it on a stand-in player and prints every
// analytic event the library reports, then ends by itself.
//
//   live_session STREAM_URL [SECONDS]
//
// It ends with status 0 once the session was initialised and SECONDS (default 3) of playback
// passed, and with status 1 as soon as the library reports a failure.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "kalvora/KRAdBreak.h"
#include "kalvora/KRAdvert.h"
#include "kalvora/KRAnalyticObserver.h"
#include "kalvora/KRError.h"
#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/KRSessionManager.h"
#include "kalvora/KRSessionManagerObserver.h"
#include "kalvora/KRStream.h"
#include "kalvora/KRVideoPlayer.h"
#include "kalvora/platform/Log.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"

using namespace kalvora;

namespace {

int exitStatus = 1;

void finish(int status) {
  exitStatus = status;
  platform::RunLoop::main().stop();
}

// Stands in for the app's real player: its playhead is the time since play().
class WallClockPlayer : public KRVideoPlayer {
 public:
  double currentTime() const override {
    if (!playing_) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  double duration() const override { return 0; }
  float rate() const override { return playing_ ? 1.0f : 0.0f; }
  void setRate(float) override {}
  void initWithStreamSource(const platform::URL& source) override {
    std::cout << "player: plays " << source.absoluteString() << std::endl;
  }
  // A real player posts the player notifications as its state changes; the library follows them.
  void play() override {
    started_ = std::chrono::steady_clock::now();
    playing_ = true;
    platform::UserInfo info;
    setPlayhead(info, 0.0);
    platform::NotificationCenter::defaultCenter().post(KlPlaybackStartedNotification, this, info);
  }

 private:
  std::chrono::steady_clock::time_point started_;
  bool playing_ = false;
};

class PrintingAnalyticObserver : public KRAnalyticObserver {
 public:
  void contentDidStart(double position) override { print("content start", position); }
  void contentDidEnd(double position) override { print("content end", position); }
  void advertBreakDidStart(std::shared_ptr<KRAdBreak> adBreak) override {
    std::cout << "event: ad break start, " << adBreak->adverts().size() << " adverts" << std::endl;
  }
  void advertBreakDidEnd(std::shared_ptr<KRAdBreak>) override {
    std::cout << "event: ad break end" << std::endl;
  }
  std::optional<std::vector<std::string>> advertDidStart(
      std::shared_ptr<KRAdvert> advert) override {
    std::cout << "event: advert start " << advert->advertIdentifier() << std::endl;
    return std::nullopt;
  }
  void advertDidEnd(std::shared_ptr<KRAdvert> advert) override {
    std::cout << "event: advert end " << advert->advertIdentifier() << std::endl;
  }
  void trackingEventDidOccur(std::int64_t type, std::shared_ptr<KRAdvert>) override {
    std::cout << "event: tracking event " << type << std::endl;
  }
  void vastPayloadReceived(const std::string& payload) override {
    std::cout << "event: VAST received, " << payload.size() << " bytes" << std::endl;
  }

 private:
  static void print(std::string_view what, double position) {
    std::cout << "event: " << what << " at " << position << " s" << std::endl;
  }
};

class SessionObserver : public KRSessionManagerObserver {
 public:
  explicit SessionObserver(double seconds) : seconds_(seconds) {}

  void sessionDidInitialise(std::shared_ptr<KRSessionManager> manager,
                            std::shared_ptr<KRStream> stream) override {
    manager_ = manager;  // the app keeps the manager from here on
    std::cout << "session: initialised, state " << manager->initialisationState() << std::endl;
    manager->subscribeToAnalyticEvents(std::make_shared<PrintingAnalyticObserver>());
    if (stream && stream->streamSource()) player_->initWithStreamSource(*stream->streamSource());
    manager->setVideoPlayer(player_);
    player_->play();
    platform::RunLoop::main().scheduleTimer(seconds_, false, [this](platform::Timer&) {
      // shutdown lets go of this observer, and so of the manager that the observer keeps: hold
      // the manager here until the call is over, and touch nothing of the observer after it.
      auto manager = std::move(manager_);
      manager->shutdown();
      finish(EXIT_SUCCESS);
    });
  }
  void operationDidFailWithError(platform::ErrorPtr error) override {
    std::cerr << "session: failed: " << KRErrorName(*error).value_or("error") << ", "
              << KRErrorToString(error) << std::endl;
    finish(EXIT_FAILURE);
  }

 private:
  double seconds_;
  std::shared_ptr<WallClockPlayer> player_ = std::make_shared<WallClockPlayer>();
  std::shared_ptr<KRSessionManager> manager_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " STREAM_URL [SECONDS]" << std::endl;
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;

  // The library's log lines go wherever the app logs.
  platform::Log::setSink([](std::string_view line) { std::clog << "[kalvora] " << line << "\n"; });

  KRSessionProperties properties;
  properties.setTimeout(10.0);
  KRSessionManager::createForLive(platform::URL::fromString(argv[1]), properties,
                                  std::make_shared<SessionObserver>(seconds));
  // Everything the library tells the app arrives on this thread, the main run loop's.
  platform::RunLoop::main().run();
  return exitStatus;
}
