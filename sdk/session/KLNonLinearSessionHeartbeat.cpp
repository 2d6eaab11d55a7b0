// The playhead heartbeat of KLNonLinearSession: from positions to break and advert starts and
// ends, content events and the playing advert's time-based reports.
#include <algorithm>
#include <cmath>

#include "kalvora/KRAnalyticEvents.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "reporting/KLAnalyticValues.h"
#include "reporting/KLReportsManager.h"
#include "session/KLNonLinearSession.h"

namespace kalvora {

namespace {

void publishPosition(double seconds, std::string_view event) {
  KLReportsManager::sharedReportsManager().publish({analytic::position(seconds)},
                                                   {kKlPlayheadPosition}, event);
}

}  // namespace

std::shared_ptr<KLAdBreak> KLNonLinearSession::breakAt(const AdBreakList& breaks, double playhead) {
  for (const auto& adBreak : breaks) {
    if (!adBreak) continue;
    if (adBreak->start() <= playhead && playhead < adBreak->end()) return adBreak;
    if (playhead < adBreak->start() && adBreak->start() < playhead + kTolerance) return adBreak;
  }
  return nullptr;
}

std::shared_ptr<KLAdvert> KLNonLinearSession::activeAdvertAt(const KLAdBreak& adBreak,
                                                             double playhead) {
  for (const auto& advert : adBreak.advertArray()) {
    if (advert && advert->start() <= playhead && playhead < advert->end() && advert->isActive()) {
      return advert;
    }
  }
  return nullptr;
}

void KLNonLinearSession::handleHeartbeat(double playhead) {
  // An unknown position says nothing about the breaks; taken as "outside every break" it would
  // end the break in progress half way.
  if (!std::isfinite(playhead)) return;

  // Observers run synchronously from here and may shut the manager down, dropping the session
  // and its breaks; this tick keeps them, through self and the snapshot, until it is over.
  const auto self = weak_from_this().lock();
  const AdBreakSnapshot breaks = adBreakSnapshot();
  const auto inProgress = currentAdBreak();
  auto found = breakAt(*breaks, playhead);
  // A break that has played counts as content, unless it is the one in progress, whose
  // current advert may still have to end.
  if (found && found != inProgress && !found->isActive()) found = nullptr;

  if (!inProgress) {
    if (found) enterBreak(found, *breaks, playhead, false);
    return;
  }

  endVpaid(playhead);
  if (found == inProgress) {
    followBreakInProgress(inProgress, playhead);
    return;
  }
  finishAdvertLeftBehind(playhead);
  if (!found) {
    leaveBreak(inProgress, *breaks);
    return;
  }
  // Breaks that touch or overlap: no content plays between them.
  const bool chained = chainedToStartBreak_ || breakAt(*breaks, start()) == inProgress;
  endAdBreak(inProgress);
  chainedToStartBreak_ = chained;
  enterBreak(found, *breaks, playhead, true);
}

void KLNonLinearSession::followBreakInProgress(const std::shared_ptr<KLAdBreak>& inProgress,
                                               double playhead) {
  if (const auto playing = currentAdvert()) {
    if (playing->end() > playhead && playing->end() < playhead + kTolerance) {
      endAdvert(playing);
    } else if (playing->start() <= playhead && playhead < playing->end()) {
      fireActiveLiveReports(playhead, playing, inProgress->adBreakDuration());
      return;
    } else {
      finishAdvertLeftBehind(playhead);
    }
  }
  // The advert that has just ended is inactive now, so it cannot start again here.
  if (isInAnAdvert()) return;
  if (const auto next = activeAdvertAt(*inProgress, playhead)) startAdvert(next);
}

void KLNonLinearSession::finishAdvertLeftBehind(double playhead) {
  const auto playing = currentAdvert();
  if (!playing) return;
  if (std::abs(playing->end() - playhead) < kTolerance) {
    // A tick that came a little late: the advert has played to its end.
    endAdvert(playing);
  } else {
    // Seeked away, or the break is over before the advert: the part not played sends nothing.
    abandonAdvert(playing);
  }
}

void KLNonLinearSession::leaveBreak(const std::shared_ptr<KLAdBreak>& inProgress,
                                    const AdBreakList& breaks) {
  const bool startBreak = chainedToStartBreak_ || breakAt(breaks, start()) == inProgress;
  const bool postRollEnded = hasPostrollAdBreak() && inProgress->end() == duration();
  endAdBreak(inProgress);
  chainedToStartBreak_ = false;
  if (startBreak) {
    publishPosition(inProgress->end(), KlContentStartNotification);
  } else if (!postRollEnded) {
    publishPosition(inProgress->end(), KlContentResumeNotification);
  }
}

void KLNonLinearSession::enterBreak(const std::shared_ptr<KLAdBreak>& adBreak,
                                    const AdBreakList& breaks, double playhead, bool fromBreak) {
  // The post-roll ends the content at its start, also when the look-ahead reaches it first.
  if (inPostRoll(std::max(playhead, adBreak->start()))) {
    publishPosition(adBreak->start(), KlContentEndNotification);
  } else if (!fromBreak && breakAt(breaks, start()) != adBreak) {
    // The break where playback began interrupts no content, nor does one that follows a break.
    publishPosition(adBreak->start(), KlContentPauseNotification);
  }
  if (!fromBreak) chainedToStartBreak_ = false;
  startAdBreak(adBreak);
  if (const auto first = activeAdvertAt(*adBreak, playhead)) startAdvert(first);
}

}  // namespace kalvora
