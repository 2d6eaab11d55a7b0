// KRSessionManager: the library's entry point, one per stream.
//
// A host starts a stream with one of the class operations (createForLive and its siblings),
// giving the stream URL, its properties and an observer. The manager makes the session for the
// stream kind, has it loaded (or first captures a redirect) and then tells the observer, always
// on the main thread and always through an asynchronous post, sessionDidInitialise (handing over
// itself) or operationDidFailWithError. Until the host holds it, the manager is kept alive by
// whatever works for it: the queued load, the redirect broker or the main-queue hand-over.
//
// This is the host's view of the manager; the library's own implementation lies behind it.
// Hosts never derive from it and cannot construct one except through the operations below.
//
// Threads: the class operations and initialisers run on the caller's thread; everything else is
// for the main thread, and so is letting go of the last reference, since destruction runs the
// cleanup that shutdown runs. The manager takes no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kalvora/KRAdBreak.h"
#include "kalvora/KRETrackingEvent.h"
#include "kalvora/KRPlaybackEventDelegate.h"
#include "kalvora/KRSessionAdapter.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/KRTrackingEvent.h"
#include "kalvora/platform/Error.h"
#include "kalvora/platform/URL.h"

namespace kalvora {

class KRAnalyticObserver;
class KRSessionManagerObserver;
class KRVideoPlayer;

class KRSessionManager : public KRPlaybackEventDelegate {
 public:
  // Initialisation states.
  static constexpr std::int64_t kStateNotInitialised = 0;
  static constexpr std::int64_t kStateInitialisedWithAnalytics = 1;
  static constexpr std::int64_t kStateInitialisedWithoutAnalytics = 2;
  static constexpr std::int64_t kStateLivePauseWithoutPauseURL = 3;

  using AdBreakList = std::vector<std::shared_ptr<KRAdBreak>>;
  using TrackingEventList = std::vector<std::shared_ptr<KRTrackingEvent>>;
  using URLArgument = std::optional<platform::URL>;
  using ObserverPtr = std::shared_ptr<KRSessionManagerObserver>;

  KRSessionManager(const KRSessionManager&) = delete;
  KRSessionManager& operator=(const KRSessionManager&) = delete;
  ~KRSessionManager() override = default;

  // The host's entry points. None gives the manager: the observer receives it. A live or
  // live-pause stream asked for through the init proxy (useProxy) gives the session adapter,
  // whose playerURL the host hands to its player and which the host keeps until the observer
  // has heard (KRSessionAdapter.h); otherwise these give absent.
  static std::shared_ptr<KRSessionAdapter> createForLive(const URLArgument& url,
                                                         const KRSessionProperties& properties,
                                                         ObserverPtr delegate);
  static std::shared_ptr<KRSessionAdapter> createForLivePause(const URLArgument& url,
                                                              const KRSessionProperties& properties,
                                                              ObserverPtr delegate);
  static void createForNonLinearStartOver(const URLArgument& url,
                                          const KRSessionProperties& properties,
                                          ObserverPtr delegate);
  static void createForVoD(const URLArgument& url, const KRSessionProperties& properties,
                           ObserverPtr delegate);

  // Initialisers: each makes a manager that loads (or first captures a redirect for) a stream.
  static std::shared_ptr<KRSessionManager> initWithLiveURL(const URLArgument& url,
                                                           const KRSessionProperties& properties,
                                                           ObserverPtr delegate);
  static std::shared_ptr<KRSessionManager> initWithLivePauseURL(
      const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate);
  static std::shared_ptr<KRSessionManager> initWithVLiveURL(const URLArgument& url,
                                                            const KRSessionProperties& properties,
                                                            ObserverPtr delegate);
  static std::shared_ptr<KRSessionManager> initWithVoDURL(const URLArgument& url,
                                                          const KRSessionProperties& properties,
                                                          ObserverPtr delegate);
  static std::shared_ptr<KRSessionManager> initWithRedirectUrl(
      const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate,
      std::int64_t playbackMode);

  virtual std::int64_t initialisationState() const = 0;
  // Derived from the session's kind: 2 start-over, 1 live, 3 live pause, otherwise 0.
  virtual std::int64_t playbackMode() const = 0;
  // The session's ad breaks (a snapshot), or absent without a session.
  virtual std::optional<AdBreakList> timeline() const = 0;

  // Null observers are ignored.
  virtual void subscribeToAnalyticEvents(std::shared_ptr<KRAnalyticObserver> observer) = 0;
  virtual void unsubscribeFromAnalyticEvents(
      const std::shared_ptr<KRAnalyticObserver>& observer) = 0;
  // Process-wide. Turning suppression off gives the beacons held back meanwhile (they are not
  // sent); turning it on gives absent.
  virtual std::optional<TrackingEventList> suppressAnalytics(bool suppress) = 0;

  // Stops the manager's activity for good: the session's cleanup, all polls, the player
  // observation and every analytic subscription; polls still running are ignored when they
  // report, and nothing is scheduled or observed afterwards. It also lets go of the observer, so
  // an observer that keeps its manager no longer keeps it alive; it may call this from any of
  // the manager's callbacks.
  virtual void shutdown() = 0;
  // Posts operationDidFailWithError to the main queue, also when already on the main thread.
  virtual void postErrorToDelegate(platform::ErrorPtr error) = 0;

  // Hands the manager the player to follow. False, with KRErrorPlayerAlreadySet in the slot when
  // one is given, when it is the player already set (or both are absent). An absent player makes
  // the manager hear the player notifications of every sender. After a playback error a new
  // player resumes the manager's activity; after shutdown the player is kept but not observed.
  virtual bool setVideoPlayer(std::shared_ptr<KRVideoPlayer> player,
                              platform::ErrorPtr* error = nullptr) = 0;
  virtual const std::shared_ptr<KRVideoPlayer>& videoPlayer() const = 0;

  // Sends the current advert's beacons for the type (narrowed to the item, a creative's
  // identifier, when one is given) and publishes the tracking event; false when no advert plays.
  virtual bool fireTrackingEvent(KRETrackingEvent type) = 0;
  virtual bool fireTrackingEvent(KRETrackingEvent type, const std::optional<std::string>& item) = 0;
  // True only when icon beacons were sent.
  virtual bool fireIconTrackingEvent(KRETrackingEvent type, std::int64_t iconIdentifier) = 0;
  // Starts loading the interactive and non-linear resources of every known advert.
  virtual void preloadVAST() = 0;

 protected:
  KRSessionManager() = default;
};

}  // namespace kalvora
