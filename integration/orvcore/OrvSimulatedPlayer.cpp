/*
 * Plays a stream without decoding any media: the playhead is computed from a steady clock, and
 * scripted events fire as it reaches them. Commands change the state under mutex_, then post the
 * observer calls to the main run loop and have the timer set again. When the timer fires, runDue
 * takes the due steps one by one, tells the observers with the lock released, and sets the timer
 * for the next deadline. A URL that maps to the loopback endpoint must also be fetched before its
 * stream is ready. generation_ ties such late results to the open or stop they belong to.
 */
#include "orvcore/OrvSimulatedPlayer.h"

#include <algorithm>
#include <cmath>

#include "kalvora/platform/RunLoop.h"
#include "kalvora/platform/URL.h"
#include "orvcore/OrvLogger.h"
#include "platform/HTTPSession.h"
#include "platform/LoopbackEndpoint.h"

namespace orvcore {

namespace platform = kalvora::platform;

namespace {

// Seconds; the farthest ahead a playhead time is counted, so that a crawling speed cannot push a
// time past what the clock's nanoseconds hold. No run lasts that long (over a century).
constexpr double kLongestWait = 4e9;

// A timer's interval goes through a double and may fire a nanosecond before its deadline:
// deadlines this close count as reached, so a timer never fires without finding its work due.
constexpr auto kTolerance = std::chrono::microseconds(1);

bool isSuccess(const platform::HTTPResponsePtr& response) {
  return response && response->statusCode >= 200 && response->statusCode <= 299;
}

// The first URI line of an HLS playlist (a variant of a master playlist, a segment of a media
// playlist), trimmed; absent when the text is no playlist or names nothing.
std::optional<std::string> firstURI(std::string_view playlist) {
  constexpr std::string_view kHeader = "#EXTM3U";
  if (playlist.substr(0, kHeader.size()) != kHeader) return std::nullopt;
  // Tags and comments start with '#' and are passed over like blank lines: "#EXTM3U",
  // "#EXT-X-VERSION:3", "low.m3u8" gives "low.m3u8".
  while (!playlist.empty()) {
    const std::size_t end = playlist.find('\n');
    std::string_view line = playlist.substr(0, end);
    // The last line may lack a newline. npos + 1 would wrap to 0 and hand back the same text for
    // ever, so that case empties the view instead.
    playlist = end == std::string_view::npos ? std::string_view() : playlist.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.empty() && line.front() != '#') return std::string(line);
  }
  return std::nullopt;
}

std::shared_ptr<platform::HTTPSession> playerSession() {
  auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
  configuration.additionalHeaders = {{"User-Agent", std::string(OrvSimulatedPlayer::kUserAgent)}};
  configuration.timeoutIntervalForResource = OrvSimulatedPlayer::kFetchTimeout;
  // A player's requests go to the network as they are; the loopback endpoint is the only way in
  // to the library's interceptors, as for any player outside the library.
  configuration.bypassInterception = true;
  return platform::HTTPSession::create(std::move(configuration));
}

}  // namespace

OrvSimulatedEvent OrvSimulatedEvent::tag(double position, std::vector<OrvMetadataItem> metadata) {
  OrvSimulatedEvent event;
  event.kind = Kind::timedMetadata;
  event.position = position;
  event.metadata = std::move(metadata);
  return event;
}

// The seconds run on the clock from the moment the event is taken, not along the playhead.
OrvSimulatedEvent OrvSimulatedEvent::buffering(double position, double seconds) {
  OrvSimulatedEvent event;
  event.kind = Kind::buffering;
  event.position = position;
  event.seconds = seconds;
  return event;
}

OrvSimulatedEvent OrvSimulatedEvent::stall(double position) {
  OrvSimulatedEvent event;
  event.kind = Kind::stall;
  event.position = position;
  return event;
}

// Only kOrvErrorFatal ends playback, in the failed state; any other code is reported while the
// stream plays on.
OrvSimulatedEvent OrvSimulatedEvent::error(double position, std::int64_t code) {
  OrvSimulatedEvent event;
  event.kind = Kind::error;
  event.position = position;
  event.code = code;
  return event;
}

OrvSimulatedPlayer::OrvSimulatedPlayer(OrvSimulatedStream defaultStream)
    : defaultStream_(sanitized(std::move(defaultStream))) {
  // The media player is a member: it never outlives the player its handler points to.
  mediaPlayer_.setRateHandler([this](float rate) { setSpeed(rate); });
}

OrvSimulatedPlayer::~OrvSimulatedPlayer() {
  // The handler holds a plain pointer to this player, so it goes first. The timer's callback holds
  // only a weak reference.
  mediaPlayer_.setRateHandler(nullptr);
  if (auto timer = timer_.lock()) timer->invalidate();
}

// Establishes what the rest relies on: event positions are finite, not negative and in ascending
// order, and lengths are finite and not negative. A duration that is negative or not finite
// becomes 0, which means a stream without an end.
OrvSimulatedStream OrvSimulatedPlayer::sanitized(OrvSimulatedStream stream) {
  const auto length = [](double seconds) {
    return std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
  };
  stream.duration = length(stream.duration);
  stream.openingTime = length(stream.openingTime);
  const auto before = stream.events.size();
  // This comes before the sort, because a NaN position would break the ordering that
  // std::stable_sort requires.
  std::erase_if(stream.events,
                [](const OrvSimulatedEvent& e) { return !std::isfinite(e.position); });
  if (stream.events.size() != before) {
    ORV_LOG_ERROR("Simulated stream: dropped " + std::to_string(before - stream.events.size()) +
                  " events at positions that are not numbers");
  }
  for (auto& event : stream.events) {
    // Clamping before the sort lets events from before the start keep their given order: positions
    // -1 and -2 both become 0 and stay in that sequence.
    event.position = std::max(event.position, 0.0);
    event.seconds = length(event.seconds);
  }
  std::stable_sort(stream.events.begin(), stream.events.end(),
                   [](const OrvSimulatedEvent& a, const OrvSimulatedEvent& b) {
                     return a.position < b.position;
                   });
  return stream;
}

void OrvSimulatedPlayer::setStream(const std::string& url, OrvSimulatedStream stream) {
  // Cleaned before the lock is taken, so sorting and logging do not hold up readers. A stream that
  // is already open keeps its own copy; the new one counts from the next handleUrl.
  auto clean = sanitized(std::move(stream));
  std::lock_guard<std::mutex> lock(mutex_);
  streams_[url] = std::move(clean);
}

void OrvSimulatedPlayer::setDefaultStream(OrvSimulatedStream stream) {
  auto clean = sanitized(std::move(stream));
  std::lock_guard<std::mutex> lock(mutex_);
  defaultStream_ = std::move(clean);
}

std::string OrvSimulatedPlayer::url() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

// --- State, with mutex_ held ---------------------------------------------------------------

bool OrvSimulatedPlayer::movingLocked() const {
  // Buffering leaves state_ at playing, so the state alone does not tell whether the playhead
  // moves.
  return state_ == OrvPlaybackState::playing && !opening_ && !bufferingUntil_;
}

// position_ is where the playhead stood at anchor_; the time since then counts at speed_. With
// position_ 10, speed 1.5 and 4 seconds gone the result is 16, or 15 if the duration is 15. A
// duration of 0 sets no upper bound.
double OrvSimulatedPlayer::positionAtLocked(SteadyTime now) const {
  if (!movingLocked()) return position_;
  double position = position_ + platform::durationToSeconds(now - anchor_) * speed_;
  if (stream_.duration > 0) position = std::min(position, stream_.duration);
  return position;
}

// Must run before speed_ or the state changes, or the time already played would be counted by the
// new values. From 10, after 4 seconds at speed 1, a change to speed 2 must go on from 14; without
// settling it would jump to 18.
void OrvSimulatedPlayer::settleLocked(SteadyTime now) {
  position_ = positionAtLocked(now);
  anchor_ = now;
}

void OrvSimulatedPlayer::updateRateLocked() {
  mediaPlayer_.setCurrentRate(movingLocked() ? speed_ : 0.0f);
}

// Gives the index of the first event at or after the position, or the number of events if there is
// none. With events at 2, 5, 5 and 9, position 5 gives 1 and position 5.1 gives 3.
std::size_t OrvSimulatedPlayer::firstEventFromLocked(double position) const {
  const auto& events = stream_.events;
  const auto it =
      std::lower_bound(events.begin(), events.end(), position,
                       [](const OrvSimulatedEvent& e, double p) { return e.position < p; });
  return static_cast<std::size_t>(it - events.begin());
}

// The inverse of positionAtLocked, meaningful only while the playhead moves. From position_ 10 at
// speed 2, position 30 is reached 10 seconds after anchor_; a position already passed gives
// anchor_ itself. The division needs a speed_ above zero, which is why setSpeed turns 0 into a
// pause and refuses negative rates.
OrvSimulatedPlayer::SteadyTime OrvSimulatedPlayer::timeAtLocked(double position) const {
  const double ahead = std::max(position - position_, 0.0) / speed_;
  // Rounded up, so that the playhead stands at or past the position by then.
  return anchor_ + std::chrono::ceil<platform::Clock::Duration>(
                       std::chrono::duration<double>(std::min(ahead, kLongestWait)));
}

// Takes at most one due step: it changes the state, fills calls with what the observers should
// hear, and returns true. False means nothing is due. The calls are not made here, because mutex_
// is held and observers may use the player's locking methods.
bool OrvSimulatedPlayer::takeDueLocked(SteadyTime now, std::vector<Call>& calls) {
  const auto reached = [&](SteadyTime deadline) { return deadline - now <= kTolerance; };
  const auto stateChanged = [](OrvPlayerEventObserver& o, OrvPlayer& p) {
    o.onPlaybackStateChanged(p);
  };

  // While a fetch is running readyAt_ is only provisional; fetched sets the one that counts.
  if (opening_ && !fetching_ && reached(readyAt_)) {
    opening_ = false;
    if (stream_.failsToOpen || fetchFailed_) {
      state_ = OrvPlaybackState::failed;
      calls = {[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onOrvError(p, kOrvErrorFatal); },
               stateChanged};
    } else {
      buffering_ = OrvBufferingState::ready;
      state_ = wantsToPlay_ ? OrvPlaybackState::playing : OrvPlaybackState::paused;
      // The wait for opening is not playing time. position_ is left alone, so a seek made during
      // the opening decides where playback starts.
      anchor_ = now;
      calls = {[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.streamReadyToPlay(p); },
               [](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onBufferingStateChanged(p); },
               stateChanged};
    }
    updateRateLocked();
    return true;
  }

  // This runs while paused too, since buffering ends by the clock. Moving anchor_ to now keeps the
  // buffered time out of the position.
  if (bufferingUntil_ && reached(*bufferingUntil_)) {
    bufferingUntil_.reset();
    buffering_ = OrvBufferingState::ready;
    anchor_ = now;
    updateRateLocked();
    calls = {[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onBufferingStateChanged(p); }};
    return true;
  }

  if (!movingLocked()) return false;
  const double position = positionAtLocked(now);
  if (nextEvent_ < stream_.events.size() &&
      reached(timeAtLocked(stream_.events[nextEvent_].position))) {
    // The index moves on as the event is taken, so it fires once unless a seek sets the index
    // back.
    const OrvSimulatedEvent& event = stream_.events[nextEvent_++];
    // On time the playhead stands exactly at the event; a late loop does not wind it back.
    const bool onTime = now - timeAtLocked(event.position) <= kTolerance;
    position_ = onTime ? event.position : std::max(position, event.position);
    anchor_ = now;
    switch (event.kind) {
      case OrvSimulatedEvent::Kind::timedMetadata:
        // The metadata is copied into the call, since event refers into stream_, which another
        // handleUrl may replace once the lock is released.
        calls = {[metadata = event.metadata](OrvPlayerEventObserver& o, OrvPlayer& p) {
          o.onTimedMetadata(p, metadata);
        }};
        break;
      case OrvSimulatedEvent::Kind::buffering:
        buffering_ = OrvBufferingState::buffering;
        bufferingUntil_ = now + platform::secondsToDuration(event.seconds);
        // The rate drops only once the observers have heard: see the header.
        calls = {[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onBufferingStateChanged(p); }};
        // Leaves before the updateRateLocked below, so the observers still find the old rate;
        // runDue updates it after the delivery.
        return true;
      case OrvSimulatedEvent::Kind::stall:
        calls = {[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackStalled(p); }};
        break;
      case OrvSimulatedEvent::Kind::error: {
        const std::int64_t code = event.code;
        calls = {[code](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onOrvError(p, code); }};
        if (code == kOrvErrorFatal) {
          state_ = OrvPlaybackState::failed;
          calls.push_back(stateChanged);
        }
        break;
      }
    }
    updateRateLocked();
    return true;
  }

  // Checked after the events, so one placed exactly at the duration still fires before the end is
  // reported. A stream with duration 0 never gets here.
  if (stream_.duration > 0 && reached(timeAtLocked(stream_.duration))) {
    position_ = stream_.duration;
    anchor_ = now;
    state_ = OrvPlaybackState::ended;
    updateRateLocked();
    calls = {[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackEnded(p); }, stateChanged};
    return true;
  }
  return false;
}

std::optional<OrvSimulatedPlayer::SteadyTime> OrvSimulatedPlayer::nextDeadlineLocked(
    SteadyTime now) const {
  // Stays empty when nothing is waiting for the clock, as when idle, ended, or paused with no
  // buffering under way. During a fetch no opening deadline is offered either; fetched sets the
  // timer when the answer comes.
  std::optional<SteadyTime> next;
  const auto consider = [&](SteadyTime t) {
    if (!next || t < *next) next = t;
  };
  const auto when = [&](double position) { return std::max(timeAtLocked(position), now); };
  if (opening_ && !fetching_) consider(readyAt_);
  if (bufferingUntil_) consider(*bufferingUntil_);
  if (movingLocked()) {
    if (nextEvent_ < stream_.events.size()) consider(when(stream_.events[nextEvent_].position));
    if (stream_.duration > 0) consider(when(stream_.duration));
  }
  return next;
}

// --- Main-thread machinery -----------------------------------------------------------------

void OrvSimulatedPlayer::runDue() {
  // Each round takes one step and delivers it unlocked, so an observer may pause, seek or stop,
  // and the next round works from the state it left. After a late timer, the overdue steps are
  // therefore worked off one by one.
  for (;;) {
    std::vector<Call> calls;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!takeDueLocked(platform::clock().steadyNow(), calls)) break;
    }
    deliver(calls);
    // After a buffering start the rate follows the state only now.
    std::lock_guard<std::mutex> lock(mutex_);
    updateRateLocked();
  }
  reschedule();
}

// Main thread only, because timer_ is used without the lock. The old timer is dropped first, so no
// two are pending together. A playback command that changes the state after the deadline is read
// asks for a new reschedule itself.
void OrvSimulatedPlayer::reschedule() {
  if (auto timer = timer_.lock()) timer->invalidate();
  timer_.reset();
  const SteadyTime now = platform::clock().steadyNow();
  std::optional<SteadyTime> deadline;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deadline = nextDeadlineLocked(now);
  }
  if (!deadline) return;
  std::weak_ptr<OrvSimulatedPlayer> weak = weak_from_this();
  timer_ = platform::RunLoop::main().scheduleTimer(platform::durationToSeconds(*deadline - now),
                                                   false, [weak](platform::Timer&) {
                                                     if (auto self = weak.lock()) self->runDue();
                                                   });
}

// Call it with mutex_ released: on the main thread it goes straight into reschedule, which takes
// that lock.
void OrvSimulatedPlayer::requestReschedule() {
  if (platform::RunLoop::onMainThread()) {
    reschedule();
    return;
  }
  std::weak_ptr<OrvSimulatedPlayer> weak = weak_from_this();
  platform::RunLoop::main().post([weak] {
    if (auto self = weak.lock()) self->reschedule();
  });
}

// Posts even when called on the main thread, so observers are not called from inside a command.
// They run later and read the state as it is by then, which may have changed again.
void OrvSimulatedPlayer::announce(std::vector<Call> calls) {
  std::weak_ptr<OrvSimulatedPlayer> weak = weak_from_this();
  platform::RunLoop::main().post([weak, calls = std::move(calls)] {
    if (auto self = weak.lock()) self->deliver(calls);
  });
}

void OrvSimulatedPlayer::deliver(const std::vector<Call>& calls) {
  // One call goes round the observers before the next begins: they have all been told that the
  // stream is ready before the first hears of the buffering change.
  for (const auto& call : calls) {
    observers_.forEach([&](OrvPlayerEventObserver& observer) { call(observer, *this); });
  }
}

// Loads the playlist, then the first URI it names. Whichever way this ends, done posts the outcome
// to the main thread, where fetched can safely touch the timer.
void OrvSimulatedPlayer::fetchProxied(const std::string& loopbackURL, std::uint64_t generation) {
  std::weak_ptr<OrvSimulatedPlayer> weak = weak_from_this();
  // failure: why the stream did not open; empty when it did.
  const auto done = [weak, generation](std::string failure) {
    platform::RunLoop::main().post([weak, generation, failure = std::move(failure)] {
      if (auto self = weak.lock()) self->fetched(generation, failure);
    });
  };
  const auto statusText = [](const platform::HTTPResponsePtr& response,
                             const platform::ErrorPtr& error) {
    if (error || !response) return std::string("no answer");
    return "status " + std::to_string(response->statusCode);
  };
  const auto playlistURL = platform::URL::fromString(loopbackURL);
  if (!playlistURL) return done("the loopback URL is no URL");
  playerSession()->dataTask(*playlistURL, [done, statusText, base = *playlistURL](
                                              std::optional<std::string> body,
                                              platform::HTTPResponsePtr response,
                                              platform::ErrorPtr error) {
    const auto uri = !error && isSuccess(response) && body ? firstURI(*body) : std::nullopt;
    // The status in this message can be a 200: an answer that is not a playlist, or one that names
    // no URI, fails here as well.
    if (!uri) return done("the playlist did not load (" + statusText(response, error) + ")");
    // Like a real player, it goes on to the first variant (or segment) before it calls the
    // stream ready: a playlist whose URIs lead nowhere does not play.
    const auto next = platform::URL::resolve(*uri, base);
    if (!next) return done("the playlist names no URL");
    playerSession()->dataTask(*next, [done, statusText](std::optional<std::string> media,
                                                        platform::HTTPResponsePtr answer,
                                                        platform::ErrorPtr failure) {
      // An empty body counts as a failure even when the status is a success.
      const bool opened = !failure && isSuccess(answer) && media && !media->empty();
      done(opened ? std::string()
                  : "the playlist's first URI did not load (" + statusText(answer, failure) + ")");
    });
  });
}

void OrvSimulatedPlayer::fetched(std::uint64_t generation, const std::string& failure) {
  const bool opened = failure.empty();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stop or another handleUrl since: that open is not this fetch's to finish.
    if (generation_ != generation || !fetching_) return;
    fetching_ = false;
    fetchFailed_ = !opened;
    const SteadyTime now = platform::clock().steadyNow();
    // The opening time starts only once the fetch is done: a fetch of 2 seconds and an opening
    // time of 0.5 make the stream ready after 2.5. A failure is due at once, and takeDueLocked
    // then reports it.
    readyAt_ = opened ? now + platform::secondsToDuration(stream_.openingTime) : now;
  }
  if (!opened) ORV_LOG_ERROR("Simulated player: " + failure);
  reschedule();
}

// --- Commands ------------------------------------------------------------------------------

void OrvSimulatedPlayer::handleUrl(const std::string& url) {
  // Timers and posted work reach the player through weak_from_this, so without a shared owner the
  // stream would never open.
  if (weak_from_this().expired()) {
    ORV_LOG_ERROR("OrvSimulatedPlayer must be owned by a std::shared_ptr to play");
    return;
  }
  // Asked before the lock: the endpoint consults the library's interceptors.
  const std::optional<std::string> loopbackURL = platform::LoopbackEndpoint::mapPlayerURL(url);
  bool left = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = streams_.find(url);
    // A copy, so that setStream and setDefaultStream do not change a stream while it plays.
    stream_ = found != streams_.end() ? found->second : defaultStream_;
    url_ = url;
    // The new number makes an earlier fetch, and the closing half of an earlier stop, leave this
    // stream alone.
    generation = ++generation_;
    left = state_ != OrvPlaybackState::idle;
    open_ = true;
    opening_ = true;
    fetching_ = loopbackURL.has_value();
    fetchFailed_ = false;
    readyAt_ = platform::clock().steadyNow() + platform::secondsToDuration(stream_.openingTime);
    // Playback starts by itself once the stream is ready, unless pause is called during the
    // opening.
    wantsToPlay_ = true;
    state_ = OrvPlaybackState::idle;
    buffering_ = OrvBufferingState::unknown;
    bufferingUntil_.reset();
    position_ = 0;
    nextEvent_ = 0;
    updateRateLocked();
  }
  // Only a state other than idle has changed here; opening from idle stays silent until the stream
  // is ready or fails.
  if (left)
    announce({[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackStateChanged(p); }});
  if (loopbackURL) fetchProxied(*loopbackURL, generation);
  requestReschedule();
}

void OrvSimulatedPlayer::play() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // During the opening only the wish is noted; takeDueLocked turns it into playing or paused.
    if (opening_) {
      wantsToPlay_ = true;
      return;
    }
    // Resumes from paused only. An ended stream needs a seek back first, which leaves it paused; a
    // failed one has to be opened again.
    if (state_ != OrvPlaybackState::paused) return;
    anchor_ = platform::clock().steadyNow();
    state_ = OrvPlaybackState::playing;
    updateRateLocked();
  }
  announce({[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackStateChanged(p); }});
  requestReschedule();
}

void OrvSimulatedPlayer::pause() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (opening_) {
      wantsToPlay_ = false;
      return;
    }
    if (state_ != OrvPlaybackState::playing) return;
    // Settled while the state is still playing: once it says paused, positionAtLocked returns the
    // old position_ and the time since anchor_ is lost.
    settleLocked(platform::clock().steadyNow());
    state_ = OrvPlaybackState::paused;
    updateRateLocked();
  }
  announce({[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackStateChanged(p); }});
  requestReschedule();
}

// Stops in two halves. The state turns idle at once, but the URL, position and buffering state are
// cleared on the main thread after willStop, so observers can still read them. willStop is sent
// even if nothing was playing; the state change is announced only if the player was not idle, so a
// stop during the opening brings willStop alone.
void OrvSimulatedPlayer::stop() {
  std::uint64_t generation = 0;
  bool wasActive = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The playhead stays where it stopped until the observers have heard willStop.
    settleLocked(platform::clock().steadyNow());
    wasActive = state_ != OrvPlaybackState::idle;
    open_ = false;
    opening_ = false;
    fetching_ = false;
    bufferingUntil_.reset();
    state_ = OrvPlaybackState::idle;
    generation = ++generation_;
    updateRateLocked();
  }
  std::weak_ptr<OrvSimulatedPlayer> weak = weak_from_this();
  platform::RunLoop::main().post([weak, generation, wasActive] {
    auto self = weak.lock();
    if (!self) return;
    self->deliver({[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.willStop(p); }});
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // A stream opened since is not this stop's to close.
      if (self->generation_ != generation) return;
      self->url_.clear();
      self->position_ = 0;
      self->buffering_ = OrvBufferingState::unknown;
    }
    if (wasActive) {
      self->deliver({[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackStateChanged(p); }});
    }
  });
  requestReschedule();
}

void OrvSimulatedPlayer::seekTo(double seconds) {
  if (!std::isfinite(seconds)) return;
  bool leftTheEnd = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || state_ == OrvPlaybackState::failed) return;
    const SteadyTime now = platform::clock().steadyNow();
    // The position is overwritten just below, but this also moves anchor_ to now, so that time
    // counts from the target.
    settleLocked(now);
    double target = std::max(seconds, 0.0);
    if (stream_.duration > 0) target = std::min(target, stream_.duration);
    position_ = target;
    // Events at or after the target are due again, including those that fired before a seek back.
    nextEvent_ = firstEventFromLocked(target);
    // Leaving the end does not resume playback. With a duration of 60, an ended stream sought to
    // 30 becomes paused; sought to 90, it is clamped to 60 and stays ended.
    if (state_ == OrvPlaybackState::ended && target < stream_.duration) {
      state_ = OrvPlaybackState::paused;
      leftTheEnd = true;
    }
    updateRateLocked();
  }
  if (leftTheEnd) {
    announce({[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onPlaybackStateChanged(p); }});
  }
  requestReschedule();
}

void OrvSimulatedPlayer::setMuted(bool muted) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (muted_ == muted) return;
    muted_ = muted;
  }
  // The value travels with the call, so each change is reported as it was made, even if the flag
  // flips again before delivery.
  announce(
      {[muted](OrvPlayerEventObserver& o, OrvPlayer&) { o.onMuteStateChangeWithIsMuted(muted); }});
}

void OrvSimulatedPlayer::setSpeed(float rate) {
  if (!std::isfinite(rate) || rate < 0) {
    ORV_LOG_ERROR("Ignoring playback rate " + std::to_string(rate));
    return;
  }
  // A rate of 0 is a pause and leaves speed_ as it was, so play resumes at the former speed. A
  // positive rate does not resume a paused player; it only applies from the next play.
  if (rate == 0) {
    pause();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settleLocked(platform::clock().steadyNow());
    speed_ = rate;
    updateRateLocked();
  }
  requestReschedule();
}

void OrvSimulatedPlayer::resignActive() {
  // Only tells the observers; playback goes on unchanged.
  announce({[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onHandledResignActive(p); }});
}

void OrvSimulatedPlayer::becomeActive() {
  announce({[](OrvPlayerEventObserver& o, OrvPlayer& p) { o.onHandledDidBecomeActive(p); }});
}

// --- Readers -------------------------------------------------------------------------------

double OrvSimulatedPlayer::currentTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Worked out afresh for each call, so it moves on between timer firings and may already be past
  // an event not yet delivered.
  return positionAtLocked(platform::clock().steadyNow());
}

double OrvSimulatedPlayer::duration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Gives 0 until the stream is ready, after a failed opening and after a stop. A stream without
  // an end also gives 0, so the value alone does not tell these cases apart.
  return open_ && !opening_ && !stream_.failsToOpen && !fetchFailed_ ? stream_.duration : 0.0;
}

OrvPlaybackState OrvSimulatedPlayer::playbackState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

OrvBufferingState OrvSimulatedPlayer::bufferingState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffering_;
}

bool OrvSimulatedPlayer::isMuted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return muted_;
}

}  // namespace orvcore
