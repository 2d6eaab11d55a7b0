/*
 * Connects a Kalvora session to the framework's player: create builds the manager, registers it
 * with the player and starts a session for the stream type. Once sessionDidInitialise reports, a
 * video player adapter is bound to the session, and its ready notification leads through
 * playbackReady to play. From then on, session callbacks are logged and passed to the host's
 * delegate, and advert callbacks also reach the player's observers and drive the "more" button.
 * willStop ends all this by setting stopped_, which the session and advert callbacks test first,
 * and then dropping the references that tie the objects together.
 */
#include "kalvora/integration/OrvKalvoraManager.h"

#include <sstream>
#include <utility>

#include "kalvora/KRAdBreak.h"
#include "kalvora/KRAdvert.h"
#include "kalvora/KRLinearCreative.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"
#include "kalvora/platform/URL.h"
#include "orvcore/AdInfo.h"
#include "orvcore/AdVendor.h"
#include "orvcore/OrvLogger.h"
#include "orvcore/OrvURLOpener.h"

namespace kalvora {

namespace {

std::string withPlayhead(std::string_view text, double playhead) {
  std::ostringstream line;
  line << text << playhead << ")";
  return line.str();
}

// For the log only. The state arrives as a plain integer, so the default branch covers values
// outside the three named constants.
std::string_view initialisationStateText(std::int64_t state) {
  switch (state) {
    case KRSessionManager::kStateNotInitialised:
      return "Not initialised";
    case KRSessionManager::kStateInitialisedWithAnalytics:
      return "Initialised (analytics)";
    case KRSessionManager::kStateInitialisedWithoutAnalytics:
      return "Initialised (no analytics)";
    default:
      return "Unknown";
  }
}

}  // namespace

// Does in steps what the constructor can't: registering as an observer and taking weak or shared
// references to the manager need an object that a shared_ptr already owns. A manager is returned
// even when no session could be started, for instance on an invalid URL, so a non-null result
// doesn't prove that a session exists.
std::shared_ptr<OrvKalvoraManager> OrvKalvoraManager::create(
    std::string_view url, std::shared_ptr<orvcore::OrvPlayer> orvPlayer,
    const KRSessionProperties& kalvoraProperties, KalvoraStreamType streamType,
    std::shared_ptr<OrvKalvoraDelegate> delegate, bool isLoggingEnabled) {
  std::shared_ptr<OrvKalvoraManager> manager(
      new OrvKalvoraManager(std::move(orvPlayer), std::move(delegate)));
  // The id is kept because willStop needs it to unregister. Without a player it stays unset, and
  // the later steps check for the missing player themselves.
  if (manager->orvPlayer_) manager->observerId_ = manager->orvPlayer_->registerObserver(manager);
  manager->configureMoreButton();
  if (isLoggingEnabled) {
    // The flags are set through a static call, not on this session's properties object, and before
    // the session is created, so that its creation already runs with them.
    for (std::uint64_t flag : kLoggingDebugFlags) KRSessionProperties::addDebugFlags(flag);
  }
  manager->configureSessionManager(url, streamType, kalvoraProperties);
  ORV_LOG_DEBUG("plugin version " + std::string(version()));
  return manager;
}

// Only stores its arguments and makes the button. Work that needs weak_from_this or
// shared_from_this must stay out of here: the first would give an empty pointer and the second
// would throw.
OrvKalvoraManager::OrvKalvoraManager(std::shared_ptr<orvcore::OrvPlayer> orvPlayer,
                                     std::shared_ptr<OrvKalvoraDelegate> delegate)
    : orvPlayer_(std::move(orvPlayer)),
      delegate_(std::move(delegate)),
      moreButton_(std::make_shared<orvcore::OrvButton>(orvcore::OrvButtonType::custom)) {}

OrvKalvoraManager::~OrvKalvoraManager() {
  // The centre holds the registration by this identity; it must not outlive the manager.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void OrvKalvoraManager::configureMoreButton() {
  moreButton_->setTitle(std::string(kMoreButtonText), orvcore::OrvColor::white(), true);
  // The button's place comes from the constraints that showMoreButton adds, so none may be derived
  // from its autoresizing mask.
  moreButton_->translatesAutoresizingMaskIntoConstraints = false;
  moreButton_->sizeToFit();
  // The action holds the manager weakly. The manager owns the button, so a strong capture would
  // form a cycle and neither would be freed.
  moreButton_->addTouchUpInsideAction([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->handleMoreButtonTap();
  });
}

// Picks the session factory for the stream type, with this manager as the observer that hears the
// outcome. Only live goes through an adapter that the player must open; for nonLinear and vod the
// player is attached later, in sessionDidInitialise. noTargetType starts no session at all.
void OrvKalvoraManager::configureSessionManager(std::string_view url, KalvoraStreamType streamType,
                                                const KRSessionProperties& properties) {
  const auto streamURL = platform::URL::fromString(url);
  if (!streamURL) {
    ORV_LOG_ERROR("Invalid URL");
    return;
  }
  auto self = shared_from_this();
  switch (streamType) {
    case KalvoraStreamType::live:
      // A null adapter is passed over here, so openThroughProxy can rely on getting a real one.
      if (auto adapter = KRSessionManager::createForLive(streamURL, properties, self)) {
        openThroughProxy(std::move(adapter));
      }
      break;
    case KalvoraStreamType::nonLinear:
      KRSessionManager::createForNonLinearStartOver(streamURL, properties, self);
      break;
    case KalvoraStreamType::noTargetType:
      break;
    case KalvoraStreamType::vod:
      KRSessionManager::createForVoD(streamURL, properties, self);
      break;
  }
}

// Lets the player open the adapter's URL before any session exists. On either early return the
// adapter parameter is the reference given up, and neither member is set, so a later
// sessionDidInitialise would take the path without a proxy.
void OrvKalvoraManager::openThroughProxy(std::shared_ptr<KRSessionAdapter> adapter) {
  // An adapter let go of never reports, and holds nothing of the manager's after that.
  const std::optional<platform::URL> playerURL = adapter->playerURL();
  if (!playerURL) {
    ORV_LOG_ERROR("Invalid URL");
    return;
  }
  if (!orvPlayer_) {
    ORV_LOG_ERROR("No player or stream URL to play");
    return;
  }
  // Both members are set before attachPlayer makes the player open the stream, so a report that
  // arrives during the open finds them in place.
  krSessionAdapter_ = std::move(adapter);
  // The player's request is what initialises the session, so the player opens the stream now;
  // the adapter listens to the player before it opens anything, so no readiness is missed.
  proxiedVideoPlayer_ = OrvKalvoraVideoPlayer::create(*playerURL);
  proxiedVideoPlayer_->attachPlayer(orvPlayer_);
}

// Reads the adapter bound by sessionDidInitialise. Until then the result is 0.0, even while a
// proxied adapter already has the stream open.
double OrvKalvoraManager::playhead() const {
  return krVideoPlayer_ ? krVideoPlayer_->currentTime() : 0.0;
}

// Binds player and session in a fixed order: drop the old readiness registration and subscription,
// choose the adapter, observe its readiness, give it to the session, subscribe to analytics, and
// only then attach the player or catch up on a readiness already reached. Attaching earlier could
// let the ready event pass before anything listens.
void OrvKalvoraManager::sessionDidInitialise(std::shared_ptr<KRSessionManager> manager,
                                             std::shared_ptr<KRStream> stream) {
  // A load that finishes after the player stopped has nothing left to play into.
  if (stopped_ || !manager) return;
  const std::optional<platform::URL> source = stream ? stream->streamSource() : std::nullopt;
  ORV_LOG_INFO("sessionDidInitialise with URL: " + (source ? source->absoluteString() : ""));
  // A second report (a failover) replaces the first session's adapter: its readiness no longer
  // starts anything.
  stopObservingReady();
  // The same session manager reporting again keeps its subscription; only a different one is
  // unsubscribed from.
  if (krSessionManager_ && krSessionManager_ != manager) {
    krSessionManager_->unsubscribeFromAnalyticEvents(shared_from_this());
  }
  krSessionManager_ = manager;
  // The session manager holds the session adapter from here on.
  krSessionAdapter_.reset();

  // Through the init proxy the player already has the stream open: its adapter is bound as it
  // is, since a second open would request the master playlist a second time.
  auto adapter = std::exchange(proxiedVideoPlayer_, nullptr);
  const bool proxied = adapter != nullptr;
  if (!adapter && source && orvPlayer_) adapter = OrvKalvoraVideoPlayer::create(*source);
  if (adapter) {
    // Everything that listens to the adapter is in place before the player opens the stream, so
    // a player that is ready at once loses neither its ready notification nor its start.
    krVideoPlayer_ = std::move(adapter);
    // The sender is remembered apart from the adapter because the registration is removed by name
    // and sender, and by then krVideoPlayer_ may already be another adapter or null.
    observedReadySender_ = krVideoPlayer_->notificationSender();
    platform::NotificationCenter::defaultCenter().addObserver(
        this, std::string(KlPlaybackReadyNotification), observedReadySender_,
        [weak = weak_from_this()](const platform::Notification&) {
          if (auto self = weak.lock()) self->playbackReady();
        });
    // A refusal is only logged. The subscription and the attaching below still go ahead.
    if (!manager->setVideoPlayer(krVideoPlayer_)) {
      ORV_LOG_ERROR("Error while setting Kalvora player");
    }
  } else {
    ORV_LOG_ERROR("No player or stream URL to play");
  }
  manager->subscribeToAnalyticEvents(shared_from_this());
  if (krSessionManager_) {
    ORV_LOG_INFO("sessionManager.initialisationState: " +
                 std::string(initialisationStateText(krSessionManager_->initialisationState())));
  } else {
    ORV_LOG_INFO("No session manager found");
  }
  if (!krVideoPlayer_) return;
  if (!proxied) {
    // The new adapter has no player yet. This call registers it as an observer and makes the
    // player open the source URL.
    krVideoPlayer_->attachPlayer(orvPlayer_);
  } else if (krVideoPlayer_->initialised() ==
             OrvKalvoraVideoPlayer::Initialised::initialisedReady) {
    // The player was ready before the session existed; its ready notification had no listener.
    playbackReady();
  }
}

void OrvKalvoraManager::operationDidFailWithError(platform::ErrorPtr error) {
  if (stopped_) return;
  ORV_LOG_ERROR("operationDidFailWithError: " + (error ? error->localizedDescription() : ""));
  // A failed capture leaves no session to bind the player to; the player reports its own failed
  // load to its observers.
  krSessionAdapter_.reset();
  // Letting go of the last reference runs the adapter's destructor, which removes its registration
  // from the player. An adapter already bound as krVideoPlayer_ isn't touched.
  proxiedVideoPlayer_.reset();
  toDelegate([&](OrvKalvoraDelegate& d) { d.operationDidFailWithError(error); });
}

// Reached from the ready notification or straight from sessionDidInitialise. The adapter is then
// in its ready state, so play() moves it to playing and posts the started notification.
void OrvKalvoraManager::playbackReady() {
  if (stopped_ || !krVideoPlayer_) return;
  ORV_LOG_INFO("Kalvora Ad tracks loaded - video item ready");
  krVideoPlayer_->play();
}

// Tests stopped_ again although the callbacks did so on entry: in the advert callbacks the
// player's observers run in between, and one of them may have stopped the player. The call runs
// before this returns, which is why the callers' lambdas may capture their arguments by reference.
template <typename Call>
void OrvKalvoraManager::toDelegate(Call&& call) {
  // Keeps the delegate for the call, in case the host stops the player from inside it.
  if (auto delegate = delegate_; delegate && !stopped_) call(*delegate);
}

// This and the three callbacks below share one shape: after a stop they neither log nor forward,
// otherwise the position goes to the delegate unchanged.
void OrvKalvoraManager::contentDidStart(double position) {
  if (stopped_) return;
  ORV_LOG_INFO(withPlayhead("contentDidStart (playhead:", position));
  toDelegate([&](OrvKalvoraDelegate& d) { d.contentDidStart(position); });
}

void OrvKalvoraManager::contentDidPause(double position) {
  if (stopped_) return;
  ORV_LOG_INFO(withPlayhead("contentDidPause (playhead:", position));
  toDelegate([&](OrvKalvoraDelegate& d) { d.contentDidPause(position); });
}

void OrvKalvoraManager::contentDidResume(double position) {
  if (stopped_) return;
  ORV_LOG_INFO(withPlayhead("contentDidResume (playhead:", position));
  toDelegate([&](OrvKalvoraDelegate& d) { d.contentDidResume(position); });
}

void OrvKalvoraManager::contentDidEnd(double position) {
  if (stopped_) return;
  ORV_LOG_INFO(withPlayhead("contentDidEnd (playhead:", position));
  toDelegate([&](OrvKalvoraDelegate& d) { d.contentDidEnd(position); });
}

// The two overloads differ only in the type of the second argument and call the matching delegate
// overload, so that argument must keep its exact type when passed on.
void OrvKalvoraManager::trackingEventDidOccur(std::int64_t eventType,
                                              std::shared_ptr<KRAdvert> advert) {
  if (stopped_) return;
  ORV_LOG_INFO("trackingEventDidOccur forAdvert");
  toDelegate([&](OrvKalvoraDelegate& d) { d.trackingEventDidOccur(eventType, advert); });
}

void OrvKalvoraManager::trackingEventDidOccur(std::int64_t eventType,
                                              std::shared_ptr<KRNonLinearCreative> creative) {
  if (stopped_) return;
  ORV_LOG_INFO("trackingEventDidOccur forNonLinearCreative");
  toDelegate([&](OrvKalvoraDelegate& d) { d.trackingEventDidOccur(eventType, creative); });
}

// Takes a snapshot of the break as it is now. Start and end each build their own, so the advert
// count is the size of the list at that moment: three adverts give 3.
orvcore::AdBreakInfo OrvKalvoraManager::adBreakInfo(const KRAdBreak& adBreak) const {
  return orvcore::AdBreakInfo(static_cast<std::int64_t>(adBreak.adverts().size()),
                              adBreak.adBreakDuration(), adBreak.adBreakPosition());
}

void OrvKalvoraManager::advertBreakDidStart(std::shared_ptr<KRAdBreak> adBreak) {
  if (stopped_) return;
  ORV_LOG_INFO("advertBreakDidStart");
  // Numbering starts afresh for each break, even when the break object is null. advertDidStart
  // counts up from here.
  advertCounter_ = 0;
  if (adBreak && orvPlayer_ && orvPlayer_->observable()) {
    const orvcore::AdBreakInfo info = adBreakInfo(*adBreak);
    orvPlayer_->observable()->forEach(
        [&](orvcore::OrvPlayerEventObserver& o) { o.onAdBreakStartedWithBreak(info); });
  }
  // The delegate is told after the player's observers, and also when adBreak is null, so a
  // delegate has to accept a null break.
  toDelegate([&](OrvKalvoraDelegate& d) { d.advertBreakDidStart(adBreak); });
}

void OrvKalvoraManager::advertBreakDidEnd(std::shared_ptr<KRAdBreak> adBreak) {
  if (stopped_) return;
  ORV_LOG_INFO("advertBreakDidEnd");
  if (adBreak && orvPlayer_ && orvPlayer_->observable()) {
    const orvcore::AdBreakInfo info = adBreakInfo(*adBreak);
    orvPlayer_->observable()->forEach(
        [&](orvcore::OrvPlayerEventObserver& o) { o.onAdBreakEndedWithBreak(info); });
  }
  toDelegate([&](OrvKalvoraDelegate& d) { d.advertBreakDidEnd(adBreak); });
}

// Announces an advert to the observers and then to the delegate. The result is nullopt on every
// path; nothing the observers or the delegate do feeds into it.
std::optional<std::vector<std::string>> OrvKalvoraManager::advertDidStart(
    std::shared_ptr<KRAdvert> advert) {
  if (stopped_) return std::nullopt;
  ORV_LOG_INFO("advertDidStart");
  // Counted before use, so the first advert of a break is number 1. Fillers and null adverts count
  // too: a filler followed by an advert makes that advert number 2.
  ++advertCounter_;
  if (advert) {
    // A filler gets no button, but it is still reported to the observers and the delegate like
    // other adverts.
    if (!advert->isFiller()) showMoreButton();
    if (orvPlayer_ && orvPlayer_->observable()) {
      const orvcore::AdInfo info(std::string(kKalvoraAdName), advert->advertIdentifier(),
                                 advertCounter_, advert->advertDuration(),
                                 std::string(orvcore::AdVendor::KALVORA));
      orvPlayer_->observable()->forEach(
          [&](orvcore::OrvPlayerEventObserver& o) { o.onAdStartedWithAd(info); });
    }
  }
  toDelegate([&](OrvKalvoraDelegate& d) { d.advertDidStart(advert); });
  return std::nullopt;
}

void OrvKalvoraManager::advertDidEnd(std::shared_ptr<KRAdvert> advert) {
  if (stopped_) return;
  ORV_LOG_INFO("advertDidEnd");
  // Runs for fillers and null adverts as well, so no button can remain from an earlier advert.
  hideMoreButton();
  if (advert && orvPlayer_ && orvPlayer_->observable()) {
    // The counter is read without being changed, so an advert's end carries the same number as its
    // start.
    const orvcore::AdInfo info(std::string(kKalvoraAdName), advert->advertIdentifier(),
                               advertCounter_, advert->advertDuration(),
                               std::string(orvcore::AdVendor::KALVORA));
    orvPlayer_->observable()->forEach(
        [&](orvcore::OrvPlayerEventObserver& o) { o.onAdEndedWithAd(info); });
  }
  toDelegate([&](OrvKalvoraDelegate& d) { d.advertDidEnd(advert); });
}

// Puts the button on the player's view for the current advert. Without a player or a view nothing
// is shown, and the advert callbacks go on as usual.
void OrvKalvoraManager::showMoreButton() {
  auto view = orvPlayer_ ? orvPlayer_->playerView() : nullptr;
  if (!view) {
    ORV_LOG_DEBUG("No player view to configure button");
    return;
  }
  view->addSubview(moreButton_);
  // The action from configureMoreButton serves the first display. hideMoreButton removes it, so
  // later displays need a new one; the test keeps a button that is still showing from getting a
  // second.
  if (!moreButton_->hasTouchUpInsideAction()) {
    moreButton_->addTouchUpInsideAction([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->handleMoreButtonTap();
    });
  }
  // Reads as button.top = view.top * 1.0 + kMoreButtonTop; the trailing edge below works alike.
  // Both constraints go away in hideMoreButton, since removeFromSuperview drops the former
  // ancestors' constraints that refer to the button.
  view->addConstraint({moreButton_, orvcore::OrvLayoutAttribute::top, view,
                       orvcore::OrvLayoutAttribute::top, 1.0, kMoreButtonTop});
  view->addConstraint({moreButton_, orvcore::OrvLayoutAttribute::trailing, view,
                       orvcore::OrvLayoutAttribute::trailing, 1.0, kMoreButtonTrailing});
}

void OrvKalvoraManager::hideMoreButton() {
  moreButton_->removeTouchUpInsideAction();
  moreButton_->removeFromSuperview();
}

// Passes the tap to the session manager's own method of this name, which takes no argument. The
// method below is a different one: it receives a creative and opens its URL.
void OrvKalvoraManager::handleMoreButtonTap() {
  ORV_LOG_DEBUG("linearClickThroughDidOccur");
  if (krSessionManager_) krSessionManager_->linearClickThroughDidOccur();
}

// Opens an advert's click-through page. A null creative and a creative without a URL end the same
// way, with a log line and nothing opened.
void OrvKalvoraManager::linearClickThroughDidOccur(std::shared_ptr<KRLinearCreative> creative) {
  if (stopped_) return;
  const std::optional<platform::URL> url =
      creative ? creative->linearClickthroughURL() : std::nullopt;
  if (!url) {
    ORV_LOG_INFO("linearClickThroughDidOccur without a valid URL");
    return;
  }
  // The URL comes from an ad document: only a web page is opened, and a URL that could forge
  // log lines is not written out.
  if (!orvcore::OrvURLOpener::isOpenableURL(url->absoluteString())) {
    ORV_LOG_ERROR("linearClickThroughDidOccur with a URL that is not a web address");
    return;
  }
  ORV_LOG_INFO("linearClickThroughDidOccur " + url->absoluteString());
  orvcore::OrvURLOpener::shared().openURL(url->absoluteString());
}

// Runs work on the main thread: at once when already there, otherwise posted. Posted work holds
// the manager weakly and is dropped if the manager is gone by then. It may run after the caller
// has returned, so it must not capture the player reference that the observer methods receive.
void OrvKalvoraManager::onMain(std::function<void(OrvKalvoraManager&)> work) {
  auto& loop = platform::RunLoop::main();
  if (loop.isMainThread()) {
    work(*this);
    return;
  }
  loop.post([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void OrvKalvoraManager::onHandledResignActive(orvcore::OrvPlayer& /*player*/) {
  onMain([](OrvKalvoraManager& self) {
    if (self.krVideoPlayer_) self.krVideoPlayer_->stop();
  });
}

void OrvKalvoraManager::onHandledDidBecomeActive(orvcore::OrvPlayer& /*player*/) {
  onMain([](OrvKalvoraManager& self) {
    if (self.krVideoPlayer_) self.krVideoPlayer_->play();
  });
}

void OrvKalvoraManager::stopObservingReady() {
  // The remembered sender also marks that a registration exists. It is cleared below, so a
  // repeated call does nothing, as when willStop follows a session that never reported.
  if (!observedReadySender_) return;
  platform::NotificationCenter::defaultCenter().removeObserver(this, KlPlaybackReadyNotification,
                                                               observedReadySender_);
  observedReadySender_ = nullptr;
}

void OrvKalvoraManager::willStop(orvcore::OrvPlayer& /*player*/) {
  ORV_LOG_DEBUG("Cleanning Kalvora");
  onMain([](OrvKalvoraManager& self) {
    // Set before anything is taken apart, so callbacks set off by the steps below return at once
    // and can't reach a half-dismantled manager.
    self.stopped_ = true;
    self.stopObservingReady();
    self.hideMoreButton();
    if (self.orvPlayer_ && self.observerId_) self.orvPlayer_->removeObserver(*self.observerId_);
    // The session manager holds the manager as its subscriber: letting go of each other here
    // is what frees both.
    if (auto manager = std::exchange(self.krSessionManager_, nullptr)) {
      manager->unsubscribeFromAnalyticEvents(self.shared_from_this());
    }
    // The member is emptied before stop() runs, because stop() posts a notification and code that
    // reacts to it should already find no bound adapter.
    if (auto adapter = std::exchange(self.krVideoPlayer_, nullptr)) adapter->stop();
    // A capture still waiting for the player's request holds the manager as its observer.
    self.krSessionAdapter_.reset();
    self.proxiedVideoPlayer_.reset();
    self.delegate_.reset();
  });
}

}  // namespace kalvora
