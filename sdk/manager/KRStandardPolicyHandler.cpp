/*
 * Decides whether the viewer may seek, skip or click through at a playhead, and redirects seeks so
 * that unplayed breaks are shown first. willSeekTo can land a seek on a break's start and keep the
 * wanted position pending. takePendingSeekTarget hands that position back once the playhead
 * reaches the break's end, records the break as played and remembers the target, so that the
 * follow-up seek passes willSeekTo unchanged. The permission questions also record the playhead
 * through observe, and the next seek is measured from that record.
 */
#include "kalvora/KRStandardPolicyHandler.h"

#include <cmath>

namespace kalvora {

namespace {

// Half-open: with breaks 10-20 and 20-30, position 20 belongs to the second alone.
bool contains(const KRAdBreak& adBreak, double position) {
  return adBreak.adBreakStart() <= position && position < adBreak.adBreakEnd();
}

// The advert at the position, with its break; nulls outside every advert.
std::pair<std::shared_ptr<KRAdBreak>, std::shared_ptr<KRAdvert>> advertAt(
    const KPPolicyHandling::Timeline& timeline, double position) {
  if (!timeline) return {};
  for (const auto& adBreak : *timeline) {
    if (!adBreak || !contains(*adBreak, position)) continue;
    for (const auto& advert : adBreak->adverts()) {
      if (advert && advert->advertStart() <= position && position < advert->advertEnd()) {
        return {adBreak, advert};
      }
    }
  }
  return {};
}

}  // namespace

// The start is part of the key, so breaks that share an identifier at different times are
// remembered separately.
KRStandardPolicyHandler::BreakKey KRStandardPolicyHandler::keyOf(const KRAdBreak& adBreak) {
  return {adBreak.adBreakIdentifier(), adBreak.adBreakStart()};
}

void KRStandardPolicyHandler::setStartPosition(std::optional<double> value) {
  // A position that is not a number bookmarks nothing.
  if (value && !std::isfinite(*value)) value.reset();
  startPosition_ = value;
}

std::optional<double> KRStandardPolicyHandler::pendingSeekTarget() const {
  if (!pending_) return std::nullopt;
  return pending_->target;
}

std::optional<double> KRStandardPolicyHandler::takePendingSeekTarget(double playhead) {
  // The negated comparison also turns away a playhead that is not a number.
  if (!pending_ || !(playhead >= pending_->adBreakEnd - kEndTolerance)) return std::nullopt;
  const auto target = pending_->target;
  played_.insert(pending_->adBreak);
  pending_.reset();
  // Lets willSeekTo recognise the seek back to this target and not hold it again.
  releasedTarget_ = target;
  lastPlayhead_ = playhead;
  return target;
}

// A break counts as played when it is inactive, when it ends at or before the start position, or
// when its key was recorded. With a start position of 60, a break 30-60 counts as played and one
// 50-70 does not.
bool KRStandardPolicyHandler::hasPlayed(const KRAdBreak& adBreak) const {
  if (!adBreak.isAdBreakActive()) return true;
  if (startPosition_ && adBreak.adBreakEnd() <= *startPosition_) return true;
  return played_.count(keyOf(adBreak)) != 0;
}

// Runs at every observation and seek, so breaks that join the timeline later are covered too. The
// change is made on the shared break itself and is not undone here when the start position
// changes.
void KRStandardPolicyHandler::applyStartPosition(const Timeline& timeline) {
  if (!startPosition_ || !timeline) return;
  for (const auto& adBreak : *timeline) {
    if (adBreak && adBreak->adBreakEnd() <= *startPosition_ && adBreak->isAdBreakActive()) {
      adBreak->setAdBreakActive(false);
    }
  }
}

void KRStandardPolicyHandler::observe(double playhead, const Timeline& timeline) {
  // An unusable playhead leaves the last good one in place as the origin of the next seek.
  if (std::isfinite(playhead)) lastPlayhead_ = playhead;
  applyStartPosition(timeline);
}

bool KRStandardPolicyHandler::mustPlay(const KRAdBreak& adBreak) const {
  return allowsReplays_ || !hasPlayed(adBreak);
}

// Before any playhead is known, a seek is taken to begin at the start position, or at 0 without
// one.
double KRStandardPolicyHandler::origin() const {
  if (lastPlayhead_) return *lastPlayhead_;
  return startPosition_.value_or(0.0);
}

double KRStandardPolicyHandler::willSeekTo(double position, const Timeline& timeline) {
  applyStartPosition(timeline);
  // Exact equality is intended: the caller seeks to the very value takePendingSeekTarget returned.
  // The pass works once, and a seek to anywhere else cancels it.
  if (releasedTarget_ && *releasedTarget_ == position) {
    releasedTarget_.reset();
    lastPlayhead_ = position;
    return position;
  }
  releasedTarget_.reset();
  const double from = origin();
  // A seek that stays in the break holding a target back (an advert skipped) keeps the target;
  // any other replaces it, as the viewer has changed their mind.
  if (pending_) {
    const double start = pending_->adBreak.second;
    const double end = pending_->adBreakEnd;
    // The end is included for the target, so skipping the last advert of a break 30-45 from 40 to
    // 45 still keeps the pending position.
    const bool within = start <= from && from < end && start <= position && position <= end;
    if (!within) pending_.reset();
  }
  if (!enforcesAdBreaksOnSeek_ || !std::isfinite(position) || !timeline) {
    if (std::isfinite(position)) lastPlayhead_ = position;
    return position;
  }

  std::shared_ptr<KRAdBreak> held;
  std::shared_ptr<KRAdBreak> playedTarget;
  for (const auto& adBreak : *timeline) {
    // The break the viewer is in is left to canSeek and canSkip: skipping an advert is a seek
    // inside it.
    if (!adBreak || contains(*adBreak, from) || adBreak->adverts().empty()) continue;
    // Only a forward seek can pass a break; a backward one is affected solely by the break it
    // lands in.
    const bool passed = from < adBreak->adBreakStart() && adBreak->adBreakStart() < position;
    const bool inside = contains(*adBreak, position);
    if (!passed && !inside) continue;
    if (mustPlay(*adBreak)) {
      // The latest unplayed break wins: a seek from 10 to 100 over breaks at 30 and 60 lands on
      // 60, and the one at 30 is not shown.
      if (!held || held->adBreakStart() < adBreak->adBreakStart()) held = adBreak;
    } else if (inside) {
      playedTarget = adBreak;
    }
  }

  double landing = position;
  if (held) {
    landing = held->adBreakStart();
    // Only a target at or beyond the break's end is resumed later. For a break 30-45, a seek to
    // 100 lands on 30 and keeps 100, while a seek to 40 lands on 30 and keeps nothing.
    if (position >= held->adBreakEnd()) {
      pending_ = PendingSeek{position, keyOf(*held), held->adBreakEnd()};
    }
  } else if (playedTarget) {
    // A break already played is not shown again: landing inside it moves on to its end.
    landing = playedTarget->adBreakEnd();
  }
  lastPlayhead_ = landing;
  return landing;
}

// Returns the seconds left until skipping is allowed, 0 when it is allowed now, or kCannotSkip.
double KRStandardPolicyHandler::canSkip(double playhead, const Timeline& timeline, double) {
  observe(playhead, timeline);
  if (!enforcesSkipOffset_) return 0.0;
  const auto [adBreak, advert] = advertAt(timeline, playhead);
  if (!advert) return kCannotSkip;
  if (hasPlayed(*adBreak)) return 0.0;
  const auto linear = advert->linearCreativeElement();
  const double offset = linear ? linear->linearSkipOffset() : -1.0;
  // Covers an advert without a linear creative (-1), a negative offset and one that is not a
  // number.
  if (!(offset >= 0)) return kCannotSkip;
  // An advert starting at 30 with offset 5 gives 3 at playhead 32, and 0 from 35 on.
  const double wait = advert->advertStart() + offset - playhead;
  return wait > 0 ? wait : 0.0;
}

bool KRStandardPolicyHandler::canClickThrough(const std::any&, double playhead,
                                              const Timeline& timeline) {
  observe(playhead, timeline);
  // When restricted, clicks count only while an advert is at the playhead.
  return !restrictsClickThrough_ || advertAt(timeline, playhead).second != nullptr;
}

// The questions without a rule still tell the handler where the playhead is.

bool KRStandardPolicyHandler::canStart(double playhead, const Timeline& timeline) {
  observe(playhead, timeline);
  return true;
}

bool KRStandardPolicyHandler::canStop(double playhead, const Timeline& timeline) {
  observe(playhead, timeline);
  return true;
}

bool KRStandardPolicyHandler::canPause(double playhead, const Timeline& timeline) {
  observe(playhead, timeline);
  return true;
}

bool KRStandardPolicyHandler::canSeek(double playhead, const Timeline& timeline) {
  observe(playhead, timeline);
  if (!enforcesAdBreaksOnSeek_) return true;
  // An advert that has not played is left by skipping it, when its skip offset allows.
  const auto [adBreak, advert] = advertAt(timeline, playhead);
  return !advert || hasPlayed(*adBreak);
}

bool KRStandardPolicyHandler::canRewind(double playhead, const Timeline& timeline) {
  observe(playhead, timeline);
  return true;
}

bool KRStandardPolicyHandler::canMute(double playhead, const Timeline& timeline) {
  observe(playhead, timeline);
  return true;
}

bool KRStandardPolicyHandler::canGoFullScreen(double playhead, const Timeline& timeline) {
  observe(playhead, timeline);
  return true;
}

bool KRStandardPolicyHandler::canExitFullScreen(double playhead, const Timeline& timeline) {
  observe(playhead, timeline);
  return true;
}

bool KRStandardPolicyHandler::canExpandCreative(double playhead, const Timeline& timeline) {
  observe(playhead, timeline);
  return true;
}

bool KRStandardPolicyHandler::canCollapseCreative(double playhead, const Timeline& timeline) {
  observe(playhead, timeline);
  return true;
}

}  // namespace kalvora
