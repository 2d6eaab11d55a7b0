/*
 * Builds ID3 text items whose bytes are an encoding marker, 3 for UTF-8, followed by the text
 * unchanged and without a terminator.
 */
#include "orvcore/OrvMetadataItem.h"

namespace orvcore {

namespace {
constexpr std::uint8_t kId3Utf8Encoding = 3;
}  // namespace

OrvMetadataItem OrvMetadataItem::id3Text(std::string key, const std::string& text) {
  std::vector<std::uint8_t> data;
  data.reserve(text.size() + 1);
  data.push_back(kId3Utf8Encoding);
  data.insert(data.end(), text.begin(), text.end());
  return {std::move(key), std::move(data)};
}

}  // namespace orvcore
