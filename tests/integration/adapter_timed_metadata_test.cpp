// The ID3 items of one tag as the records the player adapter posts for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "integration/kalvora/OrvKalvoraTimedMetadata.h"
#include "orvcore/OrvMetadataItem.h"

namespace kalvora {
namespace {

using orvcore::OrvMetadataItem;
using Bytes = std::vector<std::uint8_t>;

// Runs lists of ID3 items through timedMetadataRecords and checks which records come back, in what
// order and with what values. The first test is table-driven: describe turns the records into
// lines of text, so a mismatch shows both lists in full. Items come from id3Text, or from raw when
// a case needs exact bytes, a missing key or missing data. Two further tests cover the identity of
// the records and the count of KPRG items.
OrvMetadataItem raw(std::optional<std::string> key, std::optional<Bytes> data) {
  return {std::move(key), std::move(data)};
}

// One line per posted record: "mediaId n:m type offset".
std::vector<std::string> describe(const OrvKalvoraTimedMetadataResult& result) {
  std::vector<std::string> lines;
  for (const auto& r : result.records) {
    // std::to_string gives a double six decimals, so 12.5 reads "12.500000". An unset media id
    // leaves the line starting with a space.
    lines.push_back(r->mediaId() + " " + std::to_string(r->segmentNumber()) + ":" +
                    std::to_string(r->segmentCount()) + " " + r->type() + " " +
                    std::to_string(r->offset()));
  }
  return lines;
}

TEST(OrvKalvoraTimedMetadataTest, RecordsFollowTheItemsThatCompleteTheTag) {
  const auto text = OrvMetadataItem::id3Text;
  // A tag is complete once KSEQ and KTYP have set their values. In the first case KTYP completes
  // it with offset 0, then KDUR posts it again with 12.5, which makes two lines.
  const struct {
    const char* name;
    std::vector<OrvMetadataItem> items;
    std::vector<std::string> records;
  } cases[] = {
      {"frames in the service's order: posted after KTYP and again after KDUR",
       {text("KMID", "1001"), text("KSEQ", "1:4"), text("KTYP", "S"), text("KDUR", "12.5")},
       {"1001 1:4 S 0.000000", "1001 1:4 S 12.500000"}},
      {"any later item posts the record again, whatever its key",
       {text("KSEQ", "2:2"), text("KTYP", "E"), text("XXXX", "y"), text("KMID", "7")},
       {" 2:2 E 0.000000", " 2:2 E 0.000000", "7 2:2 E 0.000000"}},
      {"incomplete: no position", {text("KMID", "1"), text("KSEQ", "1:2")}, {}},
      {"incomplete: no sequence", {text("KMID", "1"), text("KTYP", "M")}, {}},
      {"a terminating NUL is not part of the value",
       {raw("KSEQ", Bytes{3, '1', ':', '2', 0}), raw("KTYP", Bytes{3, 'S', 0})},
       {" 1:2 S 0.000000"}},
      {"a KDUR that is not a number leaves the offset at 0",
       {text("KSEQ", "1:1"), text("KTYP", "S"), text("KDUR", "12s"), text("KDUR", "nan"),
        text("KDUR", "")},
       {" 1:1 S 0.000000", " 1:1 S 0.000000", " 1:1 S 0.000000", " 1:1 S 0.000000"}},
      {"values that are not UTF-8 or empty set nothing",
       {text("KSEQ", "1:1"), raw("KTYP", Bytes{3, 0xC3, 0x28}), text("KTYP", ""),
        raw("KTYP", Bytes{})},
       {}},
      {"items without a key or data are skipped and post nothing",
       {text("KSEQ", "1:1"), text("KTYP", "S"), raw(std::nullopt, Bytes{3, 'x'}),
        raw("KMID", std::nullopt)},
       {" 1:1 S 0.000000"}},
      {"programme metadata only", {text("KPRG", "news")}, {}},
      {"no items", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(timedMetadataRecords(c.items)), c.records);
  }
}

// KTYP completes the tag before KMID arrives, so the first record must keep its empty media id. A
// shared object would show "1001" in both.
TEST(OrvKalvoraTimedMetadataTest, EveryRecordIsItsOwnCopy) {
  const auto result = timedMetadataRecords({OrvMetadataItem::id3Text("KSEQ", "1:2"),
                                            OrvMetadataItem::id3Text("KTYP", "S"),
                                            OrvMetadataItem::id3Text("KMID", "1001")});
  ASSERT_EQ(result.records.size(), 2u);
  EXPECT_NE(result.records[0], result.records[1]);
  EXPECT_EQ(result.records[0]->mediaId(), "");
  EXPECT_EQ(result.records[1]->mediaId(), "1001");
}

// The third KPRG item has no data and is not counted, hence 2 and not 3.
TEST(OrvKalvoraTimedMetadataTest, CountsProgrammeItems) {
  const auto result =
      timedMetadataRecords({OrvMetadataItem::id3Text("KPRG", "a"),
                            OrvMetadataItem::id3Text("KPRG", "b"), raw("KPRG", std::nullopt)});
  EXPECT_EQ(result.programmeItems, 2u);
  EXPECT_TRUE(result.records.empty());
}

}  // namespace
}  // namespace kalvora
