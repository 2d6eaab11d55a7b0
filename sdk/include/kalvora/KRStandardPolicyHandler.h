// KRStandardPolicyHandler: a ready-made policy handler with the rules most apps want.
//
// An app installs it on a session manager (setPlayerPolicyDelegate) instead of writing its own
// KPPolicyHandling; the library applies no rules unless a handler is installed. Its rules, each
// of which the app may turn off:
//
// - Seeks: a seek never passes over an ad break that has not played. It lands at the start of
//   the last such break between the playhead and the target (or at the start of the break the
//   target lies in), and the handler keeps the position first asked for as the pending target
//   (pendingSeekTarget). Once the break has played the host asks takePendingSeekTarget with the
//   playhead (at the break's end, or from its own time updates) and seeks there; that seek is
//   answered unchanged. A seek into a break that has played lands at its end. While an advert
//   of a break that has not played is at the playhead, canSeek answers false: the viewer leaves
//   it by skipping (a seek inside the break keeps the pending target).
// - Skips: canSkip answers the seconds until the advert at the playhead may be skipped, 0 when
//   it may be skipped now (also in a break that has played), and kCannotSkip when there is no
//   advert at the playhead or the advert has no skip offset.
// - Click-throughs: allowed only while an advert is at the playhead.
// Every other question is answered with true.
//
// A break has played when the session has played it (it is no longer active: the session
// deactivates a break as it ends, and then sends its beacons never again), when the handler let
// a pending target go past it, or when it ends at or before the start position (a bookmark). The
// handler deactivates the breaks before the start position as it sees them, so that a viewer who
// goes back to one does not send its beacons a second time. A break that has played is passed
// over by seeks unless the app allows replays; a replayed break then plays without beacons or
// analytic events, as the session skips breaks that have played.
//
// The origin of a seek is the playhead of the latest question that carried one (hosts ask
// canSeek before willSeekTo), or the position the previous seek landed on, or the start
// position.
//
// Threads: main thread only, like the questions of the manager that calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "kalvora/KPPolicyHandling.h"

namespace kalvora {

class KRStandardPolicyHandler : public KPPolicyHandling {
 public:
  // canSkip's answer when there is nothing that may ever be skipped.
  static constexpr double kCannotSkip = -1.0;
  // How close to a break's end counts as its end, seconds (the session's heartbeat tolerance).
  static constexpr double kEndTolerance = 0.2;

  KRStandardPolicyHandler() = default;

  // The rules; all three are on in a new handler.
  bool enforcesAdBreaksOnSeek() const { return enforcesAdBreaksOnSeek_; }
  void setEnforcesAdBreaksOnSeek(bool value) { enforcesAdBreaksOnSeek_ = value; }
  bool enforcesSkipOffset() const { return enforcesSkipOffset_; }
  void setEnforcesSkipOffset(bool value) { enforcesSkipOffset_ = value; }
  bool restrictsClickThrough() const { return restrictsClickThrough_; }
  void setRestrictsClickThrough(bool value) { restrictsClickThrough_ = value; }
  // Whether seeks land at breaks that have played, to play them again. Off in a new handler.
  bool allowsReplays() const { return allowsReplays_; }
  void setAllowsReplays(bool value) { allowsReplays_ = value; }
  // Where playback starts (a bookmark, seconds); absent for the stream's start.
  std::optional<double> startPosition() const { return startPosition_; }
  void setStartPosition(std::optional<double> value);

  std::int64_t playbackMode() const { return playbackMode_; }

  // The position a seek asked for while its break plays; absent when none waits.
  std::optional<double> pendingSeekTarget() const;
  // The pending target once the playhead has reached the end of the break that held it back
  // (within kEndTolerance); absent before that. Given once: the break then counts as played and
  // the host's seek to the target is answered unchanged. Any other seek drops the target.
  std::optional<double> takePendingSeekTarget(double playhead);
  // Whether the handler counts the break as played.
  bool hasPlayed(const KRAdBreak& adBreak) const;
  // Deactivates the active breaks that end at or before the start position. Every question does
  // this; a host may call it as soon as it has the timeline.
  void applyStartPosition(const Timeline& timeline);

  // KPPolicyHandling
  void setPlaybackMode(std::int64_t playbackMode) override { playbackMode_ = playbackMode; }
  bool canStart(double playhead, const Timeline& timeline) override;
  bool canStop(double playhead, const Timeline& timeline) override;
  bool canPause(double playhead, const Timeline& timeline) override;
  bool canSeek(double playhead, const Timeline& timeline) override;
  bool canRewind(double playhead, const Timeline& timeline) override;
  double canSkip(double playhead, const Timeline& timeline, double duration) override;
  double willSeekTo(double position, const Timeline& timeline) override;
  bool canMute(double playhead, const Timeline& timeline) override;
  bool canGoFullScreen(double playhead, const Timeline& timeline) override;
  bool canExitFullScreen(double playhead, const Timeline& timeline) override;
  bool canExpandCreative(double playhead, const Timeline& timeline) override;
  bool canCollapseCreative(double playhead, const Timeline& timeline) override;
  bool canClickThrough(const std::any& target, double playhead, const Timeline& timeline) override;

 private:
  // A break by identifier and start: polls may hand out new objects for the same break.
  using BreakKey = std::pair<std::string, double>;
  static BreakKey keyOf(const KRAdBreak& adBreak);

  // Takes note of a question's playhead and applies the start position.
  void observe(double playhead, const Timeline& timeline);
  bool mustPlay(const KRAdBreak& adBreak) const;
  double origin() const;

  bool enforcesAdBreaksOnSeek_ = true;
  bool enforcesSkipOffset_ = true;
  bool restrictsClickThrough_ = true;
  bool allowsReplays_ = false;
  std::optional<double> startPosition_;
  std::int64_t playbackMode_ = 0;

  std::optional<double> lastPlayhead_;
  std::set<BreakKey> played_;
  // The seek held back: the position asked for and the break that plays first.
  struct PendingSeek {
    double target = 0;
    BreakKey adBreak;
    double adBreakEnd = 0;
  };
  std::optional<PendingSeek> pending_;
  // The target given out by takePendingSeekTarget, answered unchanged by the next seek to it.
  std::optional<double> releasedTarget_;
};

}  // namespace kalvora
