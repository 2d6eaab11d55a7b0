// KLLiveSession: a live stream whose adverts are signalled by ID3 timed metadata.
//
// It keeps exactly one ad break, made by the constructor, into which VAST polls add adverts.
// Threads: as KLSession; state changes happen under the session lock.
#pragma once

#include <memory>
#include <optional>

#include "kalvora/KRStream.h"
#include "platform/Date.h"
#include "platform/Timer.h"
#include "session/KLSession.h"

namespace kalvora {

class KRTimedMetadata;

class KLLiveSession : public KLSession, public KRStream {
 public:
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
  const std::shared_ptr<KRTimedMetadata>& lastTimedMeta() const { return lastTimedMeta_; }
  void setLastTimedMeta(std::shared_ptr<KRTimedMetadata> value) {
    lastTimedMeta_ = std::move(value);
  }

  // The run loop owns the timer; the session only refers to it.
  const platform::WeakTimer& watchdogTimer() const { return watchdogTimer_; }
  void setWatchdogTimer(platform::WeakTimer value) { watchdogTimer_ = std::move(value); }

  double fillerCountdown() const { return fillerCountdown_; }
  void setFillerCountdown(double value) { fillerCountdown_ = value; }

  const std::optional<platform::Date>& pausedAt() const { return pausedAt_; }
  void setPausedAt(std::optional<platform::Date> value) { pausedAt_ = value; }

  // Turns one tag into break and advert starts and ends and their reports. Main thread.
  void handleTimedMetaData(const std::shared_ptr<KRTimedMetadata>& metadata);
  // After a VAST poll: hands the pending tag to handleTimedMetaData, then forgets it unless the
  // tag was held back again because its advert is still unknown. Main thread.
  void replayPendingTimedMeta();

  // The break while one is running, whatever the playhead.
  std::shared_ptr<KLAdBreak> currentAdBreak(double playhead) const override;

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
  std::optional<std::vector<std::shared_ptr<KLAdBreak>>> timeline() const override;
  bool isFailover() const override;
  bool hasPrerollAdBreak() const override;
  bool hasPostrollAdBreak() const override;

 private:
  bool isInAnAdBreak_ = false;
  std::optional<platform::Date> liveStart_;
  std::shared_ptr<KRTimedMetadata> pendingTimedMeta_;
  std::shared_ptr<KRTimedMetadata> lastTimedMeta_;
  platform::WeakTimer watchdogTimer_;
  double fillerCountdown_ = 0;
  std::optional<platform::Date> pausedAt_;
};

}  // namespace kalvora
