// KLSession: the common base of the four session kinds, the library's model of one stream.
//
// It holds the stream's URLs, the configuration, the ad breaks, the advert playing now and the
// session's re-entrant lock, plus empty playback hooks that the kinds override.
//
// Threads: a load or poll fills a session on its transfer thread before the manager hands it
// out; after that the manager drives it from the main thread. The ad-break list accessors are
// atomic (each call sees or replaces the whole list); currentAdvert and isInAnAdvert take the
// session lock; the other plain accessors are not synchronised.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/platform/URL.h"
#include "platform/RecursiveMutex.h"

namespace kalvora {

class KLAdBreak;
class KLAdvert;
class KLNonLinearCreative;
class KLReport;
class KLTimelineMarker;
class KRSessionProperties;

class KLSession : public std::enable_shared_from_this<KLSession> {
 public:
  using AdBreakList = std::vector<std::shared_ptr<KLAdBreak>>;
  // An unchanging list: changes to the session's list replace it instead of editing it.
  using AdBreakSnapshot = std::shared_ptr<const AdBreakList>;

  KLSession();
  virtual ~KLSession();
  KLSession(const KLSession&) = delete;
  KLSession& operator=(const KLSession&) = delete;

  // The stream kind (0 on demand, 1 live, 2 start-over, 3 live pause). The base answers 0, as
  // anything that is not one of the other kinds counts as on demand.
  virtual std::int64_t playbackMode() const;

  const std::string& playerUrl() const { return playerUrl_; }
  void setPlayerUrl(std::string value) { playerUrl_ = std::move(value); }
  const std::string& analyticUrl() const { return analyticUrl_; }
  void setAnalyticUrl(std::string value) { analyticUrl_ = std::move(value); }
  const std::string& pauseUrl() const { return pauseUrl_; }
  void setPauseUrl(std::string value) { pauseUrl_ = std::move(value); }

  const std::shared_ptr<KRSessionProperties>& properties() const { return properties_; }
  void setProperties(std::shared_ptr<KRSessionProperties> value) { properties_ = std::move(value); }

  // The URL the session was made with, or the failover URL; absent when the host gave none.
  const std::optional<platform::URL>& source() const { return source_; }
  void setSource(std::optional<platform::URL> value) { source_ = std::move(value); }

  // Atomic accessors of the break list: a snapshot, and a whole-list replacement.
  AdBreakList adBreakArray() const;
  // The same snapshot without copying the list; never null.
  AdBreakSnapshot adBreakSnapshot() const;
  void setAdBreakArray(AdBreakList breaks);
  // Single atomic steps on the list, for loads and polls that grow or trim it.
  void appendAdBreak(std::shared_ptr<KLAdBreak> adBreak);
  void removeLastAdBreak();
  void removeAllAdBreaks();
  std::size_t adBreakCount() const;
  std::shared_ptr<KLAdBreak> firstAdBreak() const;
  std::shared_ptr<KLAdBreak> lastAdBreak() const;

  // Absent once the advert is gone (its break owns it).
  std::shared_ptr<KLAdvert> currentAdvert() const;
  void setCurrentAdvert(const std::shared_ptr<KLAdvert>& advert);

  // The session's re-entrant mutex. Kinds hold it across state changes and may nest.
  platform::RecursiveMutex& lock() const { return lock_; }

  bool isFailoverUrl() const { return isFailoverUrl_; }
  void setIsFailoverUrl(bool value) { isFailoverUrl_ = value; }
  bool isBuffering() const { return isBuffering_; }
  void setIsBuffering(bool value) { isBuffering_ = value; }

  // Under the lock: whether an advert is playing.
  bool isInAnAdvert() const;

  // Replaces source by the failover URL and marks the session as failed over.
  void setSourceAsFailover(const platform::URL& url);

  // Hooks for the kinds. The base versions do nothing, except that stalled and continued keep
  // isBuffering up to date; overrides call them for that.
  virtual void cleanup();
  virtual std::optional<AdBreakList> adBreaks() const;
  virtual std::shared_ptr<KLAdBreak> currentAdBreak(double playhead) const;
  virtual void paused();
  virtual void resumed();
  virtual void stalled();
  virtual void continued();
  // The playhead heartbeat of the kinds that follow the playhead against a timeline (seconds).
  // The base does nothing and is never close to a break; live sessions follow timed metadata.
  virtual void handleHeartbeat(double playhead);
  virtual bool playheadIsCloseToActiveAdBreak(double playhead) const;
  // How far the current advert has played, in seconds, for the playhead macro of interaction
  // beacons; playerTime is the player's currentTime. The base measures on the stream's timeline
  // (playerTime minus the advert's start); 0 when no advert plays.
  virtual double advertElapsedTime(double playerTime) const;

  // ---- Report firing: defined in KLSessionReporting.cpp ----
  // Fires the due time-based reports of the current advert's linear creative, then those of its
  // non-linear creatives that are not inactive; advert is handed on as the events' item. A
  // marker is due when it is active and starts at or before distance; it fires once. Seconds.
  // Callers hold the session lock where they need it; these do not take it.
  void fireActiveLiveReports(double distance, const std::shared_ptr<KLAdvert>& advert,
                             double breakDuration);
  // False when the call above would find nothing due at distance for `current`, the current
  // advert, without reading its markers: the last look found none active before a later
  // distance and no due time changed since. A caller may then skip working out its arguments.
  bool mayHaveDueMarkers(const KLAdvert& current, double distance) const;
  // Fires the due markers of one list, publishing the tracking events for the advert or the
  // non-linear creative the markers belong to.
  void fireActiveLiveReports(const std::vector<std::shared_ptr<KLTimelineMarker>>& markers,
                             double distance, const std::shared_ptr<KLAdvert>& advert,
                             double breakDuration);
  void fireActiveLiveReports(const std::vector<std::shared_ptr<KLTimelineMarker>>& markers,
                             double distance, const std::shared_ptr<KLNonLinearCreative>& creative,
                             double breakDuration);
  // Sends one error beacon with the properties' analytics User-Agent. Any thread. Virtual so
  // that a parse whose adverts may yet be dropped (a poll's repeats) can hold its beacons back.
  virtual void sendErrorReport(const std::shared_ptr<KLReport>& report);
  // ---- end of report firing ----

 private:
  std::string playerUrl_;
  std::string analyticUrl_;
  std::string pauseUrl_;
  std::optional<platform::URL> source_;

  // The members every tag or heartbeat reads, kept together at the end so that they share
  // cache lines with a derived session's own (with thousands of sessions each is a likely miss).
  std::shared_ptr<KRSessionProperties> properties_;

  // Guards the adBreakArray_ pointer only; never held while calling out. The list it points to
  // is never changed once published, so a snapshot is one pointer copy.
  mutable std::mutex adBreakMutex_;
  AdBreakSnapshot adBreakArray_;
  // The list's first break, kept beside it: a live session asks for it at every tag, and
  // reaching it through the list is two more reads of memory that is seldom in the cache.
  std::shared_ptr<KLAdBreak> firstAdBreak_;

  std::weak_ptr<KLAdvert> currentAdvert_;  // guarded by lock_
  mutable platform::RecursiveMutex lock_;

  // What the last look at the current advert's markers found: none active starts before
  // nextDue, as long as the advert is the same and no due time changed since
  // (KLTimelineMarker::dueTimeChanges). A tag or heartbeat before then need not read them: with
  // thousands of sessions those reads are most of a tag's cost. Guarded by lock_; cleared when
  // the current advert changes, so the advert's address is never that of a later one.
  //
  // For an advert without overlays whose linear creative has at most kScheduledMarkers markers,
  // it also keeps which of them were active (bit i for marker i) with their starts, so that a
  // due tag reads the markers that are due and no other: each read of a marker is a likely
  // miss, and an advert's markers fall due one tag at a time.
  static constexpr std::size_t kScheduledMarkers = 8;
  struct MarkerWatermark {
    const KLAdvert* advert = nullptr;
    std::uint64_t dueTimeChanges = 0;
    double nextDue = 0;
    bool scheduled = false;
    std::uint8_t active = 0;
    std::array<double, kScheduledMarkers> starts{};

    // Whether it was taken of this advert with no due time changed since.
    bool holdsFor(const KLAdvert* current, std::uint64_t changes) const {
      return advert == current && dueTimeChanges == changes;
    }
  };
  MarkerWatermark markerWatermark_;
  // The watermark after a walk of every marker of `current`.
  static MarkerWatermark lookAtMarkers(const KLAdvert& current, std::uint64_t changes);
  // The watermark after a walk of the scheduled markers only, up to distance.
  static MarkerWatermark lookAtScheduledMarkers(const KLAdvert& current, MarkerWatermark seen,
                                                double distance);

  bool isFailoverUrl_ = false;
  bool isBuffering_ = false;
};

}  // namespace kalvora
