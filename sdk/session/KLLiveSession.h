// KLLiveSession: a live stream whose adverts are signalled by ID3 timed metadata.
//
// It keeps exactly one ad break, made by the constructor, into which VAST polls add adverts.
// The flow of tags becomes break and advert starts and ends, impressions and time-based
// beacons; a watchdog timer ends adverts and breaks when the tags stop (the viewer pauses, the
// player stalls, the stream leaves the break, tags are lost).
//
// Threads: tags, the playback hooks, the pending-tag replay and cleanup arrive on the main
// thread, where the watchdog (on RunLoop::main()) fires too. Every state change happens under the
// session lock; polls add adverts to the break under the same lock. The watchdog holds the session
// only weakly, so it acts only on a session owned by a std::shared_ptr and never keeps one alive.
// After cleanup the session publishes nothing and arms no watchdog.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/KRStream.h"
#include "kalvora/KRTimedMetadata.h"
#include "kalvora/platform/Date.h"
#include "kalvora/platform/Timer.h"
#include "session/KLSession.h"

namespace kalvora {

class KLLiveSession : public KLSession, public KRStream {
 public:
  // Watchdog after an "E" tag, and the break-end watchdog (seconds).
  static constexpr double kEndTagTimeout = 2.6;
  static constexpr double kBreakEndTimeout = 2.6;
  // Identifier passed when no particular advert is meant.
  static constexpr std::string_view kAnyAdvertIdentifier = "0";

  KLLiveSession();
  ~KLLiveSession() override;

  bool isInAnAdBreak() const { return isInAnAdBreak_; }
  void setIsInAnAdBreak(bool value) { isInAnAdBreak_ = value; }

  // When playback of the stream started; advert times count from it.
  const std::optional<platform::Date>& liveStart() const { return liveStart_; }
  void setLiveStart(std::optional<platform::Date> value) { liveStart_ = value; }

  // The first tag of an advert whose VAST has not arrived yet.
  const std::shared_ptr<KRTimedMetadata>& pendingTimedMeta() const { return pendingTimedMeta_; }
  void setPendingTimedMeta(std::shared_ptr<KRTimedMetadata> value) {
    pendingTimedMeta_ = std::move(value);
  }
  // The last tag handled, as it was then; null when there is none.
  const KRTimedMetadata* lastTimedMeta() const {
    return lastTimedMeta_ ? &*lastTimedMeta_ : nullptr;
  }
  void setLastTimedMeta(std::optional<KRTimedMetadata> value) { lastTimedMeta_ = std::move(value); }

  // The run loop owns the timer; the session only refers to it.
  const platform::WeakTimer& watchdogTimer() const { return watchdogTimer_; }
  void setWatchdogTimer(platform::WeakTimer value) { watchdogTimer_ = std::move(value); }

  double fillerCountdown() const { return fillerCountdown_; }
  void setFillerCountdown(double value) { fillerCountdown_ = value; }

  const std::optional<platform::Date>& pausedAt() const { return pausedAt_; }
  void setPausedAt(std::optional<platform::Date> value) { pausedAt_ = value; }

  // Turns one tag into break and advert starts and ends and their reports; a null record does
  // nothing. A tag that arrives before liveStart is set makes its own arrival the live start.
  // Main thread.
  void handleTimedMetaData(const std::shared_ptr<KRTimedMetadata>& metadata);
  // After a VAST poll: hands the pending tag to handleTimedMetaData, then forgets it unless the
  // tag was held back again because its advert is still unknown. Main thread.
  void replayPendingTimedMeta();

  // ---- Breaks and adverts (KLLiveSession.cpp); each takes the session lock ----
  // Opens the break unless one is running: a pre-roll when it opens less than targetDuration
  // seconds after liveStart, else a mid-roll.
  void startAdBreak();
  // Closes the running break; the timer argument is ignored. The adverts that did not play stay.
  void endAdBreak(const platform::Timer* timer = nullptr);
  // Starts the advert at `timestamp` seconds after liveStart, ending the one playing first, and
  // sends its impression. An advert that is already playing is not started again.
  void startAdvert(const std::shared_ptr<KLAdvert>& advert, double timestamp);
  // Ends the current advert, whatever the identifier, firing its remaining time-based reports
  // when asked; removes it from the break, which ends when it is left empty.
  void endAdvertWithId(const std::string& identifier, bool fireTrackingEvents);
  // The first advert of the break whose klAdId is the media identifier; an empty identifier
  // matches none.
  std::shared_ptr<KLAdvert> adForString(std::string_view mediaId) const;
  void removeCurrentAdvert();
  void removeAllAdverts();
  // False while a tag is pending; otherwise whether the tag follows the previous one.
  bool isTimedMetaDataInSequencewith(const std::shared_ptr<KRTimedMetadata>& metadata,
                                     const KRTimedMetadata* previous) const;

  // ---- Watchdog, timeouts and playback hooks (KLLiveSessionTiming.cpp) ----
  // The watchdog's action: ends the current advert, with its remaining reports only when the
  // last tag seen was of the advert's last segment.
  void endAdvert(platform::Timer& timer);
  // Replace the one watchdog with an advert-end or a break-end one.
  void scheduleAdvertEnd(double seconds, const std::string& identifier);
  void scheduleAdvertBreakEnd();
  // Arms the one watchdog timer `seconds` from now for what the watchdog fields say; the timer
  // is moved, not replaced, while it is still scheduled, since every tag re-arms it.
  void armWatchdog(double seconds);
  void watchdogFired(platform::Timer& timer);
  // Whether a watchdog was pending.
  bool cancelWatchdogTimer();
  // Keeps the watchdog timer scheduled but makes it do nothing when it fires, until it is armed
  // again. Ending an advert re-arms the watchdog at once in most cases; moving the same timer
  // spares making a new one and leaving the old one in the run loop's set until it is swept.
  void disarmWatchdog() { watchdogArmed_ = false; }
  // Seconds without tags after which the advert ends: kEndTagTimeout after an "E" tag, half the
  // target duration otherwise.
  double metadataTimeout(const std::shared_ptr<KRTimedMetadata>& metadata) const;
  // Counts one target duration off the filler's remaining time; true once it is used up.
  bool hasFillerExpired();

  // The break while one is running, whatever the playhead.
  std::shared_ptr<KLAdBreak> currentAdBreak(double playhead) const override;
  void cleanup() override;
  void paused() override;
  void resumed() override;
  void stalled() override;
  void continued() override;
  // Seconds from liveStart to now minus the current advert's start; 0 without an advert. The
  // player's time plays no part: live adverts are timed against liveStart.
  double advertElapsedTime(double playerTime) const override;

  // KRStream
  std::string streamIdentifier() const override;
  std::int64_t playbackMode() const override;
  std::optional<platform::Date> streamStart() const override;
  double streamWindowStart() const override;
  double streamWindowEnd() const override;
  double streamWindowSize() const override;
  // Seconds from liveStart to now; 0 before playback started.
  double streamDuration() const override;
  std::optional<platform::URL> streamSource() const override;
  std::optional<Timeline> timeline() const override;
  bool isFailover() const override;
  bool hasPrerollAdBreak() const override;
  bool hasPostrollAdBreak() const override;

 private:
  void handleInSequence(const std::shared_ptr<KRTimedMetadata>& metadata,
                        const std::shared_ptr<KLAdvert>& advert);
  void handleOutOfSequence(const std::shared_ptr<KRTimedMetadata>& metadata,
                           const std::shared_ptr<KLAdvert>& advert);
  void sendImpression(const std::shared_ptr<KLAdvert>& advert);
  // Shifts a paused advert by the pause and re-arms the watchdog once playback goes on.
  void playbackWentOn();
  std::int64_t targetDuration() const;
  // Seconds from liveStart to the date; 0 without a live start.
  double secondsSinceLiveStart(platform::Date date) const;
  double currentBreakDuration() const;

  bool isInAnAdBreak_ = false;
  std::optional<platform::Date> liveStart_;
  std::shared_ptr<KRTimedMetadata> pendingTimedMeta_;
  // A copy, not the player's record: the record is then freed as soon as it is handled, while
  // it is still in the cache, instead of a whole tag later, when with thousands of sessions it
  // no longer is.
  std::optional<KRTimedMetadata> lastTimedMeta_;
  platform::WeakTimer watchdogTimer_;
  bool watchdogArmed_ = false;  // false while disarmed: the timer's firing then does nothing
  // What the watchdog ends when it fires: the break, or the advert of this identifier.
  bool watchdogEndsBreak_ = false;
  std::string watchdogAdvertId_;
  double fillerCountdown_ = 0;
  std::optional<platform::Date> pausedAt_;
  bool isCleanedUp_ = false;
};

}  // namespace kalvora
