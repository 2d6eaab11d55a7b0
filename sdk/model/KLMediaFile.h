// KLMediaFile: one media file of a linear creative, its texts as the document wrote them.
// No locking of its own.
#pragma once

#include <optional>
#include <string>

namespace kalvora {

class KLMediaFile {
 public:
  KLMediaFile() = default;
  // bitrate is the key under which the creative stores the file ("0" when the document gave
  // none); the source is set afterwards.
  KLMediaFile(std::string bitrate, std::optional<std::string> apiFramework,
              std::optional<std::string> mimeType, std::optional<std::string> codec,
              std::optional<std::string> identifer);

  const std::optional<std::string>& identifier() const { return identifier_; }
  void setIdentifier(std::optional<std::string> value) { identifier_ = std::move(value); }
  // The media URL as text.
  const std::optional<std::string>& source() const { return source_; }
  void setSource(std::optional<std::string> value) { source_ = std::move(value); }
  const std::optional<std::string>& mimeType() const { return mimeType_; }
  void setMimeType(std::optional<std::string> value) { mimeType_ = std::move(value); }
  // Kilobits per second, as written.
  const std::string& bitrate() const { return bitrate_; }
  void setBitrate(std::string value) { bitrate_ = std::move(value); }
  const std::optional<std::string>& apiFramework() const { return apiFramework_; }
  void setApiFramework(std::optional<std::string> value) { apiFramework_ = std::move(value); }
  const std::optional<std::string>& codec() const { return codec_; }
  void setCodec(std::optional<std::string> value) { codec_ = std::move(value); }

 private:
  std::optional<std::string> identifier_;
  std::optional<std::string> source_;
  std::optional<std::string> mimeType_;
  std::string bitrate_ = "0";
  std::optional<std::string> apiFramework_;
  std::optional<std::string> codec_;
};

}  // namespace kalvora
