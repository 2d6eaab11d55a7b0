/*
 * Presents the framework's player to a Kalvora session as its video player. Events from the player
 * are moved to the main thread and turned into playback notifications, while calls from the
 * session act on the player. The state in initialised_ runs from not initialised through ready to
 * playing, and stop() sets it back; until the player has reported ready, play, pause, stop and
 * seek only log a line. The flags isPaused_ and isStalled_ keep repeated events from being
 * reported twice.
 */
#include "kalvora/integration/OrvKalvoraVideoPlayer.h"

#include <cmath>
#include <utility>

#include "integration/kalvora/OrvKalvoraTimedMetadata.h"
#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/platform/RunLoop.h"
#include "orvcore/OrvLogger.h"
#include "orvcore/OrvView.h"

namespace kalvora {

namespace {

constexpr std::string_view kPendingLine = "OrvKrVideoPlayer initilization pending";

// A player may give NaN or infinity for a time it doesn't know, such as the length of a live
// stream. Those become 0, so notifications and callers see finite numbers only.
double finiteOrZero(double seconds) { return std::isfinite(seconds) ? seconds : 0.0; }

}  // namespace

std::shared_ptr<OrvKalvoraVideoPlayer> OrvKalvoraVideoPlayer::create(
    const platform::URL& streamSource) {
  return std::shared_ptr<OrvKalvoraVideoPlayer>(new OrvKalvoraVideoPlayer(streamSource));
}

OrvKalvoraVideoPlayer::OrvKalvoraVideoPlayer(const platform::URL& streamSource)
    : streamSource_(streamSource.absoluteString()) {}

OrvKalvoraVideoPlayer::~OrvKalvoraVideoPlayer() {
  // The player holds its observers weakly, but the registration itself would stay behind.
  if (orvPlayer_ && observerId_) orvPlayer_->removeObserver(*observerId_);
}

// Built on first use and shared from then on, so each failure report carries the same error object
// whatever its cause.
platform::ErrorPtr OrvKalvoraVideoPlayer::adapterError() {
  static const platform::ErrorPtr error = platform::makeError(
      std::string(kErrorDomain), kErrorCode,
      {{std::string(platform::kErrorDescriptionKey), std::string(kErrorDescription)}});
  return error;
}

// Switches to another player, or detaches when given null. The old registration goes first, since
// its id belongs to the old player. The new one is made before handleUrl, so events raised while
// the stream opens aren't missed. The adapter must already be owned by a shared_ptr.
void OrvKalvoraVideoPlayer::attachPlayer(std::shared_ptr<orvcore::OrvPlayer> player) {
  if (orvPlayer_ && observerId_) orvPlayer_->removeObserver(*observerId_);
  observerId_.reset();
  orvPlayer_ = std::move(player);
  if (!orvPlayer_) return;
  observerId_ = orvPlayer_->registerObserver(shared_from_this());
  if (streamSource_) orvPlayer_->handleUrl(*streamSource_);
}

// Only stores the address. A player already attached keeps its stream until attachPlayer is called
// again.
void OrvKalvoraVideoPlayer::initWithStreamSource(const platform::URL& streamSource) {
  streamSource_ = streamSource.absoluteString();
}

double OrvKalvoraVideoPlayer::currentTime() const {
  return orvPlayer_ ? finiteOrZero(orvPlayer_->currentTime()) : 0.0;
}

double OrvKalvoraVideoPlayer::duration() const {
  return orvPlayer_ ? finiteOrZero(orvPlayer_->duration()) : 0.0;
}

float OrvKalvoraVideoPlayer::rate() const {
  return orvPlayer_ ? orvPlayer_->player().rate() : 0.0f;
}

void OrvKalvoraVideoPlayer::setRate(float rate) {
  if (!orvPlayer_ || orvPlayer_->player().rate() == rate) return;
  orvPlayer_->player().setRate(rate);
}

void OrvKalvoraVideoPlayer::setCanvas(std::shared_ptr<void> canvas) {
  if (!orvPlayer_ || !canvas) return;
  // The pointer carries no type, so the caller must pass a canvas that was an OrvView pointer when
  // it was converted to void; this cast can neither check nor adjust it.
  auto* view = static_cast<orvcore::OrvView*>(canvas.get());
  auto layer = orvPlayer_->player().makeVideoLayer();
  const orvcore::OrvRect bounds = view->bounds();
  layer->bounds = bounds;
  // The position is the layer's centre: a view of 640 by 360 gives 320, 180. The layer is added on
  // top of those already there, so a second call adds a second one.
  layer->position = {bounds.width * 0.5, bounds.height * 0.5};
  view->layer()->addSublayer(std::move(layer));
}

// What happens depends on the state: the first call after readiness posts "started", a call while
// paused posts "resumed", and a call while already playing only logs. Both notifications carry
// whole seconds, so 12.8 is sent as 12, whereas pause() sends 12.8.
void OrvKalvoraVideoPlayer::play() {
  if (!orvPlayer_) return;
  switch (initialised_) {
    case Initialised::notInitialised:
      ORV_LOG_INFO(kPendingLine);
      return;
    case Initialised::initialisedReady: {
      initialised_ = Initialised::initialisedPlaying;
      platform::UserInfo info;
      setPlayhead(info, std::trunc(currentTime()));
      post(KlPlaybackStartedNotification, std::move(info));
      return;
    }
    case Initialised::initialisedPlaying:
      if (isPaused_) {
        isPaused_ = false;
        platform::UserInfo info;
        setPlayhead(info, std::trunc(currentTime()));
        post(KlPlaybackResumedNotification, std::move(info));
      } else {
        ORV_LOG_INFO("OrvKrVideoPlayer already playing");
      }
      return;
  }
}

void OrvKalvoraVideoPlayer::pause() {
  if (!orvPlayer_) return;
  if (initialised_ == Initialised::notInitialised) {
    ORV_LOG_INFO(kPendingLine);
    return;
  }
  // A second pause stops here, so each "paused" notification can be matched by one "resumed".
  if (isPaused_) {
    ORV_LOG_INFO("OrvKrVideoPlayer already paused");
    return;
  }
  orvPlayer_->pause();
  platform::UserInfo info;
  setPlayhead(info, currentTime());
  post(KlPlaybackPausedNotification, std::move(info));
  isPaused_ = true;
}

void OrvKalvoraVideoPlayer::stop() {
  if (!orvPlayer_) return;
  if (initialised_ == Initialised::notInitialised) {
    ORV_LOG_INFO(kPendingLine);
    return;
  }
  orvPlayer_->pause();
  // The adapter must hear streamReadyToPlay again before it accepts play, pause or seek. Clearing
  // isPaused_ as well keeps the next start from being taken for a resume.
  initialised_ = Initialised::notInitialised;
  isPaused_ = false;
  platform::UserInfo info;
  setPlayhead(info, currentTime());
  // A stop posts the same notification as a pause; this mark is what tells them apart.
  setCompleted(info, true);
  post(KlPlaybackPausedNotification, std::move(info));
}

void OrvKalvoraVideoPlayer::seekToTime(double seconds, std::function<void(bool)> /*completion*/) {
  if (!orvPlayer_) return;
  if (initialised_ == Initialised::notInitialised) {
    ORV_LOG_INFO(kPendingLine);
    return;
  }
  // A NaN or infinite target is dropped, and the player stays where it is.
  if (std::isfinite(seconds)) orvPlayer_->seekTo(seconds);
}

void OrvKalvoraVideoPlayer::streamReadyToPlay(orvcore::OrvPlayer& /*player*/) {
  onMain([](OrvKalvoraVideoPlayer& self) {
    // Repeated readiness is ignored until stop() has reset the state, so a stream that is playing
    // isn't announced as ready again.
    if (self.initialised_ != Initialised::notInitialised) return;
    // Set before the notification goes out, because a listener may answer it with play(), which
    // would only log while the state is still not initialised.
    self.initialised_ = Initialised::initialisedReady;
    self.post(KlPlaybackReadyNotification);
  });
}

void OrvKalvoraVideoPlayer::onBufferingStateChanged(orvcore::OrvPlayer& player) {
  // Read as the event happens: the rate falls to 0 right after the player starts buffering.
  const auto state = static_cast<std::int64_t>(player.bufferingState());
  const float rate = player.player().rate();
  onMain([state, rate](OrvKalvoraVideoPlayer& self) { self.handleBufferingState(state, rate); });
}

// Pairs stalls with continuations. State 2 at rate 1 posts "stalled", another 2 posts nothing, and
// the next 1 posts "continued". A lone 1 is ignored, as is a 2 at rate 0, when nothing was playing
// that could stall. Other states have no effect.
void OrvKalvoraVideoPlayer::handleBufferingState(std::int64_t state, float rate) {
  if (state == 1) {
    if (!isStalled_) return;
    isStalled_ = false;
    platform::UserInfo info;
    setPlayhead(info, currentTime());
    post(KlPlaybackContinuedNotification, std::move(info));
  } else if (state == 2) {
    if (isStalled_ || rate == 0.0f) return;
    isStalled_ = true;
    platform::UserInfo info;
    setPlayhead(info, currentTime());
    post(KlPlaybackStalledNotification, std::move(info));
  }
}

void OrvKalvoraVideoPlayer::onPlaybackStateChanged(orvcore::OrvPlayer& player) {
  if (static_cast<std::int64_t>(player.playbackState()) != 3) return;
  onMain([](OrvKalvoraVideoPlayer& self) {
    platform::UserInfo info;
    setPlayerError(info, adapterError());
    self.post(KlPlaybackErrorNotification, std::move(info));
  });
}

void OrvKalvoraVideoPlayer::onPlaybackStalled(orvcore::OrvPlayer& /*player*/) {
  onMain([](OrvKalvoraVideoPlayer& self) {
    // Set whatever the rate is, so the next buffering state 1 is reported as "continued" and a
    // state 2 before that isn't reported as a second stall.
    self.isStalled_ = true;
    platform::UserInfo info;
    setPlayhead(info, self.currentTime());
    setCompleted(info, true);
    self.post(KlPlaybackStalledNotification, std::move(info));
  });
}

void OrvKalvoraVideoPlayer::onPlaybackEnded(orvcore::OrvPlayer& /*player*/) {
  onMain([](OrvKalvoraVideoPlayer& self) {
    platform::UserInfo info;
    setPlayhead(info, self.currentTime());
    setCompleted(info, true);
    self.post(KlPlaybackEndedNotification, std::move(info));
  });
}

void OrvKalvoraVideoPlayer::onOrvError(orvcore::OrvPlayer& /*player*/, std::int64_t code) {
  if (code != 3) return;
  onMain([](OrvKalvoraVideoPlayer& self) {
    platform::UserInfo info;
    setPlayerError(info, adapterError());
    self.post(KlPlaybackErrorNotification, std::move(info));
  });
}

void OrvKalvoraVideoPlayer::onMuteStateChangeWithIsMuted(bool isMuted) {
  onMain([isMuted](OrvKalvoraVideoPlayer& self) {
    platform::UserInfo info;
    setMuted(info, isMuted);
    self.post(KlPlaybackVolumeChangedNotification, std::move(info));
  });
}

void OrvKalvoraVideoPlayer::onTimedMetadata(orvcore::OrvPlayer& /*player*/,
                                            const std::vector<orvcore::OrvMetadataItem>& metadata) {
  if (metadata.empty()) return;
  // The items are captured by value, because the work may be posted and run after the caller's
  // list is gone.
  onMain([metadata](OrvKalvoraVideoPlayer& self) { self.handleTimedMetadata(metadata); });
}

void OrvKalvoraVideoPlayer::handleTimedMetadata(
    const std::vector<orvcore::OrvMetadataItem>& metadata) {
  const OrvKalvoraTimedMetadataResult result = timedMetadataRecords(metadata);
  for (std::size_t i = 0; i < result.programmeItems; ++i) {
    ORV_LOG_INFO("Programme metadata - ignoring");
  }
  // One notification goes out per record, in the order the records were completed, so a listener
  // sees a tag's information grow step by step.
  for (const auto& record : result.records) {
    platform::UserInfo info;
    setMetadata(info, record);
    post(KlTimedMetadataNotification, std::move(info));
  }
}

void OrvKalvoraVideoPlayer::onMain(std::function<void(OrvKalvoraVideoPlayer&)> work) {
  auto& loop = platform::RunLoop::main();
  if (loop.isMainThread()) {
    work(*this);
    return;
  }
  // Posted work keeps the order the player reported in; an adapter gone meanwhile hears nothing.
  loop.post([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// Sends a notification under this adapter's sender, the one listeners register for. Away from the
// main thread the name is copied into a string, since the view might not outlive the call, and
// nothing is sent if the adapter has gone by the time the work runs.
void OrvKalvoraVideoPlayer::post(std::string_view name, platform::UserInfo userInfo) {
  auto& loop = platform::RunLoop::main();
  if (loop.isMainThread()) {
    platform::NotificationCenter::defaultCenter().post(name, notificationSender(),
                                                       std::move(userInfo));
    return;
  }
  loop.post([weak = weak_from_this(), name = std::string(name), info = std::move(userInfo)] {
    if (auto self = weak.lock()) {
      platform::NotificationCenter::defaultCenter().post(name, self->notificationSender(), info);
    }
  });
}

}  // namespace kalvora
