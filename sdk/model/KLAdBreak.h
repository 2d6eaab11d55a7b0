// KLAdBreak: a stretch of the stream timeline filled with adverts (KRAdBreak).
//
// A break's activity is not stored: it is active while at least one of its adverts is, and
// setting it activates or deactivates every advert. The break also keeps the VAST document it
// was filled from and its place in the stream (mid-, pre- or post-roll).
//
// No locking of its own. Loads and polls fill breaks on their transfer threads; the sessions
// serialise later changes with reads (their lock, or the main thread). adverts() is a snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLTimelineElement.h"

namespace kalvora {

class KLAdBreak : public KLTimelineElement, public KRAdBreak {
 public:
  using AdvertList = std::vector<std::shared_ptr<KLAdvert>>;

  KLAdBreak() = default;

  // True when at least one advert is active; false for a break without adverts.
  bool isActive() const override;
  // Same as activateMedia / deactivateMedia.
  void setIsActive(bool value) override;
  void activateMedia();
  void deactivateMedia();
  // The first advert with start <= playhead < end (seconds); null when none.
  std::shared_ptr<KLAdvert> currentAdvert(double playhead) const;

  const AdvertList& advertArray() const { return advertArray_; }
  void setAdvertArray(AdvertList value) { advertArray_ = std::move(value); }
  void addAdvert(std::shared_ptr<KLAdvert> advert);
  // The break's VAST document as received.
  const std::optional<std::string>& rawVAST() const { return rawVAST_; }
  void setRawVAST(std::optional<std::string> value) { rawVAST_ = std::move(value); }
  // kAdBreakPositionMidRoll (0), kAdBreakPositionPreRoll (1) or kAdBreakPositionPostRoll (2).
  std::int64_t positionInStream() const { return positionInStream_; }
  void setPositionInStream(std::int64_t value) { positionInStream_ = value; }

  // KRAdBreak
  std::string adBreakIdentifier() const override { return identifier(); }
  std::optional<std::string> adBreakDescription() const override { return title(); }
  double adBreakStart() const override { return start(); }
  double adBreakEnd() const override { return end(); }
  double adBreakDuration() const override { return end() - start(); }
  std::int64_t adBreakPosition() const override { return positionInStream_; }
  std::vector<std::shared_ptr<KRAdvert>> adverts() const override;
  bool isAdBreakActive() const override { return isActive(); }
  void setAdBreakActive(bool active) override { setIsActive(active); }

 private:
  AdvertList advertArray_;
  std::optional<std::string> rawVAST_;
  std::int64_t positionInStream_ = kAdBreakPositionMidRoll;
};

using KLAdBreakPtr = std::shared_ptr<KLAdBreak>;

}  // namespace kalvora
