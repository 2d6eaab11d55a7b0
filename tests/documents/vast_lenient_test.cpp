// The VAST parser with skipUnknownAdElements: unknown elements are passed by with their whole
// subtree and listed, while the state of the elements around them stays as it would be without
// them, and what is not a VAST document is still refused.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "documents/KLVASTParser.h"
#include "documents/vast_test_support.h"
#include "kalvora/KRSessionProperties.h"
#include "model/KLAdBreak.h"
#include "model/KLMediaFile.h"
#include "platform/XMLReader.h"

namespace kalvora {
namespace {

using testing::inlineAd;
using testing::linearCreative;
using testing::vast;

// The parser takes the switch from the session's properties, so each test sets it there and not on
// the parser.
std::shared_ptr<KLSession> sessionSkipping(bool skip) {
  auto session = std::make_shared<KLNonLinearSession>();
  auto properties = std::make_shared<KRSessionProperties>();
  properties->setSkipUnknownAdElements(skip);
  session->setProperties(std::move(properties));
  return session;
}

// What one parse left behind, copied out so that it outlives the parser. The break exists before
// the parse because the parser fills the break it is given, and the break then keeps the adverts
// alive for the checks.
struct LenientParse {
  bool ok = false;
  std::shared_ptr<KLAdBreak> adBreak = std::make_shared<KLAdBreak>();
  platform::ErrorPtr error;
  KLSkippedElements skipped;

  // The reference is good only as long as this LenientParse lives. Callers check first that the
  // break has an advert at i.
  const KLAdvert& advert(std::size_t i = 0) const { return *adBreak->advertArray().at(i); }
  std::vector<std::string> skippedNames() const {
    std::vector<std::string> names;
    for (const auto& record : skipped.records()) names.push_back(record.name);
    return names;
  }
};

// Runs one document through a new parser, so no state passes between cases. Lenient is the default
// here; strict runs pass false.
LenientParse parse(std::string xml, bool skip = true) {
  LenientParse result;
  result.adBreak->setRawVAST(std::move(xml));
  KLVASTParser parser(sessionSkipping(skip), std::nullopt);
  // Catches a switch that did not reach the parser, which would otherwise show up as puzzling
  // failures in the cases.
  EXPECT_EQ(parser.skipsUnknownElements(), skip);
  result.ok = parser.parseDataInBreak(result.adBreak);
  result.error = parser.parserError();
  result.skipped = parser.skippedElements();
  return result;
}

// Empty when the parse gave no error, so it can be streamed into any assertion message.
std::string description(const LenientParse& parsed) {
  return parsed.error ? parsed.error->localizedDescription() : std::string();
}

// The skipped list holds the names expected in document order, outermost elements only. It also
// sets the strict expectation: an empty list means that the document has to parse with the
// property off as well.
struct SkipCase {
  const char* name;
  std::string document;
  std::vector<std::string> skipped;
  std::function<void(const LenientParse&)> check;
};

TEST(VASTLenientTest, UnknownElementsArePassedByWithTheirSubtreeAndTheRestReadAsUsual) {
  // Dereferences the linear creative unchecked, so each document in the table has to contain a
  // Linear.
  const auto linearOf = [](const LenientParse& p) -> const KLLinearCreative& {
    return *p.advert().linearCreative();
  };
  // Most documents hide known elements inside unknown ones with values that differ from the real
  // ones, so a leak changes a result. In the case of X within X, a skip that ended at the first
  // end tag named X would go on to read the 40-second Duration, and the 10 expected would be lost.
  const SkipCase cases[] = {
      {"VAST 4 elements beside known ones",
       vast(inlineAd("<AdServingId>a-1</AdServingId><Expires>3600</Expires><AdTitle>T</AdTitle>" +
                     linearCreative("00:00:10"))),
       {"AdServingId", "Expires"},
       [&](const LenientParse& p) {
         EXPECT_EQ(p.advert().adTitle(), "T");
         EXPECT_EQ(linearOf(p).duration(), 10);
       }},
      {"inside Linear, holding known elements",
       vast(inlineAd(
           linearCreative("00:00:10",
                          "<Alternative><Duration>00:01:39</Duration><MediaFiles><MediaFile "
                          "bitrate=\"9\">http://m/alt.mp4</MediaFile></MediaFiles></Alternative>"
                          "<MediaFiles><MediaFile bitrate=\"5\">http://m/a.mp4</MediaFile>"
                          "</MediaFiles>"))),
       {"Alternative"},
       [&](const LenientParse& p) {
         // The Duration inside Alternative is 99 seconds; had it been read, it would have replaced
         // the 10.
         EXPECT_EQ(linearOf(p).duration(), 10);
         ASSERT_EQ(linearOf(p).mediaFiles().size(), 1u);
         EXPECT_EQ(*linearOf(p).mediaFiles().begin()->second->source(), "http://m/a.mp4");
         // The advert's end has to follow the real Duration too, not just the creative's own
         // field.
         EXPECT_EQ(p.advert().end(), 10);
       }},
      {"nested in an element of its own name",
       vast(inlineAd(linearCreative("00:00:10",
                                    "<X><X/><X><Duration>00:00:50</Duration></X>"
                                    "<Duration>00:00:40</Duration></X>"))),
       {"X"},
       [&](const LenientParse& p) { EXPECT_EQ(linearOf(p).duration(), 10); }},
      {"text and CDATA inside do not join the enclosing text",
       vast(inlineAd("<AdTitle>Hello<Em>junk<![CDATA[more]]></Em> World</AdTitle>" +
                     linearCreative("00:00:10",
                                    "<VideoClicks><ClickThrough><![CDATA[http://c/a]]><Alt><!"
                                    "[CDATA[http://evil/]]></Alt></ClickThrough></VideoClicks>"))),
       {"Em", "Alt"},
       [&](const LenientParse& p) {
         // The title's text resumes after the skipped Em, so both halves join with neither junk
         // nor more between them.
         EXPECT_EQ(p.advert().adTitle(), "Hello World");
         ASSERT_TRUE(linearOf(p).clickthroughURL());
         EXPECT_EQ(linearOf(p).clickthroughURL()->absoluteString(), "http://c/a");
       }},
      // CompanionAds ending inside it would otherwise take the Creative off the stack, leaving
      // the Linear without the Creative's identifiers.
      {"skippable block names inside",
       vast(inlineAd("<Creatives><Creative id=\"c7\"><Holder><CompanionAds/><Wrapper/></Holder>"
                     "<Linear><Duration>00:00:10</Duration></Linear></Creative></Creatives>")),
       {"Holder"},
       [&](const LenientParse& p) { EXPECT_EQ(linearOf(p).creativeId(), "c7"); }},
      {"whole adverts inside",
       vast("<Pod>" + inlineAd(linearCreative("00:00:20"), " id=\"hidden\"") + "</Pod>" +
            inlineAd(linearCreative("00:00:10"), " id=\"shown\"")),
       {"Pod"},
       [&](const LenientParse& p) {
         // Had the advert inside Pod been read, there would be two here and the shown one would
         // start at 20, after the hidden one's 20 seconds.
         ASSERT_EQ(p.adBreak->advertArray().size(), 1u);
         EXPECT_EQ(p.advert().identifier(), "shown");
         EXPECT_EQ(p.advert().start(), 0) << "the hidden advert took no time of the break";
       }},
      // Blocks are skipped whole already; what is inside them is not reported.
      {"unknown names inside skipped blocks are not listed",
       vast(inlineAd("<Extensions><Extension><Anything/></Extension></Extensions>" +
                     linearCreative("00:00:10"))),
       {},
       [&](const LenientParse& p) { EXPECT_EQ(linearOf(p).duration(), 10); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse(c.document);
    // ASSERT leaves the whole test, so the cases after a failing one do not run; the trace above
    // names the one that failed.
    ASSERT_TRUE(parsed.ok) << description(parsed);
    EXPECT_EQ(parsed.skippedNames(), c.skipped);
    // The count is kept apart from the records, so this also shows that elements nested in a
    // skipped one are not counted.
    EXPECT_EQ(parsed.skipped.count(), c.skipped.size());
    ASSERT_FALSE(parsed.adBreak->advertArray().empty());
    c.check(parsed);

    const auto strict = parse(c.document, false);
    // Only the Extensions document has nothing to skip, so it alone parses in strict mode.
    EXPECT_EQ(strict.ok, c.skipped.empty()) << "the property off keeps the parser strict";
    EXPECT_TRUE(strict.skipped.empty());
  }
}

// Extension content is free-form and may hold an element named like the block around it.
TEST(VASTLenientTest, ASkippedBlockEndsWithItsOwnEndTagInEitherMode) {
  // A skip that ended at the inner Extensions tag would take in the second Impression and then
  // meet Unlisted, which strict mode refuses and lenient mode lists.
  const std::string document = vast(
      inlineAd("<Impression>http://t/real</Impression><Extensions><Extension><Extensions/>"
               "<Impression>http://t/extension</Impression><Unlisted/></Extension></Extensions>" +
               linearCreative("00:00:10")));
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "lenient" : "strict");
    const auto parsed = parse(document, skip);
    ASSERT_TRUE(parsed.ok) << description(parsed);
    // Holds in lenient mode too, since Unlisted lies inside a block that is skipped whole.
    EXPECT_TRUE(parsed.skipped.empty());
    const auto& impressions = parsed.advert().impressionMarker()->trackingEvents();
    ASSERT_EQ(impressions.size(), 1u);
    EXPECT_EQ(impressions[0]->source(), "http://t/real");
    EXPECT_EQ(parsed.advert().linearCreative()->duration(), 10);
  }
}

TEST(VASTLenientTest, WhatIsNoVASTDocumentIsStillRefused) {
  // Each document fails in a different way that skipping must not hide: broken XML within a
  // skipped subtree, an unknown element as the root, and a known element with bad attributes after
  // a skipped one.
  const struct {
    const char* name;
    std::string document;
    std::int64_t code;  // expat's own for malformed XML (7: mismatched tag)
    const char* reason;
  } cases[] = {
      {"malformed inside a skipped element", vast(inlineAd("<New><Deeper></New>")), 7,
       "mismatched tag"},
      {"unknown root", "<VideoAdServingTemplate>" + inlineAd("") + "</VideoAdServingTemplate>",
       platform::XMLReader::kAbortedByDelegate, "unexpected element <VideoAdServingTemplate>"},
      {"failed attribute check of a known element",
       vast(inlineAd("<New/>" + linearCreative("00:00:10",
                                               "<TrackingEvents><Tracking>http://t/</Tracking>"
                                               "</TrackingEvents>"))),
       platform::XMLReader::kAbortedByDelegate, "invalid attributes on <Tracking>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse(c.document);
    EXPECT_FALSE(parsed.ok);
    // ASSERT, because the checks below dereference the error.
    ASSERT_NE(parsed.error, nullptr);
    EXPECT_EQ(parsed.error->code(), c.code);
    // A substring is enough, so the message may carry more text around the reason.
    EXPECT_NE(description(parsed).find(c.reason), std::string::npos) << description(parsed);
    // A refused document leaves no adverts in the break, even when the error comes partway through
    // one.
    EXPECT_TRUE(parsed.adBreak->advertArray().empty());
  }
}

TEST(VASTLenientTest, SkippedElementsArePlacedPerDocumentAndTheirListIsBounded) {
  testing::HeldBeacons beacons;
  // One parser serves all the documents below, so anything kept from an earlier parse would show
  // in a later list.
  KLVASTParser parser(sessionSkipping(true), std::nullopt);

  auto first = std::make_shared<KLAdBreak>();
  first->setRawVAST(
      "<VAST>\n  <Ad>\n    <InLine><AdServingId>x</AdServingId>\n"
      "      <Expires>1</Expires></InLine>\n  </Ad>\n</VAST>");
  ASSERT_TRUE(parser.parseDataInBreak(first));
  // Each record holds name, line and column. Lines count from 1 and columns from 0: AdServingId
  // follows four spaces and the eight characters of the InLine tag, hence 12, and Expires follows
  // six spaces.
  EXPECT_EQ(parser.skippedElements().records(),
            (std::vector<KLSkippedElements::Record>{{"AdServingId", 3, 12}, {"Expires", 4, 6}}));

  // A many-element document keeps only the first records but counts them all.
  std::string many;
  // Five more than the list can hold, so the records stop at kMaxRecords while the count goes on
  // to kMaxRecords + 5.
  for (std::size_t i = 0; i < KLSkippedElements::kMaxRecords + 5; ++i) many += "<N/>";
  auto second = std::make_shared<KLAdBreak>();
  second->setRawVAST(vast(inlineAd(many)));
  ASSERT_TRUE(parser.parseDataInBreak(second));
  EXPECT_EQ(parser.skippedElements().records().size(), KLSkippedElements::kMaxRecords);
  EXPECT_EQ(parser.skippedElements().count(), KLSkippedElements::kMaxRecords + 5);

  auto third = std::make_shared<KLAdBreak>();
  third->setRawVAST(vast(inlineAd(linearCreative("00:00:10"))));
  ASSERT_TRUE(parser.parseDataInBreak(third));
  EXPECT_TRUE(parser.skippedElements().empty()) << "nothing carried over from earlier documents";
  // A break that was given no raw VAST fails to parse, and the list is empty after that failure as
  // well.
  EXPECT_FALSE(parser.parseDataInBreak(std::make_shared<KLAdBreak>()));
  EXPECT_TRUE(parser.skippedElements().empty());
}

}  // namespace
}  // namespace kalvora
