/*
 * Reads the text frames of one ID3 tag and gathers them into timed-metadata records.
 * timedMetadataRecords walks the items in order, takes each value out with id3TextValue, which
 * admits only valid UTF-8, and parses the offset with decimalNumber. An unusable value leaves its
 * field as it was, without ending the walk.
 */
#include "integration/kalvora/OrvKalvoraTimedMetadata.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kalvora {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // The range starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII;
      // they fall through to the refusal below. Two-byte forms therefore need no minimum check
      // later.
      length = 2;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      point = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop would read past
    // it.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
      // 0x20AC.
      point = (point << 6) | (next & 0x3F);
    }
    // Refuses what the lead byte alone can't rule out: E0 80 80 decodes to 0, below the three-byte
    // minimum, and F4 90 80 80 gives 0x110000, past the last code point.
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
        (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

// The whole text as a finite decimal number, read the same in every locale.
std::optional<double> decimalNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text left over is refused, so "12.5s" gives nothing rather than 12.5. from_chars also reads
  // "inf" and "nan", hence the test for a finite value.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// A media id and an offset aren't required, so a record can count as complete before KMID or KDUR
// has been read.
bool isComplete(const KRTimedMetadata& record) {
  return record.segmentNumber() >= 1 && record.segmentCount() >= 1 && !record.type().empty();
}

}  // namespace

std::optional<std::string> id3TextValue(const std::vector<std::uint8_t>& data) {
  // One byte is only the encoding byte, with no text behind it. That byte is skipped without being
  // looked at; the UTF-8 check decides instead. 03 53 00 gives "S".
  if (data.size() < 2) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(data.data()) + 1, data.size() - 1);
  // Writers that follow the ID3 text-frame layout end the text with a NUL; it is not part of
  // the value ("S\0" must read as "S").
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (text.empty() || !isValidUTF8(text)) return std::nullopt;
  return std::string(text);
}

OrvKalvoraTimedMetadataResult timedMetadataRecords(
    const std::vector<orvcore::OrvMetadataItem>& items) {
  OrvKalvoraTimedMetadataResult result;
  if (items.empty()) return result;
  KRTimedMetadata record;
  for (const auto& item : items) {
    if (!item.key || !item.data) continue;
    const std::string& key = *item.key;
    if (key == "KPRG") {
      ++result.programmeItems;
    } else if (key == "KTYP" || key == "KSEQ" || key == "KMID" || key == "KDUR") {
      if (auto value = id3TextValue(*item.data)) {
        if (key == "KTYP") {
          record.setType(std::move(*value));
        } else if (key == "KSEQ") {
          record.setSequenceFromString(*value);
        } else if (key == "KMID") {
          record.setMediaId(std::move(*value));
        } else if (auto offset = decimalNumber(*value)) {
          record.setOffset(*offset);
        }
      }
    }
    // Tested after each item that has a key and data, whatever its key. If KSEQ gave valid
    // numbers, KTYP followed by KDUR yields two records, the first without that offset.
    // make_shared copies the record, so the next items can go on changing it.
    if (isComplete(record)) result.records.push_back(std::make_shared<KRTimedMetadata>(record));
  }
  return result;
}

}  // namespace kalvora
