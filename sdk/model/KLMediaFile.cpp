#include "model/KLMediaFile.h"

#include <utility>

namespace kalvora {

KLMediaFile::KLMediaFile(std::string bitrate, std::optional<std::string> apiFramework,
                         std::optional<std::string> mimeType, std::optional<std::string> codec,
                         std::optional<std::string> identifer)
    : identifier_(std::move(identifer)),
      mimeType_(std::move(mimeType)),
      bitrate_(std::move(bitrate)),
      apiFramework_(std::move(apiFramework)),
      codec_(std::move(codec)) {}

}  // namespace kalvora
