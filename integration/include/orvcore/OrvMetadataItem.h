// OrvMetadataItem: one timed-metadata item of a stream, as a player hands it to its observers.
//
// For an ID3 tag, each frame becomes one item: the key is the four-character frame identifier
// ("KMID") and the data the frame's body as stored, text-encoding byte first. A plain value:
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvcore {

struct OrvMetadataItem {
  std::optional<std::string> key;
  std::optional<std::vector<std::uint8_t>> data;

  // An ID3 text frame: encoding byte 3 (UTF-8) followed by the text.
  static OrvMetadataItem id3Text(std::string key, const std::string& text);
};

}  // namespace orvcore
