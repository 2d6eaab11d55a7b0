// KLNonLinearSession: a stream whose whole ad timeline is known in advance (video on demand).
//
// Its breaks come from a VMAP document; the playhead heartbeat drives them. KLVLiveSession and
// KLLivePauseSession derive from it. Threads: as KLSession; queries work on snapshots of the
// break list.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kalvora/KRStream.h"
#include "session/KLSession.h"

namespace kalvora {

class KLNonLinearSession : public KLSession, public KRStream {
 public:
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

  // The break in progress; absent once the break is gone. The overload with a playhead is the
  // session hook that finds the break at a position.
  using KLSession::currentAdBreak;
  std::shared_ptr<KLAdBreak> currentAdBreak() const { return currentAdBreak_.lock(); }
  void setCurrentAdBreak(const std::shared_ptr<KLAdBreak>& value) { currentAdBreak_ = value; }

  // True when the first break starts at exactly 0 and lasts longer than 0.
  bool hasPreroll() const;
  // True when the last break ends exactly at the given stream duration (0 without breaks).
  bool hasPostRoll(double streamDuration) const;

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
  std::optional<std::vector<std::shared_ptr<KLAdBreak>>> timeline() const override;
  bool isFailover() const override;
  bool hasPrerollAdBreak() const override;
  bool hasPostrollAdBreak() const override;

 private:
  double duration_ = 0;
  double start_ = 0;
  std::string hostnode_;
  std::string suffix_;
  std::weak_ptr<KLAdBreak> currentAdBreak_;
};

}  // namespace kalvora
