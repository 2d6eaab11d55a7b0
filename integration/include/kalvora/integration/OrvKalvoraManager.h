// OrvKalvoraManager: the one object a host creates to play an ad-inserted stream with a player
// of the framework. It starts the library's session for the stream type, binds the player to it
// through the player adapter once the session is ready, starts the adapter when the stream is
// ready, turns ad breaks and adverts into the player's ad information, shows the More button
// over the player view while a non-filler advert plays, opens the advert's click-through page on
// a tap, and hands every content and ad event to the host's delegate.
//
//   auto manager = OrvKalvoraManager::create(url, player, properties, KalvoraStreamType::live,
//                                            delegate, false);
//
// With the properties' useProxy, a live stream goes through the library's init proxy: the
// manager keeps the session adapter that createForLive gives and, at once, has the player open
// the adapter's player URL through a player adapter that is registered with the player first.
// The session is then built from the player's own request for the master playlist; when it is
// initialised the manager binds that same player adapter (the stream is not opened again) and
// starts it when the player is ready, also when the player was ready first.
//
// The manager registers itself with the player; when the player stops (willStop) it lets go of
// the session, the adapter and the delegate, and hears nothing more. Until then the session and
// the manager hold each other: a host lets the player stop before it lets go of the manager.
//
// Threads: create on the main thread; the library's callbacks, the ready notification and button
// taps arrive there. The player's lifecycle events may come from the player's thread: they are
// handed to the main thread, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/KRAnalyticObserver.h"
#include "kalvora/KRSessionManager.h"
#include "kalvora/KRSessionManagerObserver.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/KRStream.h"
#include "kalvora/KRVersion.h"
#include "kalvora/integration/KalvoraStreamType.h"
#include "kalvora/integration/OrvKalvoraDelegate.h"
#include "kalvora/integration/OrvKalvoraVideoPlayer.h"
#include "orvcore/AdBreakInfo.h"
#include "orvcore/OrvButton.h"
#include "orvcore/OrvPlayer.h"
#include "orvcore/OrvPlayerEventObserver.h"

namespace kalvora {

class OrvKalvoraManager final : public KRSessionManagerObserver,
                                public KRAnalyticObserver,
                                public orvcore::OrvPlayerEventObserver,
                                public std::enable_shared_from_this<OrvKalvoraManager> {
 public:
  static constexpr std::string_view kMoreButtonText = "Learn More";
  static constexpr std::string_view kKalvoraAdName = "KalvoraAd";
  // Where the More button sits on the player view: below its top, in from its trailing edge.
  static constexpr double kMoreButtonTop = 52;
  static constexpr double kMoreButtonTrailing = -10;
  // The debug flags that isLoggingEnabled adds to the library's process-wide word.
  static constexpr std::uint64_t kLoggingDebugFlags[] = {0x80, 0x800, 0x2000, 0x40000};

  // The manager is shared from birth: the player and the library hold it as an observer. With
  // isLoggingEnabled the library's debug flags for its log are added.
  static std::shared_ptr<OrvKalvoraManager> create(std::string_view url,
                                                   std::shared_ptr<orvcore::OrvPlayer> orvPlayer,
                                                   const KRSessionProperties& kalvoraProperties,
                                                   KalvoraStreamType streamType,
                                                   std::shared_ptr<OrvKalvoraDelegate> delegate,
                                                   bool isLoggingEnabled);
  ~OrvKalvoraManager() override;

  OrvKalvoraManager(const OrvKalvoraManager&) = delete;
  OrvKalvoraManager& operator=(const OrvKalvoraManager&) = delete;

  // The integration layer's version: the project's.
  static constexpr std::string_view version() { return kKalvoraSDKVersion; }
  // The adapter's playhead in seconds; 0 without an adapter.
  double playhead() const;

  const std::shared_ptr<orvcore::OrvPlayer>& orvPlayer() const { return orvPlayer_; }
  const std::shared_ptr<OrvKalvoraDelegate>& delegate() const { return delegate_; }
  const std::shared_ptr<KRSessionManager>& krSessionManager() const { return krSessionManager_; }
  const std::shared_ptr<OrvKalvoraVideoPlayer>& krVideoPlayer() const { return krVideoPlayer_; }
  // With useProxy: the session adapter, from creation until the session is initialised or fails.
  const std::shared_ptr<KRSessionAdapter>& krSessionAdapter() const { return krSessionAdapter_; }
  const std::shared_ptr<orvcore::OrvButton>& moreButton() const { return moreButton_; }
  std::int64_t advertCounter() const { return advertCounter_; }
  // True once the player has stopped (willStop).
  bool isStopped() const { return stopped_; }

  // The adapter's KlPlaybackReadyNotification: starts the adapter.
  void playbackReady();
  // The More button's action: reports a linear click-through to the session.
  void handleMoreButtonTap();

  // KRSessionManagerObserver
  void sessionDidInitialise(std::shared_ptr<KRSessionManager> manager,
                            std::shared_ptr<KRStream> stream) override;
  void operationDidFailWithError(platform::ErrorPtr error) override;
  std::optional<double> playheadPosition() override { return playhead(); }

  // KRAnalyticObserver
  void contentDidStart(double position) override;
  void contentDidPause(double position) override;
  void contentDidResume(double position) override;
  void contentDidEnd(double position) override;
  void trackingEventDidOccur(std::int64_t eventType, std::shared_ptr<KRAdvert> advert) override;
  void trackingEventDidOccur(std::int64_t eventType,
                             std::shared_ptr<KRNonLinearCreative> creative) override;
  void advertBreakDidStart(std::shared_ptr<KRAdBreak> adBreak) override;
  void advertBreakDidEnd(std::shared_ptr<KRAdBreak> adBreak) override;
  // Answers absent: the manager shows no non-linear creatives.
  std::optional<std::vector<std::string>> advertDidStart(std::shared_ptr<KRAdvert> advert) override;
  void advertDidEnd(std::shared_ptr<KRAdvert> advert) override;
  // Opens the creative's click-through URL when it is an absolute http(s) URL.
  void linearClickThroughDidOccur(std::shared_ptr<KRLinearCreative> creative) override;

  // orvcore::OrvPlayerEventObserver
  void onHandledResignActive(orvcore::OrvPlayer& player) override;
  void onHandledDidBecomeActive(orvcore::OrvPlayer& player) override;
  void willStop(orvcore::OrvPlayer& player) override;

 private:
  OrvKalvoraManager(std::shared_ptr<orvcore::OrvPlayer> orvPlayer,
                    std::shared_ptr<OrvKalvoraDelegate> delegate);

  void configureMoreButton();
  void configureSessionManager(std::string_view url, KalvoraStreamType streamType,
                               const KRSessionProperties& properties);
  // Has the player open the adapter's player URL, before any session exists.
  void openThroughProxy(std::shared_ptr<KRSessionAdapter> adapter);
  void showMoreButton();
  void hideMoreButton();
  void stopObservingReady();
  orvcore::AdBreakInfo adBreakInfo(const KRAdBreak& adBreak) const;
  // Hands player work to the main thread (at once when already there), with the manager alive.
  void onMain(std::function<void(OrvKalvoraManager&)> work);
  // Calls the delegate unless the player stopped.
  template <typename Call>
  void toDelegate(Call&& call);

  std::shared_ptr<orvcore::OrvPlayer> orvPlayer_;
  std::shared_ptr<OrvKalvoraDelegate> delegate_;
  std::shared_ptr<KRSessionManager> krSessionManager_;
  std::shared_ptr<OrvKalvoraVideoPlayer> krVideoPlayer_;
  std::shared_ptr<KRSessionAdapter> krSessionAdapter_;
  // With useProxy: the player adapter that opened the player URL, until the session takes it.
  std::shared_ptr<OrvKalvoraVideoPlayer> proxiedVideoPlayer_;
  std::shared_ptr<orvcore::OrvButton> moreButton_;
  std::optional<std::int64_t> observerId_;
  std::int64_t advertCounter_ = 0;
  // The sender whose ready notification the manager observes.
  const void* observedReadySender_ = nullptr;
  bool stopped_ = false;
};

}  // namespace kalvora
