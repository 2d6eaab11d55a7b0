/*
 * Stores the texts of one media file, with identifier, API framework and codec in a RareTexts
 * block that is allocated when the first of them gets a value. Until then their getters return a
 * shared absent text.
 */
#include "model/KLMediaFile.h"

#include <utility>

namespace kalvora {

namespace {
const std::optional<std::string> kNoText;
}  // namespace

KLMediaFile::KLMediaFile(std::string bitrate, std::optional<std::string> apiFramework,
                         std::optional<std::string> mimeType, std::optional<std::string> codec,
                         std::optional<std::string> identifer)
    : mimeType_(std::move(mimeType)), bitrate_(std::move(bitrate)) {
  // These go through the setters rather than the initializer list so that a file with none of the
  // three allocates no RareTexts.
  setIdentifier(std::move(identifer));
  setApiFramework(std::move(apiFramework));
  setCodec(std::move(codec));
}

KLMediaFile::KLMediaFile(const KLMediaFile& other) { *this = other; }

KLMediaFile& KLMediaFile::operator=(const KLMediaFile& other) {
  if (this == &other) return *this;
  source_ = other.source_;
  mimeType_ = other.mimeType_;
  bitrate_ = other.bitrate_;
  // Clones the block, so the two files can be changed independently; a null block also drops what
  // this file held before.
  rareTexts_ = other.rareTexts_ ? std::make_unique<RareTexts>(*other.rareTexts_) : nullptr;
  return *this;
}

KLMediaFile::RareTexts& KLMediaFile::rareTexts() {
  if (!rareTexts_) rareTexts_ = std::make_unique<RareTexts>();
  return *rareTexts_;
}

const std::optional<std::string>& KLMediaFile::identifier() const {
  return rareTexts_ ? rareTexts_->identifier : kNoText;
}

void KLMediaFile::setIdentifier(std::optional<std::string> value) {
  // With a block present, an absent value must still be written to clear the old text.
  if (value || rareTexts_) rareTexts().identifier = std::move(value);
}

const std::optional<std::string>& KLMediaFile::apiFramework() const {
  return rareTexts_ ? rareTexts_->apiFramework : kNoText;
}

void KLMediaFile::setApiFramework(std::optional<std::string> value) {
  if (value || rareTexts_) rareTexts().apiFramework = std::move(value);
}

const std::optional<std::string>& KLMediaFile::codec() const {
  return rareTexts_ ? rareTexts_->codec : kNoText;
}

void KLMediaFile::setCodec(std::optional<std::string> value) {
  if (value || rareTexts_) rareTexts().codec = std::move(value);
}

}  // namespace kalvora
