/*
 * Builds records of timed-metadata tags, each placed as segment n of a count under one media id,
 * and answers how a tag relates to the one before it. Both factories return either a filled record
 * or null; the second reads n and the count from a text. The order checks compare media id first,
 * then segment number, then the position within the segment.
 */
#include "kalvora/KRTimedMetadata.h"

#include "platform/Numbers.h"

namespace kalvora {

std::shared_ptr<KRTimedMetadata> KRTimedMetadata::initWithMediaId(
    const std::optional<std::string>& mediaId, std::int64_t segmentCount,
    std::int64_t segmentNumber, const std::optional<std::string>& type, double offset,
    const std::optional<platform::Date>& timestamp) {
  // Zero stands for a missing count or number, as it does for n in the text form below.
  if (!mediaId || !type || !timestamp || segmentCount == 0 || segmentNumber == 0) return nullptr;
  auto record = std::make_shared<KRTimedMetadata>();
  record->mediaId_ = *mediaId;
  record->segmentCount_ = segmentCount;
  record->segmentNumber_ = segmentNumber;
  record->type_ = *type;
  record->offset_ = offset;
  record->timestamp_ = timestamp;
  return record;
}

std::shared_ptr<KRTimedMetadata> KRTimedMetadata::initWithMediaId(
    const std::optional<std::string>& mediaId, const std::optional<std::string>& sequence,
    const std::optional<std::string>& type, double offset,
    const std::optional<platform::Date>& timestamp) {
  if (!mediaId || !sequence || !type || !timestamp) return nullptr;
  auto record = std::make_shared<KRTimedMetadata>();
  record->mediaId_ = *mediaId;
  record->type_ = *type;
  record->offset_ = offset;
  record->timestamp_ = timestamp;
  // A failed read may already have changed segmentNumber_, so the half-filled record is dropped
  // here and the caller gets null.
  if (!record->setSequenceFromString(*sequence)) return nullptr;
  return record;
}

bool KRTimedMetadata::setSequenceFromString(std::string_view text) {
  // An empty text has no last character to cut: it is no sequence at all.
  if (text.empty()) return false;
  // The last character is cut before n is read, so a terminating character that some ID3
  // writers append does not disturb the reading; n stops at the separator anyway.
  segmentNumber_ = platform::readInteger(text.substr(0, text.size() - 1));
  if (segmentNumber_ == 0) return false;
  const auto separator = text.find(kId3Separator);
  if (separator == std::string_view::npos) return false;
  // The count comes from the uncut text, so its last digit is kept: for 2, the separator and 4, n
  // is 2 and the count is 4.
  segmentCount_ = platform::readInteger(text.substr(separator + kId3Separator.size()));
  return true;
}

bool KRTimedMetadata::isDuplicateMeta(const KRTimedMetadata* other) const {
  if (!other) return false;
  // Mid tags are exempt because several of them may share one segment number, so a repeat does not
  // prove a duplicate.
  return mediaId_ == other->mediaId_ && segmentNumber_ == other->segmentNumber_ &&
         type_ == other->type_ && type_ != kId3MidType;
}

bool KRTimedMetadata::isFirstMetaDataTag() const {
  return type_ == kId3StartPosition && segmentNumber_ == 1;
}

bool KRTimedMetadata::isLastMetaDataTag() const {
  return type_ == kId3EndPosition && segmentNumber_ == segmentCount_;
}

bool KRTimedMetadata::isLikelyToBeInExpectedSequence(const KRTimedMetadata* previous) const {
  if (!previous) return true;
  // A change of media id is in order only at the new id's opening tag, the start of segment 1.
  if (mediaId_ != previous->mediaId_) return isFirstMetaDataTag();
  const std::int64_t d = segmentNumber_ - previous->segmentNumber_;
  if (d == 0) return positionIsInSequenceWith(type_, previous->type_);
  // Forward gaps pass and steps back do not: 5 after 2 is accepted, 2 after 5 is refused.
  return d > 0;
}

bool KRTimedMetadata::positionIsInSequenceWith(std::string_view a, std::string_view b) {
  if (b.empty()) return true;
  // The arguments are swapped on purpose: b is the previous tag's position and has to come before
  // a. Start after start or end after end therefore fails, while mid after mid is let through
  // below.
  if (positionIsLessThan(b, a)) return true;
  return a == kId3MidPosition && b == kId3MidPosition;
}

bool KRTimedMetadata::positionIsLessThan(std::string_view a, std::string_view b) {
  if (a == kId3StartPosition) return b == kId3MidPosition || b == kId3EndPosition;
  if (a == kId3MidPosition) return b == kId3EndPosition;
  return false;
}

}  // namespace kalvora
