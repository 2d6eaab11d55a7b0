// KLMediaFile: one media file of a linear creative, its texts as the document wrote them.
// No locking of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kalvora {

class KLMediaFile {
 public:
  KLMediaFile() = default;
  KLMediaFile(const KLMediaFile& other);
  KLMediaFile& operator=(const KLMediaFile& other);
  KLMediaFile(KLMediaFile&&) noexcept = default;
  KLMediaFile& operator=(KLMediaFile&&) noexcept = default;
  // bitrate is the key under which the creative stores the file ("0" when the document gave
  // none); the source is set afterwards.
  KLMediaFile(std::string bitrate, std::optional<std::string> apiFramework,
              std::optional<std::string> mimeType, std::optional<std::string> codec,
              std::optional<std::string> identifer);

  const std::optional<std::string>& identifier() const;
  void setIdentifier(std::optional<std::string> value);
  // The media URL as text.
  const std::optional<std::string>& source() const { return source_; }
  void setSource(std::optional<std::string> value) { source_ = std::move(value); }
  const std::optional<std::string>& mimeType() const { return mimeType_; }
  void setMimeType(std::optional<std::string> value) { mimeType_ = std::move(value); }
  // Kilobits per second, as written.
  const std::string& bitrate() const { return bitrate_; }
  void setBitrate(std::string value) { bitrate_ = std::move(value); }
  const std::optional<std::string>& apiFramework() const;
  void setApiFramework(std::optional<std::string> value);
  const std::optional<std::string>& codec() const;
  void setCodec(std::optional<std::string> value);

 private:
  // Texts that most media files lack, kept apart so that the common file stays small.
  struct RareTexts {
    std::optional<std::string> identifier;
    std::optional<std::string> apiFramework;
    std::optional<std::string> codec;
  };
  RareTexts& rareTexts();

  std::optional<std::string> source_;
  std::optional<std::string> mimeType_;
  std::string bitrate_ = "0";
  std::unique_ptr<RareTexts> rareTexts_;
};

}  // namespace kalvora
