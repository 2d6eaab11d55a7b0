// KRTimedMetadata: one ID3 tag of a live stream, as the player integration reads it.
//
// A tag names the advert it belongs to (mediaId, compared with the adverts' klAdId), which of the
// advert's segments carries it (segment n of m) and where in that segment it sits ("S", "M" or
// "E"). The record judges itself against the tag before it: duplicate, first or last tag of its
// advert, in the expected order. The live session's state machine rests on these judgements.
//
// Threads: a record is built on any thread and then only read, except that the live session
// sets a missing timestamp on the main thread. Post a record of its own with every
// notification; never keep filling one that has been posted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/platform/Date.h"

namespace kalvora {

inline constexpr std::string_view kId3Separator = ":";
inline constexpr std::string_view kId3StartPosition = "S";
inline constexpr std::string_view kId3MidType = "M";
inline constexpr std::string_view kId3MidPosition = "M";
inline constexpr std::string_view kId3EndPosition = "E";

class KRTimedMetadata {
 public:
  // An empty record: every field empty or 0, filled field by field by the player integration.
  KRTimedMetadata() = default;

  // Absent unless mediaId, type and timestamp are present and both integers are non-zero.
  static std::shared_ptr<KRTimedMetadata> initWithMediaId(
      const std::optional<std::string>& mediaId, std::int64_t segmentCount,
      std::int64_t segmentNumber, const std::optional<std::string>& type, double offset,
      const std::optional<platform::Date>& timestamp);
  // Absent unless mediaId, sequence, type and timestamp are present and the sequence text
  // ("n:m") is accepted by setSequenceFromString.
  static std::shared_ptr<KRTimedMetadata> initWithMediaId(
      const std::optional<std::string>& mediaId, const std::optional<std::string>& sequence,
      const std::optional<std::string>& type, double offset,
      const std::optional<platform::Date>& timestamp);

  const std::string& mediaId() const { return mediaId_; }
  void setMediaId(std::string value) { mediaId_ = std::move(value); }
  std::int64_t segmentCount() const { return segmentCount_; }
  void setSegmentCount(std::int64_t value) { segmentCount_ = value; }
  std::int64_t segmentNumber() const { return segmentNumber_; }
  void setSegmentNumber(std::int64_t value) { segmentNumber_ = value; }
  // "S", "M" or "E".
  const std::string& type() const { return type_; }
  void setType(std::string value) { type_ = std::move(value); }
  // Seconds, from KDUR; carried for the host.
  double offset() const { return offset_; }
  void setOffset(double value) { offset_ = value; }
  // When the tag was received.
  const std::optional<platform::Date>& timestamp() const { return timestamp_; }
  void setTimestamp(std::optional<platform::Date> value) { timestamp_ = value; }

  // Reads "n:m" into segmentNumber and segmentCount; false when the text is not accepted.
  bool setSequenceFromString(std::string_view text);

  // An absent other or previous tag (null) is never a duplicate, and anything may follow it.
  bool isDuplicateMeta(const std::shared_ptr<KRTimedMetadata>& other) const {
    return isDuplicateMeta(other.get());
  }
  bool isDuplicateMeta(const KRTimedMetadata* other) const;
  bool isFirstMetaDataTag() const;
  bool isLastMetaDataTag() const;
  bool isLikelyToBeInExpectedSequence(const std::shared_ptr<KRTimedMetadata>& previous) const {
    return isLikelyToBeInExpectedSequence(previous.get());
  }
  bool isLikelyToBeInExpectedSequence(const KRTimedMetadata* previous) const;

  // Whether a tag at position a may follow a tag at position b of the same segment.
  static bool positionIsInSequenceWith(std::string_view a, std::string_view b);
  // Whether position a comes before position b within a segment.
  static bool positionIsLessThan(std::string_view a, std::string_view b);

 private:
  std::string mediaId_;
  std::int64_t segmentCount_ = 0;
  std::int64_t segmentNumber_ = 0;
  std::string type_;
  double offset_ = 0;
  std::optional<platform::Date> timestamp_;
};

}  // namespace kalvora
