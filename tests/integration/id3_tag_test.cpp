// The ID3 reader: tags of both versions with their optional parts, tags whose sizes lie, and
// tags as the transport-stream demuxer hands them on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "integration/player/Id3Tag.h"
#include "tools/simulator/media/TsSegmentWriter.h"

namespace orvcore {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Bytes = std::string;

// Builds ID3v2 tags byte by byte and checks what Id3Tag reads from them or why it refuses them.
// frame() wraps data in a frame header and tag() wraps frames in a tag header, so a case can
// distort one layer and leave the other intact. Two tables of cases go through parse(), with
// itemsOf() turning the result into pairs that compare by value. The last tests check that a
// failed parse clears earlier results and that parseDemuxed() copes with a tag that lost its first
// bytes.
std::span<const std::uint8_t> view(const Bytes& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Seven bits go into each byte and the high bit stays clear, so 300 (2 * 128 + 44) becomes 00 00
// 02 2c. Bits above the 28th are dropped.
Bytes syncsafe(std::uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7f), static_cast<char>((v >> 14) & 0x7f),
          static_cast<char>((v >> 7) & 0x7f), static_cast<char>(v & 0x7f)};
}

// Big-endian with all eight bits in use: 300 becomes 00 00 01 2c. Read as syncsafe, the same bytes
// would give 172.
Bytes plain(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A frame with the size coding of its version, or with the size bytes given.
Bytes frame(int version, const Bytes& id, const Bytes& data, char formatFlags = 0) {
  const auto size = static_cast<std::uint32_t>(data.size());
  // The zero is the first flag byte and formatFlags the second, which completes the 10-byte frame
  // header. Both are appended as chars, because a string literal holding a zero would end there.
  return id + (version == 4 ? syncsafe(size) : plain(size)) + '\0' + formatFlags + data;
}

// The tag size is syncsafe in both versions and counts the body alone, so a case with a footer
// appends its 10 bytes after this result.
Bytes tag(int version, const Bytes& body, char flags = 0) {
  return Bytes("ID3") + static_cast<char>(version) + '\0' + flags +
         syncsafe(static_cast<std::uint32_t>(body.size())) + body;
}

using Item = std::pair<std::string, Bytes>;

// Every item must carry data, since the pointer is read unchecked. A missing key shows as "?" and
// so fails the comparison.
std::vector<Item> itemsOf(const Id3Tag& parsed) {
  std::vector<Item> out;
  for (const OrvMetadataItem& item : parsed.items()) {
    out.emplace_back(item.key.value_or("?"), Bytes(item.data->begin(), item.data->end()));
  }
  return out;
}

TEST(Id3TagTest, ReadsTheFramesOfGoodTags) {
  // The literal is split because "a" and "d" are hex digits and would otherwise be taken into the
  // \x03 escape.
  const Bytes kmid =
      "\x03"
      "advert-1";
  const Bytes ktyp = "\x03S";
  const Bytes big(300, 'x');  // a size of 300 reads differently in the two size codings
  struct Case {
    const char* name;
    Bytes tag;
    std::vector<Item> items;
  };
  // The extended headers differ on purpose: the 2.4 size of 6 includes its own four bytes, the 2.3
  // size of 6 does not. In the unsynchronised cases ff 00 e0 must come out as ff e0.
  const std::vector<Case> cases = {
      {"2.4",
       tag(4, frame(4, "KMID", kmid) + frame(4, "KTYP", ktyp)),
       {{"KMID", kmid}, {"KTYP", ktyp}}},
      {"2.3",
       tag(3, frame(3, "KMID", kmid) + frame(3, "KTYP", ktyp)),
       {{"KMID", kmid}, {"KTYP", ktyp}}},
      {"2.4 large frame",
       tag(4, frame(4, "PRIV", big) + frame(4, "KTYP", ktyp)),
       {{"PRIV", big}, {"KTYP", ktyp}}},
      {"2.3 large frame",
       tag(3, frame(3, "PRIV", big) + frame(3, "KTYP", ktyp)),
       {{"PRIV", big}, {"KTYP", ktyp}}},
      {"padding", tag(4, frame(4, "KTYP", ktyp) + Bytes(64, '\0')), {{"KTYP", ktyp}}},
      {"only padding", tag(4, Bytes(16, '\0')), {}},
      {"empty", tag(3, ""), {}},
      {"2.4 extended header",
       tag(4, syncsafe(6) + "\x01" + '\0' + frame(4, "KTYP", ktyp), 0x40),
       {{"KTYP", ktyp}}},
      {"2.3 extended header",
       tag(3, plain(6) + Bytes(6, '\0') + frame(3, "KTYP", ktyp), 0x40),
       {{"KTYP", ktyp}}},
      {"2.4 footer",
       tag(4, frame(4, "KTYP", ktyp), 0x10) + "3DI" + Bytes(7, '\0'),
       {{"KTYP", ktyp}}},
      // 2.3 frame sizes count the bytes before unsynchronisation, the tag size those after it.
      {"2.3 unsynchronised tag",
       tag(3, "PRIV" + plain(2) + Bytes(2, '\0') + Bytes("\xff\x00\xe0", 3), '\x80'),
       {{"PRIV", "\xff\xe0"}}},
      {"2.4 unsynchronised frame",
       tag(4, frame(4, "PRIV", Bytes("\xff\x00\xe0", 3), 0x02)),
       {{"PRIV", "\xff\xe0"}}},
      {"2.4 group and data length",
       tag(4, frame(4, "KTYP", "\x07" + syncsafe(2) + ktyp, 0x41)),
       {{"KTYP", ktyp}}},
      {"2.3 group", tag(3, frame(3, "KTYP", "\x07" + ktyp, 0x20)), {{"KTYP", ktyp}}},
      {"compressed frame left out",
       tag(4, frame(4, "PRIV", "zzzz", 0x09) + frame(4, "KTYP", ktyp)),
       {{"KTYP", ktyp}}},
      {"bytes after the tag", tag(4, frame(4, "KTYP", ktyp)) + "trailing", {{"KTYP", ktyp}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Id3Tag parsed;
    ASSERT_TRUE(parsed.parse(view(c.tag))) << parsed.error();
    EXPECT_THAT(parsed.error(), IsEmpty());
    EXPECT_EQ(itemsOf(parsed), c.items);
  }
}

TEST(Id3TagTest, RefusesTagsWhoseSizesOrFieldsLie) {
  const Bytes ktyp = "\x03S";
  const Bytes good = frame(4, "KTYP", ktyp);
  Bytes longTag = tag(4, good);
  // Byte 9 is the last size byte. The frame is 10 + 2 = 12 bytes long, so the tag now claims 13
  // and is one byte short.
  longTag[9] = static_cast<char>(longTag[9] + 1);
  struct Case {
    const char* name;
    Bytes tag;
    const char* reason;
  };
  // Each reason is only a part of the expected error text. Literals with zeros inside are given an
  // explicit length, or they would be cut at the first zero.
  const std::vector<Case> cases = {
      {"nothing", "", "10-byte header"},
      {"cut header", "ID3\x04", "10-byte header"},
      {"not ID3", "XYZ\x04" + Bytes(6, '\0'), "\"ID3\""},
      {"version 2.2", tag(2, ""), "version 2.2"},
      {"tag longer than the bytes", longTag, "claims"},
      {"tag size not syncsafe", Bytes("ID3\x04\x00\x00\x00\x00\x00\x80", 10), "syncsafe"},
      {"unknown header flag", tag(4, good, 0x01), "flags"},
      {"frame longer than the tag", tag(4, "KTYP" + syncsafe(200) + Bytes(2, '\0') + ktyp),
       "claims 200"},
      {"2.3 frame longer than the tag", tag(3, "KTYP" + plain(0x7fffffff) + Bytes(2, '\0') + ktyp),
       "claims"},
      {"frame size not syncsafe",
       tag(4, "KTYP" + Bytes("\x00\x00\x00\x82", 4) + Bytes(2, '\0') + ktyp), "syncsafe"},
      {"cut frame header", tag(4, good + "KM"), "cut off"},
      {"bad frame identifier", tag(4, frame(4, "km!d", ktyp)), "identifier"},
      {"garbage after padding", tag(4, good + Bytes(8, '\0') + "x"), "padding"},
      {"extended header too long", tag(4, syncsafe(100) + good, 0x40), "extended"},
      {"2.3 extended header too long", tag(3, plain(0xfffffff0) + good, 0x40), "extended"},
      {"extended header cut", tag(4, Bytes(2, '\0'), 0x40), "extended"},
      {"footer missing", tag(4, good, 0x10), "claims"},
      {"footer wrong", tag(4, good, 0x10) + Bytes(10, 'x'), "footer"},
      {"group byte missing", tag(4, frame(4, "KTYP", "", 0x40)), "too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Id3Tag parsed;
    EXPECT_FALSE(parsed.parse(view(c.tag)));
    EXPECT_THAT(parsed.error(), HasSubstr(c.reason));
    EXPECT_THAT(parsed.items(), IsEmpty());
    EXPECT_EQ(parsed.size(), 0u);
  }
}

// The second tag starts with a good frame before the cut one, so neither the old item nor the one
// just read may remain.
TEST(Id3TagTest, AFailedParseLeavesNoItemsOfAnEarlierOne) {
  Id3Tag parsed;
  ASSERT_TRUE(parsed.parse(view(tag(4, frame(4, "KTYP", "\x03S")))));
  ASSERT_EQ(parsed.items().size(), 1u);
  EXPECT_FALSE(parsed.parse(view(tag(4, frame(4, "KTYP", "\x03S") + "KM"))));
  EXPECT_THAT(parsed.items(), IsEmpty());
}

TEST(Id3TagTest, DemuxedPacketsGetTheirHeaderBack) {
  using kalvora::simulator::makeId3Tag;
  const std::vector<kalvora::simulator::Id3TextFrame> frames = {{"KMID", std::string(300, 'm')},
                                                                {"KSEQ", "1:4"}};
  for (int version : {4, 3}) {
    SCOPED_TRACE(version);
    const Bytes whole = makeId3Tag(frames, version);
    Id3Tag parsed;
    // Dropping five bytes removes "ID3" and the version, so the parser has to work out the version
    // itself. With its encoding byte the first frame holds 301 bytes, a length that the two size
    // codings write differently.
    ASSERT_TRUE(parsed.parseDemuxed(view(whole.substr(5)))) << parsed.error();
    EXPECT_EQ(parsed.majorVersion(), version);
    EXPECT_EQ(itemsOf(parsed), (std::vector<Item>{{"KMID", "\x03" + std::string(300, 'm')},
                                                  {"KSEQ",
                                                   "\x03"
                                                   "1:4"}}));
    // A packet that kept its header is read as it is.
    Id3Tag intact;
    ASSERT_TRUE(intact.parseDemuxed(view(whole))) << intact.error();
    EXPECT_EQ(itemsOf(intact), itemsOf(parsed));
  }
  Id3Tag broken;
  // The length of 10 takes in the literal's closing zero. After the flag byte the size reads 00 00
  // 01 00, which is 128 in syncsafe form, yet only five bytes follow.
  EXPECT_FALSE(broken.parseDemuxed(view(Bytes("\x00\x00\x00\x01\x00KTYP", 10))));
  EXPECT_THAT(broken.error(), HasSubstr("as ID3 2.3"));
  EXPECT_THAT(broken.items(), IsEmpty());
}

}  // namespace
}  // namespace orvcore
