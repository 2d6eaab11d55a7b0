#include "integration/player/Id3Tag.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace orvcore {

namespace {

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kFrameHeaderSize = 10;
// Bytes of the tag that the transport-stream demuxer drops: "ID3", version and revision.
constexpr std::size_t kDroppedByDemuxer = 5;

bool startsWithId3(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3';
}

// Seven bits a byte, the high bit always clear; absent when a byte has it set.
std::optional<std::uint32_t> syncsafe(std::span<const std::uint8_t> four) {
  std::uint32_t value = 0;
  for (std::uint8_t b : four.first(4)) {
    if (b & 0x80) return std::nullopt;
    value = (value << 7) | b;
  }
  return value;
}

std::uint32_t plain(std::span<const std::uint8_t> four) {
  std::uint32_t value = 0;
  for (std::uint8_t b : four.first(4)) value = (value << 8) | b;
  return value;
}

// Unsynchronisation put a 0x00 after every 0xFF that could be mistaken for a sync pattern.
std::vector<std::uint8_t> resynchronise(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == 0xff && i + 1 < bytes.size() && bytes[i + 1] == 0x00) ++i;
  }
  return out;
}

bool isFrameIdCharacter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

}  // namespace

bool Id3Tag::fail(std::string reason) {
  items_.clear();
  error_ = std::move(reason);
  majorVersion_ = 0;
  size_ = 0;
  return false;
}

bool Id3Tag::parse(std::span<const std::uint8_t> bytes) {
  items_.clear();
  error_.clear();
  majorVersion_ = 0;
  size_ = 0;
  if (bytes.size() < kHeaderSize) {
    return fail("an ID3 tag needs a 10-byte header, only " + std::to_string(bytes.size()) +
                " bytes are there");
  }
  if (!startsWithId3(bytes)) return fail("no ID3 tag: the bytes do not start with \"ID3\"");
  const int major = bytes[3];
  if (major != 3 && major != 4) {
    return fail("ID3 version 2." + std::to_string(major) + " is not read (only 2.3 and 2.4)");
  }
  if (bytes[4] == 0xff) return fail("ID3 revision 0xff is not valid");
  const std::uint8_t flags = bytes[5];
  const std::uint8_t knownFlags = major == 4 ? 0xf0 : 0xe0;
  // Flags that are not defined may change how the rest reads, so such a tag is not guessed at.
  if (flags & ~knownFlags) return fail("unknown ID3 header flags " + hex(flags));
  const std::optional<std::uint32_t> size = syncsafe(bytes.subspan(6, 4));
  if (!size) return fail("the ID3 tag size is not syncsafe");
  const bool footer = (flags & 0x10) != 0;
  const std::size_t total = kHeaderSize + *size + (footer ? kHeaderSize : 0);
  if (total > bytes.size()) {
    return fail("the ID3 tag claims " + std::to_string(total) + " bytes, only " +
                std::to_string(bytes.size()) + " are there");
  }
  if (footer) {
    const auto end = bytes.subspan(kHeaderSize + *size, 3);
    if (end[0] != '3' || end[1] != 'D' || end[2] != 'I') {
      return fail("the ID3 tag's footer is missing");
    }
  }

  std::span<const std::uint8_t> body = bytes.subspan(kHeaderSize, *size);
  const bool unsynchronised = (flags & 0x80) != 0;
  // Version 2.3 unsynchronises the whole tag after its header; 2.4 does it frame by frame.
  std::vector<std::uint8_t> resynchronised;
  if (major == 3 && unsynchronised) {
    resynchronised = resynchronise(body);
    body = resynchronised;
  }
  if (flags & 0x40) {
    if (body.size() < 4) return fail("the ID3 extended header is cut off");
    std::size_t extended = 0;
    if (major == 3) {
      // The 2.3 size leaves out its own four bytes.
      extended = std::size_t{4} + plain(body.first(4));
    } else {
      const std::optional<std::uint32_t> own = syncsafe(body.first(4));
      if (!own || *own < 6) return fail("the ID3 extended header's size is not valid");
      extended = *own;
    }
    if (extended > body.size()) {
      return fail("the ID3 extended header claims " + std::to_string(extended) + " bytes, only " +
                  std::to_string(body.size()) + " are there");
    }
    body = body.subspan(extended);
  }
  majorVersion_ = major;
  if (!readFrames(body, major == 4 && unsynchronised)) return false;
  size_ = total;
  return true;
}

bool Id3Tag::readFrames(std::span<const std::uint8_t> body, bool allUnsynchronised) {
  const bool v24 = majorVersion_ == 4;
  std::size_t pos = 0;
  while (pos < body.size()) {
    if (body[pos] == 0) {
      // Padding runs to the end of the tag; anything else there means the sizes before it lied.
      const auto rest = body.subspan(pos);
      if (std::any_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b != 0; })) {
        return fail("bytes other than padding after the ID3 frames, at offset " +
                    std::to_string(pos));
      }
      break;
    }
    if (body.size() - pos < kFrameHeaderSize) {
      return fail("an ID3 frame header is cut off at offset " + std::to_string(pos));
    }
    const auto header = body.subspan(pos, kFrameHeaderSize);
    if (!std::all_of(header.begin(), header.begin() + 4, isFrameIdCharacter)) {
      return fail("no valid ID3 frame identifier at offset " + std::to_string(pos));
    }
    std::string id(header.begin(), header.begin() + 4);
    std::uint32_t frameSize = 0;
    if (v24) {
      const std::optional<std::uint32_t> size = syncsafe(header.subspan(4, 4));
      if (!size) return fail("the size of ID3 frame " + id + " is not syncsafe");
      frameSize = *size;
    } else {
      frameSize = plain(header.subspan(4, 4));
    }
    const std::size_t left = body.size() - pos - kFrameHeaderSize;
    if (frameSize > left) {
      return fail("ID3 frame " + id + " claims " + std::to_string(frameSize) + " bytes, only " +
                  std::to_string(left) + " are left in the tag");
    }
    const std::uint8_t format = header[9];
    std::span<const std::uint8_t> data = body.subspan(pos + kFrameHeaderSize, frameSize);
    pos += kFrameHeaderSize + frameSize;

    const bool grouped = (format & (v24 ? 0x40 : 0x20)) != 0;
    const bool compressed = (format & (v24 ? 0x08 : 0x80)) != 0;
    const bool encrypted = (format & (v24 ? 0x04 : 0x40)) != 0;
    const bool hasDataLength = v24 && (format & 0x01) != 0;
    const bool unsynchronised = v24 && (allUnsynchronised || (format & 0x02) != 0);
    // Reading these would take a decompressor or a key; their neighbours still count.
    if (compressed || encrypted) continue;
    // The optional fields come in the order of their flags: group byte, then data length.
    const std::size_t prefix = (grouped ? 1 : 0) + (hasDataLength ? 4 : 0);
    if (prefix > data.size()) {
      return fail("ID3 frame " + id + " is too short for the fields its flags announce");
    }
    data = data.subspan(prefix);
    OrvMetadataItem item;
    item.key = std::move(id);
    if (unsynchronised) {
      item.data = resynchronise(data);
    } else {
      item.data.emplace(data.begin(), data.end());
    }
    items_.push_back(std::move(item));
  }
  return true;
}

bool Id3Tag::parseDemuxed(std::span<const std::uint8_t> packet) {
  if (startsWithId3(packet)) return parse(packet);
  std::vector<std::uint8_t> restored = {'I', 'D', '3', 4, 0};
  static_assert(kDroppedByDemuxer == 5);
  restored.insert(restored.end(), packet.begin(), packet.end());
  if (parse(restored)) return true;
  const std::string asV24 = error_;
  // Only the sizes tell the versions apart; 2.4's syncsafe reading is tried first as streams
  // mostly carry 2.4, and the strict frame walk makes a wrong guess fail rather than misread.
  restored[3] = 3;
  if (parse(restored)) return true;
  return fail("as ID3 2.4: " + asV24 + "; as ID3 2.3: " + error_);
}

}  // namespace orvcore
