// OrvKalvoraVideoPlayer: presents a player of the framework (orvcore::OrvPlayer) to the library
// as a KRVideoPlayer, and turns what the player reports into the library's player notifications
// (kalvora/KRPlayerNotifications.h), with the adapter as their sender.
//
// The integration manager makes one per initialised session: create() on the stream URL the
// service returned, then attachPlayer(), which registers the adapter with the player and opens
// the stream. Through the init proxy (useProxy) it is made and attached before any session
// exists, on the session adapter's player URL, since the player's request for that URL is what
// initialises the session; the session manager gets it once initialised, and a readiness that
// came first is read from initialised(). play() reports a start or a resume to the library; it
// does not start the player, which the framework and the host do.
//
// Threads: commands (play, pause, stop, seekToTime, setRate, setCanvas, attachPlayer) on the
// main thread. The player may call the observer operations on any thread: each is handed to the
// main thread (run at once when already there), in the order they came, before it touches the
// adapter's state, so every notification is posted on the main thread. Own it by the
// std::shared_ptr that create() gives; letting it go unregisters it from the player.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRVideoPlayer.h"
#include "kalvora/platform/Error.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/URL.h"
#include "orvcore/OrvPlayer.h"
#include "orvcore/OrvPlayerEventObserver.h"

namespace kalvora {

// Posted by the adapter (as sender) when its stream is ready to play, with no user information.
// The session manager does not observe it; the integration manager starts playback on it.
inline constexpr std::string_view KlPlaybackReadyNotification = "KlPlaybackReadyNotification";

class OrvKalvoraVideoPlayer final : public KRVideoPlayer,
                                    public orvcore::OrvPlayerEventObserver,
                                    public std::enable_shared_from_this<OrvKalvoraVideoPlayer> {
 public:
  enum class Initialised { notInitialised, initialisedReady, initialisedPlaying };

  // Domain, code and description of the one error every error notification carries.
  static constexpr std::string_view kErrorDomain = "OrvKRVideoPlayer";
  static constexpr std::int64_t kErrorCode = 0;
  static constexpr std::string_view kErrorDescription = "Unknown";

  // initWithStreamSource: an adapter for the stream, with no player yet.
  static std::shared_ptr<OrvKalvoraVideoPlayer> create(const platform::URL& streamSource);
  ~OrvKalvoraVideoPlayer() override;

  OrvKalvoraVideoPlayer(const OrvKalvoraVideoPlayer&) = delete;
  OrvKalvoraVideoPlayer& operator=(const OrvKalvoraVideoPlayer&) = delete;

  // Registers with the player (replacing an earlier player's registration), then asks it to
  // open streamSource.
  void attachPlayer(std::shared_ptr<orvcore::OrvPlayer> player);

  const std::optional<std::string>& streamSource() const { return streamSource_; }
  const std::shared_ptr<orvcore::OrvPlayer>& orvPlayer() const { return orvPlayer_; }
  Initialised initialised() const { return initialised_; }
  bool isPaused() const { return isPaused_; }
  bool isStalled() const { return isStalled_; }

  // The error of every KlPlaybackErrorNotification: one object, shared.
  static platform::ErrorPtr adapterError();
  // The sender identity of the adapter's notifications, as the session manager observes it.
  const void* notificationSender() const { return static_cast<const KRVideoPlayer*>(this); }

  // KRVideoPlayer. Without a player the readers answer 0 and the commands do nothing; times
  // that are not finite read as 0.
  double currentTime() const override;
  double duration() const override;
  float rate() const override;
  void setRate(float rate) override;
  // Sets streamSource; the player opens it at the next attachPlayer.
  void initWithStreamSource(const platform::URL& streamSource) override;
  // canvas: an orvcore::OrvView that the host holds (a std::shared_ptr<orvcore::OrvView>
  // converted to std::shared_ptr<void>). The adapter adds a video layer of the player to the
  // view's layer, sized to the view and centred on it. Anything else must not be passed.
  void setCanvas(std::shared_ptr<void> canvas) override;
  void play() override;
  void stop() override;
  void pause() override;
  // The completion is not called: the framework reports no end of a seek.
  void seekToTime(double seconds, std::function<void(bool)> completion) override;

  // orvcore::OrvPlayerEventObserver
  void streamReadyToPlay(orvcore::OrvPlayer& player) override;
  void onBufferingStateChanged(orvcore::OrvPlayer& player) override;
  void onPlaybackStateChanged(orvcore::OrvPlayer& player) override;
  void onPlaybackStalled(orvcore::OrvPlayer& player) override;
  void onPlaybackEnded(orvcore::OrvPlayer& player) override;
  void onOrvError(orvcore::OrvPlayer& player, std::int64_t code) override;
  void onMuteStateChangeWithIsMuted(bool isMuted) override;
  void onTimedMetadata(orvcore::OrvPlayer& player,
                       const std::vector<orvcore::OrvMetadataItem>& metadata) override;

 private:
  explicit OrvKalvoraVideoPlayer(const platform::URL& streamSource);

  // Runs the work on the main thread with the adapter alive: at once when already there,
  // otherwise through the main queue.
  void onMain(std::function<void(OrvKalvoraVideoPlayer&)> work);
  void post(std::string_view name, platform::UserInfo userInfo = {});

  void handleBufferingState(std::int64_t state, float rate);
  void handleTimedMetadata(const std::vector<orvcore::OrvMetadataItem>& metadata);

  std::optional<std::string> streamSource_;
  std::shared_ptr<orvcore::OrvPlayer> orvPlayer_;
  std::optional<std::int64_t> observerId_;
  Initialised initialised_ = Initialised::notInitialised;
  bool isPaused_ = false;
  bool isStalled_ = false;
};

}  // namespace kalvora
