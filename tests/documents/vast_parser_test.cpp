// The XML pass of the VAST parser: what each element becomes, what stops a document, and how
// URLs are collected (also from CDATA) and filtered.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "documents/KLVASTElementTable.h"
#include "documents/KLVASTParser.h"
#include "documents/vast_test_support.h"
#include "kalvora/KRError.h"
#include "model/KLIcon.h"
#include "model/KLInteractiveUnit.h"
#include "model/KLMediaFile.h"
#include "model/KLUIProperties.h"
#include "platform/XMLReader.h"

namespace kalvora {
namespace {

using testing::inlineAd;
using testing::linearCreative;
using testing::markerTimes;
using testing::parseVAST;
using testing::vast;

// Builds small VAST texts, runs the parser over them and checks the model objects and errors that
// come out. Documents are put together from the vast, inlineAd and linearCreative helpers and go
// through parseVAST, whose result carries the break, its adverts and the parser's error. Tests
// that need the ignore list alone, a break without raw text or several breaks on one parser
// construct KLVASTParser themselves. The result or the list size is asserted before adverts are
// indexed in many places, because a stopped document leaves the break with no adverts. Tables of
// cases loop with SCOPED_TRACE so that a failure names its row.
TEST(VASTParserTest, LinearAdvertsLieEndToEndFromTheBreakStartOnDemand) {
  auto parsed = parseVAST(vast(inlineAd(linearCreative("00:00:15"), " id=\"a\"") +
                               inlineAd(linearCreative("00:00:20"), " id=\"b\"")),
                          std::make_shared<KLNonLinearSession>(), 100);
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.error, nullptr);
  ASSERT_EQ(parsed.adverts().size(), 2u);
  // The adverts are laid out from the break start of 100: 100 + 15 = 115 ends the first, and the
  // second runs from there to 115 + 20 = 135.
  EXPECT_EQ(parsed.advert(0).start(), 100);
  EXPECT_EQ(parsed.advert(0).end(), 115);
  EXPECT_EQ(parsed.advert(1).start(), 115);
  EXPECT_EQ(parsed.advert(1).end(), 135);
  EXPECT_EQ(parsed.adBreak->end(), 0) << "only live breaks grow";
}

// A live session changes the timing rule: adverts get no place on a timeline, and the break itself
// collects their length instead.
TEST(VASTParserTest, LiveAdvertsKeepStartZeroAndTheBreakEndGrows) {
  auto parsed =
      parseVAST(vast(inlineAd(linearCreative("00:00:15")) + inlineAd(linearCreative("00:00:20"))),
                std::make_shared<KLLiveSession>(), 100);
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.adverts().size(), 2u);
  // The break start of 100 shows up in none of these times. Each advert runs from 0 to its own
  // duration, so the second does not begin at 15.
  EXPECT_EQ(parsed.advert(0).start(), 0);
  EXPECT_EQ(parsed.advert(0).end(), 15);
  EXPECT_EQ(parsed.advert(1).start(), 0);
  EXPECT_EQ(parsed.advert(1).end(), 20);
  // The sum of the durations, 15 + 20, without the start of 100.
  EXPECT_EQ(parsed.adBreak->end(), 35);
}

TEST(VASTParserTest, ElementTableKnowsEveryListedNameAndNothingElse) {
  // The loops below go through whatever the lists hold, so they would not notice a name that went
  // missing. The fixed sizes catch that, and a change to either list has to be made here too.
  EXPECT_EQ(KLVASTElementTable::ignoredTags().size(), 22u);
  EXPECT_EQ(KLVASTElementTable::ignoreBlockTags().size(), 4u);
  for (auto name : KLVASTElementTable::ignoredTags()) {
    EXPECT_EQ(KLVASTElementTable::lookup(name), KLVASTElement::kIgnored) << name;
  }
  for (auto name : KLVASTElementTable::ignoreBlockTags()) {
    EXPECT_EQ(KLVASTElementTable::lookup(name), KLVASTElement::kBlock) << name;
  }
  // An element the parser acts on has a kind of its own, unlike the names that share kIgnored or
  // kBlock.
  EXPECT_EQ(KLVASTElementTable::lookup("MediaFile"), KLVASTElement::kMediaFile);
  // Exact names only: case, prefixes and near misses are unknown.
  for (auto name : {"vast", "Vast", "vmap:AdBreak", "Ads", "Media", "", "MediaFile "}) {
    EXPECT_EQ(KLVASTElementTable::lookup(name), KLVASTElement::kUnknown) << name;
  }
}

// One row of the table below. A row that must fail may leave reason null, and then the error's
// domain and code are all that is checked.
struct StrictnessCase {
  const char* name;
  std::string document;
  bool ok;
  const char* reason = nullptr;  // expected in the error's description
};

// A refusal covers the whole document, not just the element that caused it. The rows with ok set
// to true mark the other side of the rule: content of skipped blocks, wrapper content, tracking
// inside a Verification and an Error directly under the root are accepted.
TEST(VASTParserTest, UnknownElementsAndFailedAttributeChecksStopTheDocument) {
  // In the first row this valid advert comes before the one with Expires. The empty advert list
  // checked below therefore shows that adverts already read are dropped when a later element stops
  // the document.
  const std::string goodAd = inlineAd(linearCreative("00:00:10"));
  const StrictnessCase cases[] = {
      {"VAST 4 Expires", vast(goodAd + inlineAd("<Expires>10</Expires>")), false,
       "unexpected element <Expires>"},
      {"VAST 4 AdServingId", vast(inlineAd("<AdServingId>x</AdServingId>")), false},
      {"Tracking without event",
       vast(inlineAd(linearCreative("00:00:10",
                                    "<TrackingEvents><Tracking>http://t/</Tracking>"
                                    "</TrackingEvents>"))),
       false, "invalid attributes on <Tracking>"},
      {"Pricing without currency", vast(inlineAd("<Pricing model=\"cpm\">1</Pricing>")), false},
      {"Pricing with empty model",
       vast(inlineAd("<Pricing model=\"\" currency=\"USD\">1</Pricing>")), false},
      {"Pricing with unknown model",
       vast(inlineAd("<Pricing model=\"cpa\" currency=\"USD\">1</Pricing>")), false},
      {"Verification with VerificationParameters",
       vast(inlineAd("<AdVerifications><Verification><VerificationParameters>p"
                     "</VerificationParameters></Verification></AdVerifications>")),
       false},
      {"Verification with resource and tracking",
       vast(inlineAd("<AdVerifications><Verification><JavaScriptResource>http://v/v.js"
                     "</JavaScriptResource><TrackingEvents><Tracking event=\"tracking\">http://v/t"
                     "</Tracking></TrackingEvents></Verification></AdVerifications>")),
       true},
      {"unknown names inside skipped blocks",
       vast(inlineAd("<Extensions><Extension><Anything a=\"1\"><Expires/></Anything></Extension>"
                     "</Extensions>")),
       true},
      {"wrapper content",
       vast("<Ad><Wrapper><VASTAdTagURI>http://w/</VASTAdTagURI></Wrapper></Ad>"), true},
      {"Error outside any Ad", vast("<Error>http://e/</Error>"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseVAST(c.document);
    EXPECT_EQ(parsed.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed.error, nullptr);
    } else {
      // Has to be an ASSERT, since the next lines dereference the error. A failure here leaves the
      // whole test, so the remaining rows do not run.
      ASSERT_NE(parsed.error, nullptr);
      EXPECT_EQ(parsed.error->domain(), platform::kXMLErrorDomain);
      // The parser refuses an element by aborting the XML reader, so the code is the reader's
      // abort code for each failing row. The particular cause is found in the description alone.
      EXPECT_EQ(parsed.error->code(), platform::XMLReader::kAbortedByDelegate);
      EXPECT_TRUE(parsed.adverts().empty()) << "no advert of a stopped document reaches the break";
      if (c.reason) {
        EXPECT_NE(parsed.error->localizedDescription().find(c.reason), std::string::npos)
            << parsed.error->localizedDescription();
      }
    }
  }
}

TEST(VASTParserTest, DocumentErrorsKeepTheirReason) {
  // Ad is still open when the closing VAST tag arrives. The reader fails by itself here, so its
  // own code must come through and not the one for an abort by the parser.
  auto malformed = parseVAST("<VAST><Ad></VAST>");
  EXPECT_FALSE(malformed.ok);
  ASSERT_NE(malformed.error, nullptr);
  EXPECT_EQ(malformed.error->domain(), platform::kXMLErrorDomain);
  EXPECT_NE(malformed.error->code(), platform::XMLReader::kAbortedByDelegate);

  auto empty = parseVAST("");
  EXPECT_FALSE(empty.ok);
  ASSERT_NE(empty.error, nullptr);
  EXPECT_EQ(empty.error->code(), platform::XMLReader::kEmptyDocument);

  // No raw VAST is ever set on this break. That is reported in the kKRErrorDomain domain, which
  // lets a caller tell missing data from an empty or malformed document. The parser is kept in a
  // variable because the error is read from it after the call.
  auto adBreak = std::make_shared<KLAdBreak>();
  KLVASTParser parser(std::make_shared<KLNonLinearSession>(), std::nullopt);
  EXPECT_FALSE(parser.parseDataInBreak(adBreak));
  ASSERT_NE(parser.parserError(), nullptr);
  EXPECT_EQ(parser.parserError()->domain(), kKRErrorDomain);
  EXPECT_EQ(parser.parserError()->code(), KRErrorNoVASTData);
}

// The id attribute carries two values, and the marker _KL_ separates them. Without a marker the
// whole id is the identifier and the second part is empty.
TEST(VASTParserTest, AdvertIdentifiersSplitAtTheMediaMarker) {
  struct Case {
    const char* attributes;
    const char* identifier;
    const char* klAdId;
  };
  // Markers are found from left to right without overlap, and the last one found splits the id. In
  // x_KL__KL_y there are two, so the split is x_KL_ and y. In a_KL_KL_b the first marker uses up
  // the underscore a second one would need, which gives a and KL_b. A plain search from the right
  // would give a_KL and b instead.
  const Case cases[] = {
      {" id=\"abc_KL_123\"", "abc", "123"},
      {" id=\"a_KL_b_KL_c\"", "a_KL_b", "c"},
      {" id=\"x_KL__KL_y\"", "x_KL_", "y"},
      {" id=\"_KL_KL_\"", "", "KL_"},
      {" id=\"a_KL_KL_b\"", "a", "KL_b"},
      {" id=\"plain\"", "plain", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    // The InLine body is empty on purpose: an advert without any content still reaches the break.
    auto parsed = parseVAST(vast(inlineAd("", c.attributes)));
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.adverts().size(), 1u);
    EXPECT_EQ(parsed.advert().identifier(), c.identifier);
    EXPECT_EQ(parsed.advert().klAdId(), c.klAdId);
  }
}

TEST(VASTParserTest, WrapperAdKeepsOnlyIdentifierAndSequence) {
  // The wrapper contains an AdSystem, an Impression and a full linear creative, so the null and
  // empty checks below prove that they are dropped and were not merely absent.
  auto parsed =
      parseVAST(vast("<Ad id=\"w1\" sequence=\"2\"><Wrapper><AdSystem>S</AdSystem>"
                     "<Impression>http://w/imp</Impression>" +
                     linearCreative("00:00:30") + "</Wrapper></Ad>"));
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.adverts().size(), 1u);
  const KLAdvert& ad = parsed.advert();
  EXPECT_EQ(ad.identifier(), "w1");
  EXPECT_EQ(ad.sequence(), "2");
  EXPECT_EQ(ad.linearCreative(), nullptr);
  EXPECT_TRUE(ad.nonlinearCreatives().empty());
  EXPECT_FALSE(ad.adSystem());
  EXPECT_TRUE(ad.impressionIds().empty());
}

// Two rules meet here. Plain texts keep their spaces and line breaks, while the error URL is
// trimmed and must be a usable absolute URL.
TEST(VASTParserTest, AdvertTextsAreKeptAsWrittenAndTheErrorUrlTrimmed) {
  auto parsed = parseVAST(vast(inlineAd(
      "<AdSystem> Sys </AdSystem><AdTitle>T</AdTitle><Description>\n  Two lines\n</Description>"
      "<Advertiser>Adv</Advertiser><Survey>http://s/</Survey>"
      "<Error>http://first/</Error><Error>\n  http://e/?c=[ERRORCODE]  \n</Error>")));
  ASSERT_TRUE(parsed.ok);
  const KLAdvert& ad = parsed.advert();
  EXPECT_EQ(ad.adSystem(), " Sys ");
  EXPECT_EQ(ad.adTitle(), "T");
  EXPECT_EQ(ad.desc(), "\n  Two lines\n");
  EXPECT_EQ(ad.advertiser(), "Adv");
  EXPECT_EQ(ad.survey(), "http://s/");
  EXPECT_EQ(ad.errorUrl(), "http://e/?c=[ERRORCODE]");

  // A later Error that cannot be used does not fall back to the earlier one. Both a relative URL
  // and a blank text leave the advert without an error URL.
  for (const char* bad : {"<Error>/relative</Error>", "<Error>   </Error>"}) {
    auto cleared = parseVAST(vast(inlineAd(std::string("<Error>http://e/</Error>") + bad)));
    EXPECT_FALSE(cleared.advert().errorUrl()) << bad;
  }
}

TEST(VASTParserTest, OnlyTheExactTitleFillerMarksAFiller) {
  // Letter case does not matter, but the rest of the title does: surrounding spaces or one more
  // letter make it an ordinary advert. Writing std::pair on the first entry fixes the element type
  // for the entries after it.
  for (auto [title, filler] :
       {std::pair{"FILLER", true}, {"Filler", true}, {" filler ", false}, {"fillers", false}}) {
    auto parsed = parseVAST(vast(inlineAd(std::string("<AdTitle>") + title + "</AdTitle>")));
    EXPECT_EQ(parsed.advert().isFiller(), filler) << title;
  }
}

// An impression that is filtered out or blank must vanish from both the id list and the reports,
// otherwise the two would no longer match by index.
TEST(VASTParserTest, ImpressionsPairIdsWithReportsAndHonourTheIgnoreList) {
  auto parsed = parseVAST(
      vast(inlineAd("<Impression>http://imp/1</Impression>"
                    "<Impression id=\"blocked\">http://tracker.example/imp</Impression>"
                    "<Impression id=\"\"><![CDATA[ http://imp/2 ]]></Impression>"
                    "<Impression id=\"empty\"> </Impression>"
                    "<Impression id=\"i3\">http://imp/3</Impression>",
                    " id=\"ad1\"")),
      std::make_shared<KLNonLinearSession>(), 0, std::vector<std::string>{"tracker\\.example"});
  ASSERT_TRUE(parsed.ok);
  const KLAdvert& ad = parsed.advert();
  // Five impressions go in and three remain. The first has no id and the third an empty one, and
  // both are stored as "0"; the ignored and the blank one leave no entry.
  EXPECT_EQ(ad.impressionIds(), (std::vector<std::string>{"0", "0", "i3"}));
  ASSERT_NE(ad.impressionMarker(), nullptr);
  const auto& reports = ad.impressionMarker()->trackingEvents();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0]->source(), "http://imp/1");
  EXPECT_EQ(reports[1]->source(), "http://imp/2");
  EXPECT_EQ(reports[2]->source(), "http://imp/3");
  for (const auto& r : reports) {
    EXPECT_EQ(r->type(), KREImpressionEvent);
    // Each report carries the id of the advert, not that of its Impression element, so "i3" is
    // found in impressionIds alone.
    EXPECT_EQ(r->identifier(), "ad1");
  }
}

TEST(VASTParserTest, IgnoreListEntriesAreBoundedRegularExpressions) {
  // The first two patterns do not compile. They must be passed over one by one, so that the two
  // valid patterns after them still take effect.
  KLVASTParser parser(std::make_shared<KLNonLinearSession>(),
                      std::vector<std::string>{"(unclosed", "[", "^https?://blocked\\.", "(a+)+$"});
  EXPECT_TRUE(parser.shouldIgnoreEvent(""));
  EXPECT_TRUE(parser.shouldIgnoreEvent("http://blocked.example/x"));
  // The URL contains the text of the first bad pattern, which shows that such a pattern is not
  // used as a plain text search either.
  EXPECT_FALSE(parser.shouldIgnoreEvent("http://fine.example/(unclosed"));
  // A pattern that backtracks exponentially on this text gives up at the match limit and
  // counts as no match instead of hanging the parse.
  EXPECT_FALSE(parser.shouldIgnoreEvent("http://x/" + std::string(40, 'a') + "!"));
  // The same pattern does match when the text ends in a run of the letter a, so the refusal above
  // comes from the match limit and not from a pattern that was thrown away.
  EXPECT_TRUE(parser.shouldIgnoreEvent("http://x/aaaa"));

  // Without a list nothing is filtered by pattern, yet an empty URL is still ignored.
  KLVASTParser unfiltered(std::make_shared<KLNonLinearSession>(), std::nullopt);
  EXPECT_FALSE(unfiltered.shouldIgnoreEvent("http://blocked.example/x"));
  EXPECT_TRUE(unfiltered.shouldIgnoreEvent(""));

  // A list of nothing but bad patterns still lets the document through.
  auto parsed =
      parseVAST(vast(inlineAd("<Impression>http://imp/</Impression>")),
                std::make_shared<KLNonLinearSession>(), 0, std::vector<std::string>{"(", "*"});
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.advert().impressionIds().size(), 1u);
}

TEST(VASTParserTest, CDATATextIsCollectedLikeCharacterData) {
  auto parsed = parseVAST(vast(inlineAd(
      "<Error><![CDATA[http://e/?code=[ERRORCODE]]]></Error>"
      "<Impression><![CDATA[http://imp/?a=1&b=2]]></Impression>" +
      linearCreative(
          "<![CDATA[00:00:20]]>",
          "<TrackingEvents><Tracking event=\"start\">\n  <![CDATA[http://t/start]]>\n</Tracking>"
          "</TrackingEvents><VideoClicks><ClickThrough><![CDATA[ http://click/?x=<y> ]]>"
          "</ClickThrough><ClickTracking>http://ct/<![CDATA[?part=2]]></ClickTracking>"
          "</VideoClicks><MediaFiles><MediaFile bitrate=\"500\" type=\"video/mp4\">"
          "<![CDATA[http://m/500.mp4]]></MediaFile></MediaFiles>"
          "<AdParameters><![CDATA[{\"k\": \"<v>\"}]]></AdParameters>"))));
  ASSERT_TRUE(parsed.ok);
  const KLAdvert& ad = parsed.advert();
  // The section ends with three closing brackets. The first belongs to the macro and the last two
  // end the CDATA, so the URL must keep exactly one.
  EXPECT_EQ(ad.errorUrl(), "http://e/?code=[ERRORCODE]");
  ASSERT_EQ(ad.impressionMarker()->trackingEvents().size(), 1u);
  EXPECT_EQ(ad.impressionMarker()->trackingEvents()[0]->source(), "http://imp/?a=1&b=2");
  const auto& linear = ad.linearCreative();
  ASSERT_NE(linear, nullptr);
  // A duration inside CDATA is converted like a plain one: 00:00:20 becomes 20 seconds.
  EXPECT_EQ(linear->duration(), 20);
  ASSERT_TRUE(linear->clickthroughURL());
  EXPECT_EQ(linear->clickthroughURL()->host(), "click");
  ASSERT_EQ(linear->nonTimeBasedTrackingEvents().size(), 1u);
  EXPECT_EQ(linear->nonTimeBasedTrackingEvents()[0]->source(), "http://ct/?part=2");
  // Media files are keyed by the bitrate as text. The count is asserted first because at() throws
  // for a missing key.
  ASSERT_EQ(linear->mediaFiles().count("500"), 1u);
  EXPECT_EQ(linear->mediaFiles().at("500")->source(), "http://m/500.mp4");
  EXPECT_EQ(linear->adParameters(), "{\"k\": \"<v>\"}");
  // The start report is timed, so it is looked up through the cue point at 0 and not in the list
  // of untimed reports.
  const auto start = linear->activeCuePointAt(0);
  ASSERT_NE(start, nullptr);
  ASSERT_FALSE(start->trackingEvents().empty());
  EXPECT_EQ(start->trackingEvents()[0]->source(), "http://t/start");
}

// Each row runs on a creative of 20 seconds. 50% gives 0.5 * 20 = 10, and 00:00:05 gives 5 / 20 =
// 0.25, which comes back as 5 seconds. Offsets of zero, as a percentage or a time, and text that
// is no offset lose their report.
TEST(VASTParserTest, ProgressOffsetsBecomeFractionsOfTheCreative) {
  struct Case {
    const char* offset;
    bool durationFirst;
    std::optional<double> cue;  // absent: the report is dropped
  };
  const Case cases[] = {
      {"50%", true, 10.0},
      {"25%", false, 5.0},
      {"0%", true, std::nullopt},
      {"00:00:00", true, std::nullopt},
      {"00:00:05", true, 5.0},
      // Duration after the tracking events: the fraction waits for the duration.
      {"00:00:05", false, 5.0},
      {"00:00:00", false, std::nullopt},
      {"start", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.offset) +
                 (c.durationFirst ? " after Duration" : " before Duration"));
    const std::string tracking =
        std::string("<TrackingEvents><Tracking event=\"progress\" offset=\"") + c.offset +
        "\">http://p/</Tracking></TrackingEvents>";
    // The same two elements in either order. Reading the tracking first means its offset cannot be
    // placed until the duration is known.
    const std::string linear = c.durationFirst ? "<Duration>00:00:20</Duration>" + tracking
                                               : tracking + "<Duration>00:00:20</Duration>";
    auto parsed = parseVAST(vast(
        inlineAd("<Creatives><Creative><Linear>" + linear + "</Linear></Creative></Creatives>")));
    ASSERT_TRUE(parsed.ok);
    const auto& creative = *parsed.advert().linearCreative();
    KLReportPtr progress;
    // Reports of other types can sit in the same markers, so the list is searched by type. If no
    // progress report turns up, the pointer stays null, which is what the dropped rows expect.
    for (const auto& marker : creative.timeBasedTrackingEvents()) {
      for (const auto& r : marker->trackingEvents()) {
        if (r->type() != KREProgressEvent) continue;
        progress = r;
        // The marker has to lie at the time of the report it holds, or the report would be due at
        // the wrong moment.
        EXPECT_EQ(marker->start(), r->timestamp());
      }
    }
    if (!c.cue) {
      EXPECT_EQ(progress, nullptr);
    } else {
      ASSERT_NE(progress, nullptr);
      EXPECT_DOUBLE_EQ(progress->timestamp(), *c.cue);
    }
  }
}

// A time offset needs the duration to become a fraction. When no Duration ever comes, the report
// is kept but has no real position, so code that reads the timestamp must expect a value that is
// not finite.
TEST(VASTParserTest, ProgressTimeOffsetOfALinearWithoutDurationStaysUnplaceable) {
  auto parsed = parseVAST(
      vast(inlineAd("<Creatives><Creative><Linear><TrackingEvents><Tracking event=\"progress\" "
                    "offset=\"00:00:05\">http://p/</Tracking></TrackingEvents></Linear></"
                    "Creative></Creatives>")));
  ASSERT_TRUE(parsed.ok);
  bool found = false;
  for (const auto& marker : parsed.advert().linearCreative()->timeBasedTrackingEvents()) {
    for (const auto& r : marker->trackingEvents()) {
      if (r->type() != KREProgressEvent) continue;
      found = true;
      // isfinite is false for infinities and for NaN, so the test does not depend on which of them
      // is stored.
      EXPECT_FALSE(std::isfinite(r->timestamp()));
    }
  }
  // Without this check the test would also pass if the report had been dropped and the loop had
  // found nothing.
  EXPECT_TRUE(found);
}

TEST(VASTParserTest, OverlayTrackingIsFilteredAndSharedByTheCreativesOverlays) {
  auto parsed = parseVAST(vast(inlineAd(
      "<Creatives><Creative id=\"nl\" AdID=\"ad-nl\" sequence=\"3\"><NonLinearAds><TrackingEvents>"
      "<Tracking event=\"creativeView\">http://t/cv</Tracking>"
      "<Tracking event=\"start\">http://t/start</Tracking>"
      "<Tracking event=\"mute\">http://t/mute</Tracking>"
      "<Tracking event=\"close\">http://t/close</Tracking>"
      "</TrackingEvents>"
      "<NonLinear id=\"n1\"><StaticResource "
      "creativeType=\"image/png\">http://r/1.png</StaticResource>"
      "<NonLinearClickTracking>http://t/click1</NonLinearClickTracking></NonLinear>"
      "<NonLinear id=\"n2\"><IFrameResource>http://r/frame</IFrameResource></NonLinear>"
      "<TrackingEvents><Tracking event=\"expand\">http://t/late</Tracking></TrackingEvents>"
      "</NonLinearAds></Creative></Creatives>")));
  ASSERT_TRUE(parsed.ok);
  const auto& overlays = parsed.advert().nonlinearCreatives();
  ASSERT_EQ(overlays.size(), 2u);
  // The identifiers stand on the Creative element, and each of its overlays gets a copy of them.
  for (const auto& nl : overlays) {
    EXPECT_EQ(nl->creativeId(), "nl");
    EXPECT_EQ(nl->adId(), "ad-nl");
    EXPECT_EQ(nl->sequence(), "3");
  }
  EXPECT_EQ(overlays[0]->nonlinearCreativeId(), "n1");
  // A static resource takes its type from the creativeType attribute, while an iframe has no such
  // attribute and gets a fixed type.
  EXPECT_EQ(overlays[0]->mimeType(), "image/png");
  EXPECT_EQ(overlays[1]->mimeType(), "doc/iframe");

  // Own click tracking first, then the Creative's reports; start and mute are not allowed on
  // overlays and the tracking after the last NonLinear reaches neither.
  std::vector<std::string> first;
  for (const auto& r : overlays[0]->nonTimeBasedTrackingEvents()) first.push_back(*r->source());
  // creativeView is missing from this list because it is a timed report, not because it was
  // filtered out.
  EXPECT_EQ(first, (std::vector<std::string>{"http://t/click1", "http://t/close"}));
  ASSERT_EQ(overlays[1]->nonTimeBasedTrackingEvents().size(), 1u);
  // This compares the report pointers and not their URLs. Both overlays refer to one object, so a
  // change made through one overlay is seen by the other.
  EXPECT_EQ(overlays[1]->nonTimeBasedTrackingEvents()[0],
            overlays[0]->nonTimeBasedTrackingEvents()[1]);
  EXPECT_EQ(overlays[0]->nonTimeBasedTrackingEvents()[0]->type(), KRENonLinearClickTrackingEvent);
}

// Each overlay takes its own reference to every report of its Creative (and, once timed, its
// own markers holding them), so a small document of many overlays and many reports would cost
// memory as their product. Beyond a million such references the document is refused.
TEST(VASTParserTest, OverlaysTimesSharedReportsIsBounded) {
  auto repeat = [](const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  // 1000 overlays with 1001 reports each come to 1,001,000 references, just above the limit. The
  // second case gets its 1001 from one report before the overlays and 1000 after them.
  const std::string overlays = repeat("<NonLinear/>", 1000);
  const std::string close = "<Tracking event=\"close\">http://t/c</Tracking>";
  const std::string view = "<Tracking event=\"creativeView\">http://t/v</Tracking>";
  const struct {
    const char* name;
    std::string nonLinearAds;
  } cases[] = {
      {"reports before the overlays",
       "<TrackingEvents>" + repeat(close, 1001) + "</TrackingEvents>" + overlays},
      // Timed reports filed after the overlays still reach them through the shared marker.
      {"timed reports after the overlays", "<TrackingEvents>" + view + "</TrackingEvents>" +
                                               overlays + "<TrackingEvents>" + repeat(view, 1000) +
                                               "</TrackingEvents>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseVAST(vast(inlineAd("<Creatives><Creative><NonLinearAds>" + c.nonLinearAds +
                                          "</NonLinearAds></Creative></Creatives>")));
    EXPECT_FALSE(parsed.ok);
    ASSERT_NE(parsed.error, nullptr);
    // Checking the reason matters, since a refusal for some other cause would satisfy the checks
    // above as well.
    EXPECT_NE(parsed.error->localizedDescription().find("too many tracking events"),
              std::string::npos)
        << parsed.error->localizedDescription();
    EXPECT_TRUE(parsed.adverts().empty());
  }
}

TEST(VASTParserTest, MediaFilesAreKeyedByBitrateAndVPAIDBecomesTheInteractiveUnit) {
  auto parsed = parseVAST(vast(inlineAd(linearCreative(
      "00:00:10",
      "<MediaFiles>"
      "<MediaFile bitrate=\"800\" type=\"video/mp4\" id=\"first\">http://m/a.mp4</MediaFile>"
      "<MediaFile bitrate=\"800\" type=\"video/webm\" codec=\"vp9\" id=\"second\">http://m/b.webm"
      "</MediaFile>"
      "<MediaFile type=\"video/mp4\">  http://m/nobitrate.mp4\n</MediaFile>"
      "<MediaFile bitrate=\"300\" type=\"video/mp4\">   </MediaFile>"
      "<MediaFile type=\"application/javascript\" "
      "apiFramework=\"VPAID\">http://m/vpaid.js</MediaFile>"
      "</MediaFiles><AdParameters>params</AdParameters>"))));
  ASSERT_TRUE(parsed.ok);
  const auto& linear = *parsed.advert().linearCreative();
  const auto& files = linear.mediaFiles();
  // Five files go in and two entries remain. The second file with bitrate 800 replaces the first,
  // the one without a bitrate is stored under "0", the blank one at 300 is dropped, and the VPAID
  // script becomes the interactive unit.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("800")->identifier(), "second");
  EXPECT_EQ(files.at("800")->mimeType(), "video/webm");
  EXPECT_EQ(files.at("800")->codec(), "vp9");
  EXPECT_EQ(files.at("0")->source(), "http://m/nobitrate.mp4");
  ASSERT_NE(linear.klInteractiveUnit(), nullptr);
  EXPECT_EQ(linear.klInteractiveUnit()->source(), "http://m/vpaid.js");
  EXPECT_EQ(linear.klInteractiveUnit()->mimeType(), "application/javascript");
  EXPECT_EQ(linear.klInteractiveUnit()->apiFramework(), "VPAID");
  // AdParameters follows MediaFiles in the document and still has to reach the unit that was read
  // before it.
  EXPECT_EQ(linear.klInteractiveUnit()->adParameters(), "params");
}

TEST(VASTParserTest, LinearCarriesClicksIconsAndCreativeIdentifiers) {
  auto parsed = parseVAST(vast(
      inlineAd("<Pricing model=\"CPM\" currency=\"EUR\">\n  <![CDATA[ 12.5 ]]>\n</Pricing>"
               "<Creatives><Creative AdID=\"ad-x\" sequence=\"1\"><Linear skipoffset=\"25%\">"
               "<Duration>00:00:20</Duration>"
               "<VideoClicks><ClickThrough>not a url</ClickThrough>"
               "<ClickTracking>http://ct/1</ClickTracking>"
               "<CustomClick id=\"cc\"> http://custom/ </CustomClick></VideoClicks>"
               "<Icons><Icon program=\"AdChoices\" width=\"20\" height=\"15\" xPosition=\"right\" "
               "yPosition=\"top\" offset=\"00:00:01\" duration=\"00:00:05\" apiFramework=\"none\">"
               "<StaticResource creativeType=\"image/png\">http://icon/i.png</StaticResource>"
               "<IconClicks><IconClickThrough>http://icon/click</IconClickThrough>"
               "<IconClickTracking>http://icon/ct</IconClickTracking><IconClickTracking> "
               "</IconClickTracking>"
               "</IconClicks><IconViewTracking>http://icon/view</IconViewTracking></Icon></Icons>"
               "</Linear></Creative></Creatives>")));
  ASSERT_TRUE(parsed.ok);
  const KLAdvert& ad = parsed.advert();
  ASSERT_NE(ad.pricing(), nullptr);
  // White space outside and inside the CDATA section is cut away before the number is read.
  EXPECT_FLOAT_EQ(ad.pricing()->value(), 12.5f);
  EXPECT_EQ(ad.pricing()->currency(), "EUR");
  EXPECT_EQ(ad.pricing()->model(), KRECostPerMile);
  // An unusable click-through does not stop the document. It is recorded as an error code on the
  // advert, and the creative is left without a URL.
  EXPECT_EQ(ad.errorCode(), 400) << "a click-through that is not a URL";

  const auto& linear = *ad.linearCreative();
  EXPECT_FALSE(linear.clickthroughURL());
  EXPECT_EQ(linear.skipOffset(), "25%");
  EXPECT_EQ(linear.adId(), "ad-x");
  EXPECT_EQ(linear.sequence(), "1");
  // Without an id the creative gets a generated one.
  ASSERT_EQ(linear.creativeId().rfind("kl_", 0), 0u);
  const int generated = std::stoi(linear.creativeId().substr(3));
  EXPECT_GE(generated, 1001);
  EXPECT_LE(generated, 9998);
  // The custom click is not counted here; it has its own list below.
  ASSERT_EQ(linear.nonTimeBasedTrackingEvents().size(), 1u);
  EXPECT_EQ(linear.nonTimeBasedTrackingEvents()[0]->type(), KREClickTrackingEvent);
  ASSERT_EQ(linear.customClicks().size(), 1u);
  EXPECT_EQ(linear.customClicks()[0]->identifier(), "cc");
  ASSERT_TRUE(linear.customClicks()[0]->clickURL());
  EXPECT_EQ(linear.customClicks()[0]->clickURL()->host(), "custom");

  ASSERT_EQ(linear.industryIcons().size(), 1u);
  // An icon has a generated number as its identifier, from the same range as the creative's.
  const KLIcon& icon = *linear.industryIcons()[0];
  EXPECT_GE(icon.identifier(), 1001);
  EXPECT_LE(icon.identifier(), 9998);
  EXPECT_EQ(icon.program(), "AdChoices");
  EXPECT_EQ(icon.width(), 20);
  EXPECT_EQ(icon.height(), 15);
  EXPECT_EQ(icon.xPosition(), "right");
  // Offset and duration stay as written and are not turned into seconds, unlike the duration of a
  // creative.
  EXPECT_EQ(icon.offset(), "00:00:01");
  EXPECT_EQ(icon.duration(), "00:00:05");
  ASSERT_TRUE(icon.source());
  ASSERT_TRUE(icon.clickThroughUrl());
  // Two IconClickTracking elements are written, but the second holds just a space and is dropped.
  ASSERT_EQ(icon.clickTrackingUrls().size(), 1u);
  ASSERT_EQ(icon.viewTrackingUrls().size(), 1u);
  // The view report carries the generated number of its icon as text, which ties it to that icon.
  EXPECT_EQ(icon.viewTrackingUrls()[0]->identifier(), std::to_string(icon.identifier()));
  EXPECT_EQ(icon.viewTrackingUrls()[0]->type(), KREIconViewTrackingEvent);
  EXPECT_EQ(icon.clickTrackingUrls()[0]->type(), KREIconClickTrackingEvent);
}

TEST(VASTParserTest, OverlayAttributesAndResourceErrors) {
  struct Case {
    const char* nonLinear;
    std::int32_t errorCode;
  };
  // A resource that cannot be used leaves the document valid and puts code 100 on the advert.
  // Images and iframes need an absolute URL, whereas an HTML resource is content and just must not
  // be empty.
  const Case cases[] = {
      {"<NonLinear><StaticResource creativeType=\"image/png\">http://r/i.png</StaticResource>"
       "</NonLinear>",
       0},
      {"<NonLinear><StaticResource creativeType=\"image/png\">  </StaticResource></NonLinear>",
       100},
      {"<NonLinear><IFrameResource>relative.html</IFrameResource></NonLinear>", 100},
      {"<NonLinear><HTMLResource><![CDATA[<b>hi</b>]]></HTMLResource></NonLinear>", 0},
      {"<NonLinear><HTMLResource></HTMLResource></NonLinear>", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nonLinear);
    auto parsed = parseVAST(vast(inlineAd(std::string("<Creatives><Creative><NonLinearAds>") +
                                          c.nonLinear + "</NonLinearAds></Creative></Creatives>")));
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.advert().errorCode(), c.errorCode);
  }

  struct Flags {
    const char* attributes;
    bool scalable;
    bool keepsAspect;
  };
  // A new KLUIProperties is not scalable and keeps the aspect ratio; only the yes words (or
  // nothing at all) set a flag.
  for (const Flags& f :
       {Flags{"", true, true}, Flags{" scalable=\"YES\" maintainAspectRatio=\"t\"", true, true},
        Flags{" scalable=\"false\" maintainAspectRatio=\"0\"", false, true},
        Flags{" scalable=\"2\"", false, true}}) {
    SCOPED_TRACE(f.attributes);
    auto parsed = parseVAST(vast(inlineAd(
        std::string("<Creatives><Creative><NonLinearAds><NonLinear width=\"300\" height=\"50.5\" "
                    "minSuggestedDuration=\"00:00:15\" apiFramework=\"VPAID\"") +
        f.attributes +
        "><StaticResource>http://r/i.png</StaticResource></NonLinear>"
        "</NonLinearAds></Creative></Creatives>")));
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.advert().nonlinearCreatives().size(), 1u);
    const auto& nl = *parsed.advert().nonlinearCreatives()[0];
    EXPECT_EQ(nl.duration(), 15);
    EXPECT_EQ(nl.apiFramework(), "VPAID");
    ASSERT_NE(nl.uiProperties(), nullptr);
    // Width and height become a rectangle at the origin, and the fraction in 50.5 is kept.
    EXPECT_EQ(nl.uiProperties()->rect(), (KRRect{0, 0, 300, 50.5}));
    EXPECT_EQ(nl.uiProperties()->isScalable(), f.scalable);
    // Other words do not clear a flag, they merely fail to set it. So maintainAspectRatio="0"
    // leaves the default of true, while scalable="false" leaves the default of false.
    EXPECT_EQ(nl.uiProperties()->maintainAspectRatio(), f.keepsAspect);
  }
}

// Parser state such as the open advert, the skipping of a block, the last error and the time
// position must start afresh with each break, even after a document that broke off.
TEST(VASTParserTest, AParserReadsOneBreakAfterAnotherWithNothingCarriedOver) {
  KLVASTParser parser(std::make_shared<KLNonLinearSession>(), std::nullopt);
  auto first = std::make_shared<KLAdBreak>();
  first->setRawVAST(vast(inlineAd(linearCreative("00:00:10"), " id=\"a\"")));
  ASSERT_TRUE(parser.parseDataInBreak(first));

  // Stops inside an Ad, and inside a skipped block.
  auto broken = std::make_shared<KLAdBreak>();
  // The text ends with an advert open and inside a skipped block, which is the state most likely
  // to leak into the next document.
  broken->setRawVAST("<VAST><Ad id=\"stale\"><InLine><Extensions><Extension>");
  EXPECT_FALSE(parser.parseDataInBreak(broken));
  EXPECT_NE(parser.parserError(), nullptr);

  auto second = std::make_shared<KLAdBreak>();
  second->setStart(50);
  second->setRawVAST(
      vast(inlineAd("<AdTitle>t</AdTitle>" + linearCreative("00:00:05"), " id=\"b\"")));
  ASSERT_TRUE(parser.parseDataInBreak(second));
  // The error of the broken document must be gone, or a caller reading parserError after a success
  // would see an old failure.
  EXPECT_EQ(parser.parserError(), nullptr);
  // The first break still has its one advert, so later documents were not added to it.
  ASSERT_EQ(first->advertArray().size(), 1u);
  ASSERT_EQ(second->advertArray().size(), 1u);
  EXPECT_EQ(second->advertArray()[0]->identifier(), "b");
  // The title shows that elements are handled again. If the parser were still skipping the
  // unfinished Extensions block, it would be missing.
  EXPECT_EQ(second->advertArray()[0]->adTitle(), "t");
  // Times count from this break's own start, 50 + 5 = 55, and do not continue from the first
  // break's advert.
  EXPECT_EQ(second->advertArray()[0]->start(), 50);
  EXPECT_EQ(second->advertArray()[0]->end(), 55);
}

}  // namespace
}  // namespace kalvora
