// KLSessionManager: the library's implementation of KRSessionManager.
//
// Besides the host's interface it answers the session provider, the redirect broker and the
// analytic dispatcher, and runs the playhead, ad-server and live-pause timers. Library code and
// tests that need these reach it from a KRSessionManager with
// std::static_pointer_cast<KLSessionManager>: every KRSessionManager is one.
//
// Threads: as KRSessionManager. Only the two queries of its providers (requestTimeout,
// vastUrlIgnoreList) are answered on their threads; after a redirect capture the class
// operations run on the transfer thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRSessionManager.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/Timer.h"
#include "loading/KLRedirectDelegate.h"
#include "loading/KLSessionProviderDelegate.h"
#include "reporting/KLBroadcastEventDelegate.h"

namespace kalvora {

class KLAdvert;
class KLPublishAndSubscribe;
class KLRedirectBroker;
class KLReportingParams;
class KLSession;
class KPPolicyHandling;
class KlInitProxyDelegate;

class KLSessionManager final : public KRSessionManager,
                               public KLSessionProviderDelegate,
                               public KLRedirectDelegate,
                               public KLBroadcastEventDelegate,
                               public std::enable_shared_from_this<KLSessionManager> {
 public:
  // Seconds before the next ad-server or pause-URL poll after a failed one.
  static constexpr std::int64_t kPollRetryDelayAfterFailure = 11;

  // Bits of context(), the activities running.
  static constexpr std::int32_t kContextAdServerPolling = 1;
  static constexpr std::int32_t kContextPlayheadPolling = 2;
  static constexpr std::int32_t kContextSeeking = 4;
  static constexpr std::int32_t kContextObservingPlayer = 8;
  static constexpr std::int32_t kContextLivePausePolling = 16;

  // Runs cleanup.
  ~KLSessionManager() override;

  // Called by the session adapter once the init proxy captured the master playlist.
  static void createForLiveWithAdapter(const platform::URL& url, const std::string& analyticURL,
                                       const std::string& pauseURL,
                                       const KRSessionProperties& properties, ObserverPtr delegate,
                                       std::shared_ptr<KlInitProxyDelegate> proxyDelegate,
                                       std::int64_t playbackMode);

  // The proxy path of createForLive and createForLivePause (KLSessionManagerProxy.cpp).
  static std::shared_ptr<KRSessionAdapter> createAdapter(const URLArgument& url,
                                                         const KRSessionProperties& properties,
                                                         ObserverPtr delegate,
                                                         std::int64_t playbackMode);

  // The initialisers of KRSessionManager, giving the implementation.
  static std::shared_ptr<KLSessionManager> initWithLiveURL(const URLArgument& url,
                                                           const KRSessionProperties& properties,
                                                           ObserverPtr delegate);
  static std::shared_ptr<KLSessionManager> initWithLivePauseURL(
      const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate);
  static std::shared_ptr<KLSessionManager> initWithVLiveURL(const URLArgument& url,
                                                            const KRSessionProperties& properties,
                                                            ObserverPtr delegate);
  static std::shared_ptr<KLSessionManager> initWithVoDURL(const URLArgument& url,
                                                          const KRSessionProperties& properties,
                                                          ObserverPtr delegate);
  static std::shared_ptr<KLSessionManager> initWithRedirectUrl(
      const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate,
      std::int64_t playbackMode);
  static std::shared_ptr<KLSessionManager> initWithProxyURL(
      const platform::URL& url, const std::string& analyticURL, const std::string& pauseURL,
      const KRSessionProperties& properties, ObserverPtr delegate,
      std::shared_ptr<KlInitProxyDelegate> proxyDelegate, std::int64_t playbackMode);

  // ---- KRSessionManager: KLSessionManager.cpp ----
  std::int64_t initialisationState() const override { return initialisationState_; }
  std::int64_t playbackMode() const override;
  std::optional<AdBreakList> timeline() const override;
  void subscribeToAnalyticEvents(std::shared_ptr<KRAnalyticObserver> observer) override;
  void unsubscribeFromAnalyticEvents(const std::shared_ptr<KRAnalyticObserver>& observer) override;
  std::optional<TrackingEventList> suppressAnalytics(bool suppress) override;
  void shutdown() override;
  void postErrorToDelegate(platform::ErrorPtr error) override;

  // ---- Player observation: KLSessionManagerPlayback.cpp ----
  bool setVideoPlayer(std::shared_ptr<KRVideoPlayer> player,
                      platform::ErrorPtr* error = nullptr) override;
  const std::shared_ptr<KRVideoPlayer>& videoPlayer() const override { return videoPlayer_; }
  // The nine player notifications from the player, and ad-break ends from any sender. A
  // notification posted on another thread is handed to the main thread, in order.
  void startObservingPlayer();
  void stopObservingPlayer();

  // ---- Timers and polls: KLSessionManagerTimers.cpp ----

  // Interval in seconds: 0.2 near an ad break, otherwise the properties' targetDuration.
  void schedulePollingForPlayheadPosition(double interval);
  // Delays in whole seconds.
  void schedulePollingForAdServerData(std::int64_t delay);
  void schedulePollingLivePause(std::int64_t delay);
  // The timers' stops; each does nothing unless its context bit is set.
  void stopPollingForAdServerData();
  void stopPollingForPlayheadPosition();
  void stopPollingLivePause();
  // Poll now. At most one ad-server poll and one pause-URL poll run at a time: asked for while
  // one runs, nothing more starts (the running one's result schedules the next). A session
  // without the URL to poll is not polled.
  void doPollForAdServerResponse();
  void doPollLivePause();
  bool adServerPollInFlight() const { return adServerPollInFlight_; }
  bool livePausePollInFlight() const { return livePausePollInFlight_; }

  // ---- Tracking events and click-throughs: KLSessionManagerEvents.cpp ----
  bool fireTrackingEvent(KRETrackingEvent type) override;
  bool fireTrackingEvent(KRETrackingEvent type, const std::optional<std::string>& item) override;
  bool fireIconTrackingEvent(KRETrackingEvent type, std::int64_t iconIdentifier) override;
  void preloadVAST() override;
  // KLBroadcastEventDelegate: marks the advert's non-linear creatives active when listed (all of
  // them when the list is absent), the others inactive.
  void creativesDisplayed(std::optional<std::vector<std::string>> identifiers,
                          std::shared_ptr<KLAdvert> advert) override;

  // KRPlaybackEventDelegate (main thread).
  void fullScreenModeDidChange(bool fullScreen) override;
  void seekDidStart(double position) override;
  void seekDidEnd(double position) override;
  void linearEventDidOccur(const std::string& eventName) override;
  void nonlinearEventDidOccur(const std::string& eventName,
                              const std::string& nonlinearIdentifier) override;
  void linearClickThroughDidOccur() override;
  void nonlinearClickThroughDidOccur(const std::string& nonlinearIdentifier) override;
  void iconClickThroughDidOccur(std::int64_t iconIdentifier) override;
  void iconViewDidOccur(std::int64_t iconIdentifier) override;

  // KLSessionProviderDelegate (main thread, except the two queries).
  void requestingLiveSessionDidParseData() override;
  void requestingLiveSessionDidFailWithError(platform::ErrorPtr error) override;
  void requestingNonLinearSessionDidParseData() override;
  void requestingNonLinearSessionDidFailWithError(platform::ErrorPtr error) override;
  void pollingForVASTResponseDidParseData(std::optional<std::string> payload,
                                          std::int64_t retry) override;
  void pollingForVASTResponseDidFailWithError(platform::ErrorPtr error) override;
  void pollingForVMAPResponseDidParseData(std::optional<std::string> payload,
                                          std::int64_t retry) override;
  void pollingForVMAPResponseDidFailWithError(platform::ErrorPtr error) override;
  void pollingLivePauseDidComplete(std::int64_t retry) override;
  void pollingLivePauseDidFailWithError(platform::ErrorPtr error) override;
  std::optional<std::vector<std::string>> vastUrlIgnoreList() override;
  // The properties' timeout truncated to whole seconds.
  std::int64_t requestTimeout() override;

  // KLRedirectDelegate (transfer thread).
  void didCaptureRedirectUrl(const platform::URL& url, std::int64_t playbackMode) override;
  void didFailToCaptureRedirectUrl(std::optional<platform::URL> url,
                                   platform::ErrorPtr error) override;

  std::int32_t context() const { return context_; }
  const std::shared_ptr<KLSession>& session() const { return session_; }
  const std::shared_ptr<KRSessionProperties>& sessionLoadProperties() const {
    return sessionLoadProperties_;
  }
  const ObserverPtr& delegate() const { return delegate_; }
  const std::shared_ptr<KLPublishAndSubscribe>& publishAndSubscribe() const {
    return publishAndSubscribe_;
  }
  const std::shared_ptr<KLRedirectBroker>& redirect() const { return redirect_; }
  const std::shared_ptr<KlInitProxyDelegate>& proxyDelegate() const { return proxyDelegate_; }

  // Use the initialisers: a manager is shared from birth, as it keeps itself alive while it works.
  // The constructor is public only for make_shared; as nobody else can make a Token, no host can
  // build a manager that skipped its initialiser (and has no properties or dispatcher).
  class Token {
    Token() = default;
    friend class KLSessionManager;
  };
  explicit KLSessionManager(Token);

 private:
  static std::shared_ptr<KLSessionManager> make(const KRSessionProperties& properties,
                                                ObserverPtr delegate);
  // The step every initialiser starts with.
  void initPropsWithDelegate(ObserverPtr delegate, const KRSessionProperties& properties);
  // Gives the session the stream URL and its own copy of the properties.
  void prepareSession(std::shared_ptr<KLSession> session, const URLArgument& url);
  void postSessionDidInitialise();
  // Takes the failover URL once, or reports the error.
  void loadDidFail(platform::ErrorPtr error);
  // Stops the activity (shutdown, destruction and a playback error); see shutdown().
  void cleanup();
  void stopTimer(platform::WeakTimer& timer, std::int32_t bit);

  // Player notifications, on the main thread; generation tells a current observation from one
  // that was removed while its notification waited in the main queue.
  void handlePlayerNotification(const platform::Notification& notification,
                                std::uint64_t generation);
  void playbackDidStart(const platform::Notification& notification);
  void playbackDidEnd(const platform::Notification& notification);
  void playbackDidPause(const platform::Notification& notification);
  void playbackDidResume(const platform::Notification& notification);
  void playbackErrorDidOccur(const platform::Notification& notification);
  void playbackDidStall(const platform::Notification& notification);
  void playbackDidContinue(const platform::Notification& notification);
  void playbackVolumeDidChange(const platform::Notification& notification);
  void playerDidReceiveTimedMetadata(const platform::Notification& notification);
  void advertBreakDidEnd(const platform::Notification& notification);

  // Timer ticks.
  void pollForPlayheadPosition(platform::Timer& timer);
  void pollForAdServerResponse(platform::Timer& timer);
  void pollLivePause(platform::Timer& timer);
  // 0.2 s when the position is close to an active ad break, otherwise targetDuration.
  void schedulePollingForPlayheadPositionByDistance(double position);
  // The player's currentTime; 0 without a player.
  double playerTime() const;
  // Whether the poll results may still schedule, replay and publish.
  bool acceptsPollResults() const { return !isStopped_; }

  // Macro values of an interaction beacon sent now.
  KLReportingParams reportingParamsOfTheMoment() const;
  // The policy handler's preloading answers; without a handler: units and graphical
  // resources yes, iframe resources no.
  bool shouldPreloadInteractiveUnits() const;
  bool shouldPreloadIFrameResourceElements() const;
  bool shouldPreloadNonLinearGraphicalElements() const;

  std::int32_t context_ = 0;
  std::int64_t initialisationState_ = kStateNotInitialised;
  std::shared_ptr<KLSession> session_;
  std::shared_ptr<KRVideoPlayer> videoPlayer_;
  std::shared_ptr<KPPolicyHandling> policyHandler_;
  std::shared_ptr<KRSessionProperties> sessionLoadProperties_;
  std::shared_ptr<KLRedirectBroker> redirect_;
  std::shared_ptr<KLPublishAndSubscribe> publishAndSubscribe_;
  ObserverPtr delegate_;
  platform::WeakTimer pollingTimer_;
  platform::WeakTimer pauseTimer_;
  platform::WeakTimer playheadTimer_;
  std::shared_ptr<KlInitProxyDelegate> proxyDelegate_;

  // Set by every cleanup; cleared when observation restarts (a new player after a playback
  // error), never after shutdown or in destruction.
  bool isStopped_ = false;
  bool isShutdown_ = false;
  bool adServerPollInFlight_ = false;
  bool livePausePollInFlight_ = false;
  // Live pause: between a pause and the next start or resume, when the pause URL is kept alive.
  bool isPlaybackPaused_ = false;
  std::uint64_t observationGeneration_ = 0;
};

}  // namespace kalvora
