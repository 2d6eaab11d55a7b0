// Reading and judging the ID3 tags of a live stream.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "kalvora/KRTimedMetadata.h"
#include "kalvora/platform/Date.h"

namespace kalvora {
namespace {

// Takes the segment number before the count, as in "2/3", and swaps them for the initialiser,
// which wants the count first: tag("a", 2, 3, "E") is segment 2 of 3. Each tag gets its own
// timestamp, so the judgements below must not depend on equal times.
std::shared_ptr<KRTimedMetadata> tag(const std::string& media, std::int64_t n, std::int64_t m,
                                     const std::string& type) {
  return KRTimedMetadata::initWithMediaId(media, m, n, type, 0, platform::now());
}

TEST(KRTimedMetadata, SequenceTexts) {
  struct Case {
    std::string text;
    bool accepted;
    std::int64_t number;
    std::int64_t count;  // 99 means left as it was
  };
  // A refused text can still change the record: "7" and "0:4" leave the number at 0, and "5" with
  // a terminating character leaves it at 5. The count changes only on success. Texts holding a
  // zero character are built with an explicit length, because conversion from a plain literal
  // would stop at that character.
  const Case cases[] = {
      {"2:5", true, 2, 5},
      {"12:40", true, 12, 40},
      {std::string("3:4\0", 4), true, 3, 4},  // a writer's terminating character
      {"7", false, 0, 99},
      {"0:4", false, 0, 99},
      {std::string("5\0", 2), false, 5, 99},
      {":", false, 0, 99},
      {"", false, 8, 99},  // nothing to read: the record keeps its values
  };
  for (const auto& c : cases) {
    KRTimedMetadata record;
    // Starting values that no case writes, so a result of 8 or 99 shows that the field was left
    // alone. Only the empty text keeps the 8.
    record.setSegmentNumber(8);
    record.setSegmentCount(99);
    EXPECT_EQ(record.setSequenceFromString(c.text), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(record.segmentNumber(), c.number) << '"' << c.text << '"';
    EXPECT_EQ(record.segmentCount(), c.count) << '"' << c.text << '"';
  }
}

TEST(KRTimedMetadata, InitialisersRefuseMissingOrBadValues) {
  const auto date = platform::now();
  // The accepted call, here count 2 and number 1. Each refusal below makes one required argument
  // missing or zero.
  EXPECT_TRUE(KRTimedMetadata::initWithMediaId("ad", 2, 1, "S", 1.5, date));
  EXPECT_FALSE(KRTimedMetadata::initWithMediaId(std::nullopt, 2, 1, "S", 0, date));
  EXPECT_FALSE(KRTimedMetadata::initWithMediaId("ad", 2, 1, std::nullopt, 0, date));
  EXPECT_FALSE(KRTimedMetadata::initWithMediaId("ad", 2, 1, "S", 0, std::nullopt));
  EXPECT_FALSE(KRTimedMetadata::initWithMediaId("ad", 0, 1, "S", 0, date));
  EXPECT_FALSE(KRTimedMetadata::initWithMediaId("ad", 2, 0, "S", 0, date));

  // The text form reads number before count, so "2:5" is segment 2 of 5, the reverse of the
  // numeric arguments above.
  const auto read = KRTimedMetadata::initWithMediaId("ad", std::string("2:5"), "M", 4.0, date);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mediaId(), "ad");
  EXPECT_EQ(read->segmentNumber(), 2);
  EXPECT_EQ(read->segmentCount(), 5);
  EXPECT_EQ(read->type(), "M");
  EXPECT_EQ(read->offset(), 4.0);
  EXPECT_EQ(read->timestamp(), date);
  // The empty text is refused here too, although setSequenceFromString() leaves an existing
  // record's values untouched for it: a new record has no earlier values worth keeping.
  for (const char* bad : {"", "7", "0:4"}) {
    EXPECT_FALSE(KRTimedMetadata::initWithMediaId("ad", std::string(bad), "M", 0, date)) << bad;
  }
  EXPECT_FALSE(KRTimedMetadata::initWithMediaId("ad", std::nullopt, "M", 0, date));
}

TEST(KRTimedMetadata, Judgements) {
  // n is the segment number and m the segment count, in the order tag() takes them.
  struct Tag {
    const char* media;
    std::int64_t n, m;
    const char* type;
  };
  struct Case {
    Tag tag;
    std::optional<Tag> previous;
    bool duplicate;
    bool inSequence;
  };
  // Within one medium a higher segment number is in sequence whatever the positions, and a lower
  // one is not. Within the same segment the order is S, M, E, and only M may repeat: M after M is
  // fine, while S after S is a duplicate. Another medium is accepted only from its segment 1 with
  // S. A duplicate is never in sequence, but a tag can be out of sequence without being a
  // duplicate, as with M after E.
  const Case cases[] = {
      {{"a", 2, 3, "E"}, std::nullopt, false, true},  // nothing before: anything goes
      {{"a", 1, 2, "M"}, Tag{"a", 1, 2, "S"}, false, true},
      {{"a", 1, 2, "M"}, Tag{"a", 1, 2, "M"}, false, true},  // a segment carries several M
      {{"a", 1, 2, "E"}, Tag{"a", 1, 2, "M"}, false, true},
      {{"a", 1, 2, "S"}, Tag{"a", 1, 2, "S"}, true, false},
      {{"a", 2, 2, "E"}, Tag{"a", 2, 2, "E"}, true, false},
      {{"a", 1, 2, "M"}, Tag{"a", 1, 2, "E"}, false, false},
      {{"a", 3, 4, "S"}, Tag{"a", 2, 4, "E"}, false, true},
      {{"a", 2, 4, "S"}, Tag{"a", 2, 4, "E"}, false, false},
      {{"a", 2, 4, "M"}, Tag{"a", 2, 4, "E"}, false, false},
      {{"a", 4, 4, "M"}, Tag{"a", 1, 4, "M"}, false, true},  // lost segments in between
      {{"a", 1, 4, "E"}, Tag{"a", 2, 4, "S"}, false, false},
      {{"b", 1, 2, "S"}, Tag{"a", 2, 2, "E"}, false, true},  // a new advert from its first tag
      {{"b", 1, 2, "M"}, Tag{"a", 1, 2, "M"}, false, false},
      {{"b", 2, 2, "S"}, Tag{"a", 1, 2, "S"}, false, false},
      {{"b", 1, 2, "S"}, Tag{"a", 1, 2, "S"}, false, true},   // same place, other media
      {{"a", 1, 2, "s"}, Tag{"a", 1, 2, "S"}, false, false},  // positions are case-sensitive
  };
  for (const auto& c : cases) {
    const auto record = tag(c.tag.media, c.tag.n, c.tag.m, c.tag.type);
    // A null pointer stands for "no previous tag", so both judgements have to accept null: not a
    // duplicate, and in sequence.
    const auto previous =
        c.previous ? tag(c.previous->media, c.previous->n, c.previous->m, c.previous->type)
                   : nullptr;
    // All rows share the same two expectations, so the label is what tells which row failed.
    const std::string label = std::string(c.tag.media) + " " + std::to_string(c.tag.n) + "/" +
                              std::to_string(c.tag.m) + c.tag.type + " after " +
                              (c.previous ? std::string(c.previous->media) + " " +
                                                std::to_string(c.previous->n) + c.previous->type
                                          : "nothing");
    EXPECT_EQ(record->isDuplicateMeta(previous), c.duplicate) << label;
    EXPECT_EQ(record->isLikelyToBeInExpectedSequence(previous), c.inSequence) << label;
  }

  struct Place {
    Tag tag;
    bool first, last;
  };
  // First means segment 1 with S, and last means number equal to count with E. In an advert of one
  // segment the S tag is first and the E tag is last, so no single tag is both; 3/3 with M is
  // neither.
  const Place places[] = {
      {{"a", 1, 3, "S"}, true, false},  {{"a", 3, 3, "E"}, false, true},
      {{"a", 3, 3, "M"}, false, false}, {{"a", 1, 1, "S"}, true, false},
      {{"a", 1, 1, "E"}, false, true},  {{"a", 2, 3, "S"}, false, false},
  };
  for (const auto& p : places) {
    const auto record = tag(p.tag.media, p.tag.n, p.tag.m, p.tag.type);
    EXPECT_EQ(record->isFirstMetaDataTag(), p.first) << p.tag.n << "/" << p.tag.m << p.tag.type;
    EXPECT_EQ(record->isLastMetaDataTag(), p.last) << p.tag.n << "/" << p.tag.m << p.tag.type;
  }

  // An empty previous position puts no limit on the next one, so even the unknown "X" passes.
  for (const char* position : {"S", "M", "E", "X"}) {
    EXPECT_TRUE(KRTimedMetadata::positionIsInSequenceWith(position, "")) << position;
  }
  // The comparison is strict, so equal positions are not less, and an unknown position does not
  // sort before E.
  EXPECT_FALSE(KRTimedMetadata::positionIsLessThan("S", "S"));
  EXPECT_FALSE(KRTimedMetadata::positionIsLessThan("E", "S"));
  EXPECT_FALSE(KRTimedMetadata::positionIsLessThan("X", "E"));
}

}  // namespace
}  // namespace kalvora
