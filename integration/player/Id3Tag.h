// Id3Tag: reads one ID3v2 tag (versions 2.3 and 2.4) into the player's timed-metadata items,
// one item per frame: the key is the four-character frame identifier, the data the frame's body
// as stored (text-encoding byte first), with unsynchronisation undone and the grouping and
// data-length prefixes taken off.
//
// The tag comes from a stream, so every size is checked against what remains: a tag whose sizes
// do not add up gives false with a reason in error() and no items, never a read past its end.
// Frames that cannot be read without more than the tag (compressed or encrypted) are left out.
//
// parseDemuxed takes a timed-ID3 packet as libavformat's transport-stream demuxer hands it on:
// without the tag's first five bytes ("ID3" and the version), which it puts back first.
//
// A one-shot parser: one thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orvcore/OrvMetadataItem.h"

namespace orvcore {

class Id3Tag {
 public:
  // Reads the tag at the start of `bytes`; later bytes are not looked at.
  bool parse(std::span<const std::uint8_t> bytes);
  // Reads a demuxed packet: restored as version 2.4, or as 2.3 when only that reading holds
  // (the demuxer dropped the version byte). A packet that still starts with "ID3" is read as is.
  bool parseDemuxed(std::span<const std::uint8_t> packet);

  const std::vector<OrvMetadataItem>& items() const { return items_; }
  // Why the last parse failed; empty after a success.
  const std::string& error() const { return error_; }
  // 3 or 4 after a success.
  int majorVersion() const { return majorVersion_; }
  // Bytes the tag took: header, body and footer; 0 after a failure.
  std::size_t size() const { return size_; }

 private:
  bool fail(std::string reason);
  bool readFrames(std::span<const std::uint8_t> body, bool allUnsynchronised);

  std::vector<OrvMetadataItem> items_;
  std::string error_;
  int majorVersion_ = 0;
  std::size_t size_ = 0;
};

}  // namespace orvcore
