/*
 * Creates the session for each playback mode, starts its loading or fills it from captured
 * playlist tags, and stops what runs for it. The KRSessionManager factories choose between the
 * redirect, proxy and direct paths, and each initialiser here begins with make(), so that
 * observer, publisher and properties are in place before a load can report. Reports to the
 * observer are posted to the main run loop and own the manager while they wait. The bits of
 * context_ record which timers and player observations are active; the stop functions test and
 * clear them, so stopping again does nothing.
 */
#include "manager/KLSessionManager.h"

#include "base/KLError.h"
#include "kalvora/KRSessionManagerObserver.h"
#include "kalvora/KRStream.h"
#include "kalvora/KRVersion.h"
#include "kalvora/platform/Log.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KLRedirectBroker.h"
#include "loading/KLSessionProvider.h"
#include "model/KLAdBreak.h"
#include "model/KLReport.h"
#include "reporting/KLPublishAndSubscribe.h"
#include "reporting/KLReportsManager.h"
#include "session/KLLivePauseSession.h"
#include "session/KLLiveSession.h"
#include "session/KLNonLinearSession.h"
#include "session/KLVLiveSession.h"

namespace kalvora {

namespace {

std::string versionLine() {
  std::string line(kKalvoraVersionLineFormat);
  // The format has to contain %@: without it find() gives npos and replace() throws. The 2 is the
  // length of that placeholder.
  line.replace(line.find("%@"), 2, kKalvoraSDKVersion);
  return line;
}

}  // namespace

KLSessionManager::KLSessionManager(Token) {}

// Covers a manager that was never shut down. shared_from_this() throws once destruction has begun,
// so code reached from here must not call the functions that post to the observer.
KLSessionManager::~KLSessionManager() {
  isShutdown_ = true;
  cleanup();
  stopPollingLivePause();
}

std::shared_ptr<KLSessionManager> KLSessionManager::make(const KRSessionProperties& properties,
                                                         ObserverPtr delegate) {
  // Setup is a step after make_shared because shared_from_this() does not work inside a
  // constructor. Nothing is loaded yet; that is left to the calling initialiser.
  auto manager = std::make_shared<KLSessionManager>(Token{});
  manager->initPropsWithDelegate(std::move(delegate), properties);
  return manager;
}

void KLSessionManager::initPropsWithDelegate(ObserverPtr delegate,
                                             const KRSessionProperties& properties) {
  publishAndSubscribe_ = KLPublishAndSubscribe::initWithSource(nullptr);
  delegate_ = std::move(delegate);
  sessionLoadProperties_ = properties.copy();
  initialisationState_ = kStateNotInitialised;
  platform::Log::write(versionLine());
}

// Has to run before the load starts, so that a report from the loader finds session_ set and the
// session has its source. The session gets its own copy of the properties, separate from the
// manager's.
void KLSessionManager::prepareSession(std::shared_ptr<KLSession> session, const URLArgument& url) {
  session->setSource(url);
  session->setProperties(sessionLoadProperties_->copy());
  session_ = std::move(session);
}

// ---- Class operations ----

std::shared_ptr<KRSessionAdapter> KRSessionManager::createForLive(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate) {
  // A redirect URL takes precedence: with isRedirectURL() and useProxy() both true, the redirect
  // path is taken and no adapter is returned. The result is non-null only on the proxy path, where
  // the host needs the adapter for its player URL.
  if (properties.isRedirectURL()) {
    KLSessionManager::initWithRedirectUrl(url, properties, std::move(delegate), kPlaybackModeLive);
  } else if (properties.useProxy()) {
    return KLSessionManager::createAdapter(url, properties, std::move(delegate), kPlaybackModeLive);
  } else {
    KLSessionManager::initWithLiveURL(url, properties, std::move(delegate));
  }
  return nullptr;
}

std::shared_ptr<KRSessionAdapter> KRSessionManager::createForLivePause(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate) {
  if (properties.isRedirectURL()) {
    KLSessionManager::initWithRedirectUrl(url, properties, std::move(delegate),
                                          kPlaybackModeLivePause);
  } else if (properties.useProxy()) {
    return KLSessionManager::createAdapter(url, properties, std::move(delegate),
                                           kPlaybackModeLivePause);
  } else {
    KLSessionManager::initWithLivePauseURL(url, properties, std::move(delegate));
  }
  return nullptr;
}

void KRSessionManager::createForNonLinearStartOver(const URLArgument& url,
                                                   const KRSessionProperties& properties,
                                                   ObserverPtr delegate) {
  // useProxy() is not consulted for start-over, nor for VoD below; only the live and live-pause
  // factories have a proxy path.
  if (properties.isRedirectURL()) {
    KLSessionManager::initWithRedirectUrl(url, properties, std::move(delegate), kPlaybackModeVLive);
  } else {
    KLSessionManager::initWithVLiveURL(url, properties, std::move(delegate));
  }
}

void KRSessionManager::createForVoD(const URLArgument& url, const KRSessionProperties& properties,
                                    ObserverPtr delegate) {
  if (properties.isRedirectURL()) {
    KLSessionManager::initWithRedirectUrl(url, properties, std::move(delegate), kPlaybackModeVoD);
  } else {
    KLSessionManager::initWithVoDURL(url, properties, std::move(delegate));
  }
}

void KLSessionManager::createForLiveWithAdapter(
    const platform::URL& url, const std::string& analyticURL, const std::string& pauseURL,
    const KRSessionProperties& properties, ObserverPtr delegate,
    std::shared_ptr<KlInitProxyDelegate> proxyDelegate, std::int64_t playbackMode) {
  // The returned manager can be dropped, because the task queued by postSessionDidInitialise()
  // owns it. Once that task has run, the observer must have kept the manager if it is to live on.
  initWithProxyURL(url, analyticURL, pauseURL, properties, std::move(delegate),
                   std::move(proxyDelegate), playbackMode);
}

// ---- Initialisers ----

std::shared_ptr<KRSessionManager> KRSessionManager::initWithLiveURL(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate) {
  return KLSessionManager::initWithLiveURL(url, properties, std::move(delegate));
}

std::shared_ptr<KRSessionManager> KRSessionManager::initWithLivePauseURL(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate) {
  return KLSessionManager::initWithLivePauseURL(url, properties, std::move(delegate));
}

std::shared_ptr<KRSessionManager> KRSessionManager::initWithVLiveURL(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate) {
  return KLSessionManager::initWithVLiveURL(url, properties, std::move(delegate));
}

std::shared_ptr<KRSessionManager> KRSessionManager::initWithVoDURL(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate) {
  return KLSessionManager::initWithVoDURL(url, properties, std::move(delegate));
}

std::shared_ptr<KRSessionManager> KRSessionManager::initWithRedirectUrl(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate,
    std::int64_t playbackMode) {
  return KLSessionManager::initWithRedirectUrl(url, properties, std::move(delegate), playbackMode);
}

std::shared_ptr<KLSessionManager> KLSessionManager::initWithLiveURL(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate) {
  // The direct initialisers share this order: make the manager, attach the session, then load.
  // prepareSession() receives a copy of the session pointer, so the local one can still be moved
  // into the loader, which itself lasts only for its statement.
  auto manager = make(properties, std::move(delegate));
  auto session = std::make_shared<KLLiveSession>();
  manager->prepareSession(session, url);
  KLSessionProvider(manager).loadLiveSession(std::move(session));
  return manager;
}

std::shared_ptr<KLSessionManager> KLSessionManager::initWithLivePauseURL(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate) {
  auto manager = make(properties, std::move(delegate));
  auto session = std::make_shared<KLLivePauseSession>();
  manager->prepareSession(session, url);
  KLSessionProvider(manager).loadLivePauseSession(std::move(session));
  return manager;
}

std::shared_ptr<KLSessionManager> KLSessionManager::initWithVLiveURL(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate) {
  auto manager = make(properties, std::move(delegate));
  auto session = std::make_shared<KLVLiveSession>();
  manager->prepareSession(session, url);
  KLSessionProvider(manager).loadVLiveSession(std::move(session));
  return manager;
}

std::shared_ptr<KLSessionManager> KLSessionManager::initWithVoDURL(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate) {
  auto manager = make(properties, std::move(delegate));
  // The general non-linear class stands for VoD: playbackMode() matches none of the narrower kinds
  // and falls through to kPlaybackModeVoD.
  auto session = std::make_shared<KLNonLinearSession>();
  manager->prepareSession(session, url);
  KLSessionProvider(manager).loadVoDSession(std::move(session));
  return manager;
}

std::shared_ptr<KLSessionManager> KLSessionManager::initWithRedirectUrl(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate,
    std::int64_t playbackMode) {
  auto manager = make(properties, std::move(delegate));
  // No session is made on this path yet, so the requested mode is handed to the broker and
  // session_ stays null for now. User agent and timeout come from the manager's own copy of the
  // properties.
  manager->redirect_ = KLRedirectBroker::initWithDelegate(
      manager, playbackMode, manager->sessionLoadProperties_->redirectUserAgent());
  // The broker may report, and be dropped, before initiateRedirect returns.
  auto broker = manager->redirect_;
  broker->initiateRedirect(url, manager->sessionLoadProperties_->timeout());
  return manager;
}

std::shared_ptr<KLSessionManager> KLSessionManager::initWithProxyURL(
    const platform::URL& url, const std::string& analyticURL, const std::string& pauseURL,
    const KRSessionProperties& properties, ObserverPtr delegate,
    std::shared_ptr<KlInitProxyDelegate> proxyDelegate, std::int64_t playbackMode) {
  auto manager = make(properties, std::move(delegate));
  manager->proxyDelegate_ = std::move(proxyDelegate);

  std::shared_ptr<KLSession> session;
  // Live-pause mode with a pause URL gives a live-pause session; without one it falls back to a
  // plain live session. Any other mode but live leaves session null, and the observer is then
  // handed a null stream.
  if (playbackMode == kPlaybackModeLivePause && !pauseURL.empty()) {
    auto livePause = std::make_shared<KLLivePauseSession>();
    livePause->setPauseUrl(pauseURL);
    session = livePause;
  } else if (playbackMode == kPlaybackModeLivePause || playbackMode == kPlaybackModeLive) {
    session = std::make_shared<KLLiveSession>();
  }
  if (session) {
    // prepareSession() is not used because nothing is left to load: the tags already gave the
    // analytics URL. The player URL set here is the real playlist URL, not the proxied one.
    session->setProperties(manager->sessionLoadProperties_->copy());
    session->setAnalyticUrl(analyticURL);
    session->setPlayerUrl(url.absoluteString());
    manager->session_ = std::move(session);
  }

  // The order decides when both URLs are missing: live-pause with neither gives
  // kStateInitialisedWithoutAnalytics. With only the analytics URL it gives
  // kStateLivePauseWithoutPauseURL, and with both kStateInitialisedWithAnalytics.
  if (analyticURL.empty()) {
    manager->initialisationState_ = kStateInitialisedWithoutAnalytics;
  } else if (playbackMode == kPlaybackModeLivePause && pauseURL.empty()) {
    manager->initialisationState_ = kStateLivePauseWithoutPauseURL;
  } else {
    manager->initialisationState_ = kStateInitialisedWithAnalytics;
  }
  // Comes last, so that state and session are complete when the observer is told.
  manager->postSessionDidInitialise();
  return manager;
}

// ---- Instance operations ----

std::int64_t KLSessionManager::playbackMode() const {
  // Start-over and live-pause sessions are kinds of non-linear session, so the order matters.
  if (dynamic_cast<const KLVLiveSession*>(session_.get())) return kPlaybackModeVLive;
  if (dynamic_cast<const KLLiveSession*>(session_.get())) return kPlaybackModeLive;
  if (dynamic_cast<const KLLivePauseSession*>(session_.get())) return kPlaybackModeLivePause;
  // Also the answer while session_ is null, as at the start of a redirect, since dynamic_cast of a
  // null pointer gives null.
  return kPlaybackModeVoD;
}

std::optional<KRSessionManager::AdBreakList> KLSessionManager::timeline() const {
  // Without a session the result is absent; a session without breaks gives an empty list. Callers
  // can tell the two apart.
  if (!session_) return std::nullopt;
  const auto breaks = session_->adBreakArray();
  return AdBreakList(breaks.begin(), breaks.end());
}

void KLSessionManager::subscribeToAnalyticEvents(std::shared_ptr<KRAnalyticObserver> observer) {
  if (observer && publishAndSubscribe_) publishAndSubscribe_->subscribe(std::move(observer));
}

void KLSessionManager::unsubscribeFromAnalyticEvents(
    const std::shared_ptr<KRAnalyticObserver>& observer) {
  if (observer && publishAndSubscribe_) publishAndSubscribe_->unsubscribe(observer);
}

std::optional<KRSessionManager::TrackingEventList> KLSessionManager::suppressAnalytics(
    bool suppress) {
  // The switch is set on the shared reports manager and names no session, so its effect is not
  // tied to this manager. An absent result is passed on as absent, not as an empty list.
  auto held = KLReportsManager::sharedReportsManager().suppressReports(suppress);
  if (!held) return std::nullopt;
  return TrackingEventList(held->begin(), held->end());
}

void KLSessionManager::shutdown() {
  // The pause URL is no longer kept alive either: a finished manager never resumes playback.
  isShutdown_ = true;
  // The destructor makes these calls again. Timers and player observation are skipped then, as
  // their bits are clear, but the session's cleanup() runs a second time and must tolerate that.
  cleanup();
  stopPollingLivePause();
  // The observer usually keeps the manager it was handed; letting go of it here breaks that
  // cycle. Nothing calls the observer after a shutdown.
  delegate_.reset();
}

void KLSessionManager::cleanup() {
  // First, so that nothing the session's cleanup sets off (a host called back from it, say)
  // can schedule a timer again. A playback error leaves the pause URL kept alive, as the
  // viewer's window should outlive a player that is replaced.
  isStopped_ = true;
  // The local owner keeps the session alive through its own cleanup, even if something called from
  // there replaces session_.
  if (auto session = session_) session->cleanup();
  stopPollingForAdServerData();
  stopPollingForPlayheadPosition();
  stopObservingPlayer();
  // Comes after the session's cleanup, so that subscribers are still registered while it runs.
  if (publishAndSubscribe_) publishAndSubscribe_->unsubscribeAll();
}

// The observer is read when the task runs, not when it is queued: an error posted before
// shutdown() but run after it is dropped. The captured self keeps the manager alive until then.
void KLSessionManager::postErrorToDelegate(platform::ErrorPtr error) {
  auto self = shared_from_this();
  platform::RunLoop::main().post([self, error = std::move(error)] {
    if (auto delegate = self->delegate_) delegate->operationDidFailWithError(error);
  });
}

void KLSessionManager::postSessionDidInitialise() {
  auto self = shared_from_this();
  // The stream is fixed at this point while the observer is looked up later, so a session_
  // exchanged in between does not change which stream is announced.
  auto stream = std::dynamic_pointer_cast<KRStream>(session_);
  platform::RunLoop::main().post([self, stream = std::move(stream)] {
    // A local owner: an observer that shuts the manager down from here lets go of itself.
    if (auto delegate = self->delegate_) delegate->sessionDidInitialise(self, stream);
  });
}

// The bit, not the weak pointer, tells whether a timer counts as running. Clearing it touches no
// other: if context_ were 6 and bit 2, 4 would remain.
void KLSessionManager::stopTimer(platform::WeakTimer& timer, std::int32_t bit) {
  if ((context_ & bit) == 0) return;
  context_ &= ~bit;
  // The timer is held weakly and may have gone or been invalidated already; then only the
  // bookkeeping is left to do.
  if (auto running = timer.lock(); running && running->isValid()) {
    if (platform::RunLoop::onMainThread()) {
      running->invalidate();
    } else {
      // The task captures the timer and not the manager, because the destructor comes through here
      // too and the manager would be gone when it runs. Until then the timer can still fire.
      platform::RunLoop::main().post([running] { running->invalidate(); });
    }
  }
  timer.reset();
}

void KLSessionManager::stopPollingForAdServerData() {
  stopTimer(pollingTimer_, kContextAdServerPolling);
}

void KLSessionManager::stopPollingForPlayheadPosition() {
  stopTimer(playheadTimer_, kContextPlayheadPolling);
}

// cleanup() leaves this timer running; only shutdown() and the destructor stop it.
void KLSessionManager::stopPollingLivePause() { stopTimer(pauseTimer_, kContextLivePausePolling); }

void KLSessionManager::stopObservingPlayer() {
  // Removal uses the bare address as identity and needs no shared_ptr, so it also works from the
  // destructor.
  if ((context_ & kContextObservingPlayer) == 0) return;
  context_ &= ~kContextObservingPlayer;
  // The manager registers under its own identity only for the player's notifications.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

}  // namespace kalvora
