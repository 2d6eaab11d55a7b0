// KLNonLinearSession: a stream whose whole ad timeline is known in advance (video on demand).
//
// Its breaks come from a VMAP document, each with absolute start and end times on the stream,
// and the playhead heartbeat turns positions into break and advert starts and ends, content
// events and the time-based beacons of the playing advert. KLVLiveSession and
// KLLivePauseSession derive from it.
//
// Threads: the heartbeat, the queries and the advert and break operations run on the main
// thread (the manager's playhead timer and player notifications). Advert and break starts and
// ends take the session lock; the queries and the heartbeat read the break list without it, on
// snapshots. Loads fill the session before it is handed out; polls commit on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kalvora/KRStream.h"
#include "session/KLSession.h"

namespace kalvora {

class KLNonLinearSession : public KLSession, public KRStream {
 public:
  // The look-ahead and tolerance of the heartbeat, in seconds: a break counts as current this
  // long before its start, and an advert ends once the playhead is this close to its end.
  static constexpr double kTolerance = 0.2;

  KLNonLinearSession();
  ~KLNonLinearSession() override;

  // Seconds.
  double duration() const { return duration_; }
  void setDuration(double value) { duration_ = value; }
  // Playhead position at which playback started, seconds.
  double start() const { return start_; }
  void setStart(double value) { start_ = value; }
  // Host and path-and-query suffix of the playback URL, from the VMAP document.
  const std::string& hostnode() const { return hostnode_; }
  void setHostnode(std::string value) { hostnode_ = std::move(value); }
  const std::string& suffix() const { return suffix_; }
  void setSuffix(std::string value) { suffix_ = std::move(value); }

  // The break in progress; absent once the break is gone. Under the lock.
  std::shared_ptr<KLAdBreak> currentAdBreak() const;
  void setCurrentAdBreak(const std::shared_ptr<KLAdBreak>& value);
  // The first break, in list order, that contains the playhead (start <= p < end) or starts
  // within the look-ahead after it; absent for none and for a playhead that is not a number.
  std::shared_ptr<KLAdBreak> currentAdBreak(double playhead) const override;

  // True when the first break starts at exactly 0 and lasts longer than 0.
  bool hasPreroll() const;
  // True when the last break ends exactly at the given stream duration (0 without breaks).
  bool hasPostRoll(double streamDuration) const;
  // Inside the pre-roll (end excluded) or the post-roll (end included), for the kinds that have
  // them (hasPrerollAdBreak, hasPostrollAdBreak).
  bool inPreroll(double playhead) const;
  bool inPostRoll(double playhead) const;

  // One playhead position, seconds. A position that is not a finite number is ignored.
  void handleHeartbeat(double playhead) override;
  // True when an active break starts less than the target duration away from the playhead, or
  // holds it, so that polling stays fast for as long as its adverts may still end.
  bool playheadIsCloseToActiveAdBreak(double playhead) const override;

  // Deactivates the interactive adverts of the break in progress whose end is within the
  // tolerance of the playhead.
  void endVpaid(double playhead);
  // Under the lock. startAdvert does nothing while another advert plays and for an inactive
  // advert; endAdvert and endAdBreak only end the advert or break in progress.
  void startAdvert(const std::shared_ptr<KLAdvert>& advert);
  void endAdvert(const std::shared_ptr<KLAdvert>& advert);
  void startAdBreak(const std::shared_ptr<KLAdBreak>& adBreak);
  void endAdBreak(const std::shared_ptr<KLAdBreak>& adBreak);

  // A snapshot copy of the break list.
  std::optional<AdBreakList> adBreaks() const override;

  // KRStream
  std::string streamIdentifier() const override;
  std::int64_t playbackMode() const override;
  std::optional<platform::Date> streamStart() const override;
  double streamWindowStart() const override;
  double streamWindowEnd() const override;
  double streamWindowSize() const override;
  double streamDuration() const override;
  std::optional<platform::URL> streamSource() const override;
  std::optional<Timeline> timeline() const override;
  bool isFailover() const override;
  bool hasPrerollAdBreak() const override;
  bool hasPostrollAdBreak() const override;

 private:
  // The first break of the list that contains the playhead or starts within the look-ahead.
  static std::shared_ptr<KLAdBreak> breakAt(const AdBreakList& breaks, double playhead);
  // The first active advert of the break that contains the playhead.
  static std::shared_ptr<KLAdvert> activeAdvertAt(const KLAdBreak& adBreak, double playhead);

  // The heartbeat's steps, in KLNonLinearSessionHeartbeat.cpp.
  void followBreakInProgress(const std::shared_ptr<KLAdBreak>& inProgress, double playhead);
  void leaveBreak(const std::shared_ptr<KLAdBreak>& inProgress, const AdBreakList& breaks);
  void enterBreak(const std::shared_ptr<KLAdBreak>& adBreak, const AdBreakList& breaks,
                  double playhead, bool fromBreak);
  // Ends the current advert once the playhead is outside it: with its remaining reports when
  // the playhead is just past its end, otherwise without the reports of what was skipped.
  void finishAdvertLeftBehind(double playhead);
  // Ends the current advert without firing its outstanding reports.
  void abandonAdvert(const std::shared_ptr<KLAdvert>& advert);
  double breakDurationInProgress() const;

  double duration_ = 0;
  double start_ = 0;
  std::string hostnode_;
  std::string suffix_;
  std::weak_ptr<KLAdBreak> currentAdBreak_;  // guarded by lock()
  // The break in progress was entered straight from the break where playback began, with no
  // content in between: leaving it starts the content.
  bool chainedToStartBreak_ = false;  // main thread only, like the heartbeat
};

}  // namespace kalvora
