// What a parsed VAST document becomes after its XML pass: cue-time markers, stub quartiles,
// extension texts, interactive units, error beacons and the adverts' place in the break.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/KLParsingUtils.h"
#include "documents/KLVASTPostProcessor.h"
#include "documents/vast_test_support.h"
#include "kalvora/platform/RunLoop.h"
#include "model/KLInteractiveUnit.h"
#include "support/LocalServer.h"

namespace kalvora {
namespace {

using testing::HeldBeacons;
using testing::inlineAd;
using testing::linearCreative;
using testing::markerTimes;
using testing::parseVAST;
using testing::vast;

// Neither this nor track() escapes its arguments, so markup passes straight into the document. A
// URL containing an ampersand has to arrive already written as an entity or inside CDATA.
std::string tracking(const std::string& events) {
  return "<TrackingEvents>" + events + "</TrackingEvents>";
}

// The extra text is pasted directly after the closing quote of the event attribute, so it must
// bring its own leading space, as in the offset attribute of the progress report below.
std::string track(const std::string& event, const std::string& url, const std::string& extra = "") {
  return "<Tracking event=\"" + event + "\"" + extra + ">" + url + "</Tracking>";
}

// The break starts at 100 and the linear lasts 30 seconds, so cue times are 100 plus a share of
// 30: the first quartile falls at 107.5, the midpoint at 115 and the 10% progress offset at 103.
// creativeView and both start reports share 100 and therefore one marker. The missing third
// quartile is added at 122.5, behind complete at 130, so the marker list is not sorted by time and
// code that walks it must not assume that.
TEST(VASTPostProcessingTest, LinearReportsGetOneMarkerPerDistinctCueTime) {
  auto parsed = parseVAST(
      vast(inlineAd(
          linearCreative(
              "00:00:30",
              tracking(track("creativeView", "http://t/cv") + track("start", "http://t/s1") +
                       track("start", "http://t/s2") + track("firstQuartile", "http://t/q1") +
                       track("midpoint", "http://t/mid") +
                       track("progress", "http://t/p", " offset=\"10%\"") +
                       track("complete", "http://t/end") + track("pause", "http://t/pause"))),
          " id=\"ad7\"")),
      std::make_shared<KLNonLinearSession>(), 100);
  ASSERT_TRUE(parsed.ok);
  const auto& linear = *parsed.advert().linearCreative();
  // In the order the times first occur; the missing third quartile comes last as a stub.
  EXPECT_EQ(markerTimes(linear), (std::vector<double>{100, 107.5, 115, 103, 130, 122.5}));
  // The marker for 100 was created by creativeView, the first report with that time. The two start
  // reports join it in document order, which is why indexes 1 and 2 are s1 and s2.
  const auto& first = linear.timeBasedTrackingEvents()[0]->trackingEvents();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1]->source(), "http://t/s1");
  EXPECT_EQ(first[2]->source(), "http://t/s2");
  for (const auto& marker : linear.timeBasedTrackingEvents()) {
    EXPECT_TRUE(marker->isActive());
    // The cue time is held twice, on the marker and on each of its reports, and the two must
    // agree.
    for (const auto& r : marker->trackingEvents()) EXPECT_EQ(r->timestamp(), marker->start());
  }
  // back() is the stub because missing quartiles are appended after the reports the document
  // supplied.
  const auto& stub = linear.timeBasedTrackingEvents().back()->trackingEvents();
  ASSERT_EQ(stub.size(), 1u);
  EXPECT_EQ(stub[0]->type(), KREThirdQuartileEvent);
  // A stub marks the moment but has no URL to call, so code that sends reports must cope with an
  // absent source. It still carries the advert's id, which ties the moment to its advert.
  EXPECT_FALSE(stub[0]->source());
  EXPECT_EQ(stub[0]->identifier(), "ad7");
  // Reports that are not time-based stay in the plain list.
  ASSERT_EQ(linear.nonTimeBasedTrackingEvents().size(), 1u);
  EXPECT_EQ(linear.nonTimeBasedTrackingEvents()[0]->type(), KREPauseEvent);
}

// With no tracking at all, the five moments are stubs in playback order. For 20 seconds from
// position 0 they fall at 0, 5, 10, 15 and 20; these values are exact in binary, so comparing
// doubles with == is sound here.
TEST(VASTPostProcessingTest, ALinearWithoutTrackingStillMarksEveryQuartile) {
  auto parsed = parseVAST(vast(inlineAd(linearCreative("00:00:20"), " id=\"bare\"")),
                          std::make_shared<KLLiveSession>());
  ASSERT_TRUE(parsed.ok);
  const auto& linear = *parsed.advert().linearCreative();
  EXPECT_EQ(markerTimes(linear), (std::vector<double>{0, 5, 10, 15, 20}));
  const KRETrackingEvent order[] = {KREStartEvent, KREFirstQuartileEvent, KREMidpointEvent,
                                    KREThirdQuartileEvent, KRECompleteEvent};
  // Each moment has a time of its own, so every marker holds exactly one report and the index into
  // the markers matches the index into the expected order.
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& reports = linear.timeBasedTrackingEvents()[i]->trackingEvents();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->type(), order[i]);
    EXPECT_EQ(reports[0]->identifier(), "bare");
  }
}

TEST(VASTPostProcessingTest, ImpressionsMoveIntoOneMarkerAtTheAdvertStart) {
  auto parsed =
      parseVAST(vast(inlineAd("<Impression>http://i/1</Impression>" + linearCreative("00:00:10")) +
                     inlineAd("<Impression>http://i/2</Impression><Impression>http://i/3"
                              "</Impression>" +
                              linearCreative("00:00:10")) +
                     inlineAd("")),
                std::make_shared<KLNonLinearSession>(), 12.345);
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.adverts().size(), 3u);
  // Linear adverts are laid end to end: the second starts at 12.345 + 10 = 22.345. The third has
  // no linear creative, and its marker stands at 0 instead of continuing at 32.345.
  const double starts[] = {12.345, 22.345, 0};
  const std::size_t counts[] = {1, 2, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& marker = parsed.advert(i).impressionMarker();
    ASSERT_NE(marker, nullptr) << "every advert gets its marker, also without impressions";
    // The second start is the result of a floating-point addition, so it is compared with a
    // tolerance and not bit for bit.
    EXPECT_DOUBLE_EQ(marker->start(), starts[i]);
    EXPECT_EQ(marker->trackingEvents().size(), counts[i]);
  }
  EXPECT_EQ(parsed.advert(1).impressionMarker()->trackingEvents()[1]->source(), "http://i/3");
}

// The tracking block belongs to NonLinearAds and so applies to both overlays. Only creativeView
// has a cue time, 0 here; close depends on the viewer and gets no marker, which leaves one marker
// with one report per overlay.
TEST(VASTPostProcessingTest, OverlaysOfOneCreativeEachGetTheirOwnMarkers) {
  auto parsed = parseVAST(vast(
      inlineAd("<Creatives><Creative><NonLinearAds>" +
               tracking(track("creativeView", "http://t/cv") + track("close", "http://t/close")) +
               "<NonLinear><StaticResource>http://r/1.png</StaticResource></NonLinear>"
               "<NonLinear><StaticResource>http://r/2.png</StaticResource></NonLinear>"
               "</NonLinearAds></Creative></Creatives>")));
  ASSERT_TRUE(parsed.ok);
  const auto& overlays = parsed.advert().nonlinearCreatives();
  ASSERT_EQ(overlays.size(), 2u);
  for (const auto& nl : overlays) {
    ASSERT_EQ(nl->timeBasedTrackingEvents().size(), 1u);
    EXPECT_EQ(nl->timeBasedTrackingEvents()[0]->start(), 0);
    ASSERT_EQ(nl->timeBasedTrackingEvents()[0]->trackingEvents().size(), 1u);
  }
  // Identity is compared here, not content. The markers must be separate objects, so that changing
  // the state of one overlay's marker leaves the other alone, while the report inside is one
  // shared object: a change made to it through one overlay shows in both.
  EXPECT_NE(overlays[0]->timeBasedTrackingEvents()[0], overlays[1]->timeBasedTrackingEvents()[0]);
  EXPECT_EQ(overlays[0]->timeBasedTrackingEvents()[0]->trackingEvents()[0],
            overlays[1]->timeBasedTrackingEvents()[0]->trackingEvents()[0]);
}

// One advert with extensions at each level: on the linear, on both overlays and on the advert
// itself. Every text differs, so a block attached to the wrong owner shows up in the comparison.
const std::string kExtendedAd =
    "<Ad id=\"x\"><InLine><AdTitle>t</AdTitle>"
    "<Creatives><Creative><Linear><Duration>00:00:10</Duration>"
    "<CreativeExtensions><CreativeExtension type=\"a\">lin</CreativeExtension></CreativeExtensions>"
    "</Linear></Creative>"
    "<Creative><NonLinearAds>"
    "<NonLinear><StaticResource>http://r/1.png</StaticResource>"
    "<CreativeExtensions><CreativeExtension>one</CreativeExtension></CreativeExtensions></"
    "NonLinear>"
    "<NonLinear><StaticResource>@RESOURCE@</StaticResource>"
    "<CreativeExtensions><CreativeExtension>two</CreativeExtension></CreativeExtensions></"
    "NonLinear>"
    "</NonLinearAds></Creative></Creatives>"
    "<Extensions><Extension type=\"k\"><Value>v</Value></Extension></Extensions>"
    "</InLine></Ad>";

std::string extendedAd(const std::string& secondResource) {
  std::string ad = kExtendedAd;
  // The 10 is the length of the placeholder, both @ signs included. Renaming the placeholder means
  // changing this number and the search text together.
  ad.replace(ad.find("@RESOURCE@"), 10, secondResource);
  return ad;
}

// The extension texts keep their tags and attributes exactly as written, since they are copied
// from the source and not rebuilt from parsed elements. Overlay blocks are matched to overlays by
// position, the first to the first and the second to the second.
TEST(VASTPostProcessingTest, ExtensionTextsAreCutFromTheRawAdBlock) {
  auto parsed = parseVAST(vast(extendedAd("http://r/2.png")));
  ASSERT_TRUE(parsed.ok);
  const KLAdvert& ad = parsed.advert();
  EXPECT_EQ(ad.extensionData(),
            "<Extensions><Extension type=\"k\"><Value>v</Value></Extension></Extensions>");
  EXPECT_EQ(ad.linearCreative()->extensions(),
            "<CreativeExtensions><CreativeExtension type=\"a\">lin</CreativeExtension>"
            "</CreativeExtensions>");
  ASSERT_EQ(ad.nonlinearCreatives().size(), 2u);
  EXPECT_EQ(ad.nonlinearCreatives()[0]->extensions(),
            "<CreativeExtensions><CreativeExtension>one</CreativeExtension></CreativeExtensions>");
  EXPECT_EQ(ad.nonlinearCreatives()[1]->extensions(),
            "<CreativeExtensions><CreativeExtension>two</CreativeExtension></CreativeExtensions>");
}

// The blank resource removes the second overlay, yet the raw text still holds two NonLinear
// blocks. With two blocks against one overlay, position no longer tells which belongs to which, so
// the survivor gets no extensions at all instead of possibly the wrong ones. The advert's own
// extensions do not depend on that pairing and stay.
TEST(VASTPostProcessingTest, OverlayWithoutResourceIsDroppedAndOverlayExtensionsNoLongerPair) {
  auto parsed = parseVAST(vast(extendedAd("  ")));
  ASSERT_TRUE(parsed.ok);
  const KLAdvert& ad = parsed.advert();
  ASSERT_EQ(ad.nonlinearCreatives().size(), 1u);
  EXPECT_EQ(ad.nonlinearCreatives()[0]->source()->absoluteString(), "http://r/1.png");
  EXPECT_FALSE(ad.nonlinearCreatives()[0]->extensions());
  EXPECT_TRUE(ad.extensionData());
  // The blank static resource leaves an error code on the advert, even though the document as a
  // whole parses. The HTML overlay below is dropped as well but leaves the code at 0, so a dropped
  // overlay alone does not imply an error.
  EXPECT_EQ(ad.errorCode(), 100);

  // An HTML overlay has no source URL, so it goes as well.
  auto html = parseVAST(vast(
      inlineAd("<Creatives><Creative><NonLinearAds><NonLinear><HTMLResource>&lt;b&gt;x&lt;/b&gt;"
               "</HTMLResource></NonLinear></NonLinearAds></Creative></Creatives>")));
  ASSERT_TRUE(html.ok);
  EXPECT_TRUE(html.advert().nonlinearCreatives().empty());
  EXPECT_EQ(html.advert().errorCode(), 0);
}

TEST(VASTPostProcessingTest, ErrorBeaconsCarryTheAdvertsErrorCode) {
  // Must exist before the parse, because error beacons go out while the document is processed and
  // are collected here.
  HeldBeacons beacons;
  auto parsed = parseVAST(vast(
      inlineAd("<Error>http://e/?code=[ERRORCODE]&amp;again=[ERRORCODE]</Error>" +
               linearCreative("00:00:10",
                              "<VideoClicks><ClickThrough>bad url</ClickThrough>"
                              "</VideoClicks>")) +
      inlineAd("<Error>http://e/?ad=2&amp;code=[ERRORCODE]</Error>" + linearCreative("00:00:10")) +
      inlineAd("<Error>http://e/fixed</Error><Creatives><Creative><NonLinearAds><NonLinear>"
               "<StaticResource/></NonLinear></NonLinearAds></Creative></Creatives>") +
      inlineAd(linearCreative("00:00:10",
                              "<VideoClicks><ClickThrough>bad</ClickThrough>"
                              "</VideoClicks>"))));
  // An error in an advert does not fail the document: all four adverts remain, and only their
  // beacons tell of the problem. Every [ERRORCODE] in a URL is replaced, so the first one carries
  // 400 twice, while a URL without the macro is sent as it stands.
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.adverts().size(), 4u);
  // The second advert has no error and the fourth no error URL.
  EXPECT_EQ(beacons.take(),
            (std::vector<std::string>{"http://e/?code=400&again=400", "http://e/fixed"}));
}

// The AdServingId in the third advert stops the parser. The first advert already had an error from
// its bad click-through, so its beacon is sent, but with the document's code 100 in place of the
// 400 it would otherwise carry. The second has no error of its own and stays silent, as does the
// third, which was never finished.
TEST(VASTPostProcessingTest, AFailedDocumentReportsAParsingErrorForAdvertsWithErrors) {
  HeldBeacons beacons;
  auto parsed = parseVAST(
      vast(inlineAd("<Error>http://e/1?c=[ERRORCODE]</Error>" +
                    linearCreative("00:00:10",
                                   "<VideoClicks><ClickThrough>bad</ClickThrough>"
                                   "</VideoClicks>")) +
           inlineAd("<Error>http://e/2?c=[ERRORCODE]</Error>") +
           inlineAd("<Error>http://e/3?c=[ERRORCODE]</Error><AdServingId>z</AdServingId>")));
  EXPECT_FALSE(parsed.ok);
  EXPECT_TRUE(parsed.adverts().empty());
  EXPECT_EQ(beacons.take(), (std::vector<std::string>{"http://e/1?c=100"}));
}

TEST(VASTPostProcessingTest, UnpairedRawAdBlocksLoseExtensionsButNotAdvertsOrBeacons) {
  HeldBeacons beacons;
  // A commented-out Ad still counts as a raw block, so blocks and adverts no longer pair.
  const std::string ad = extendedAd("http://r/2.png");
  std::string withError = ad;
  // Replacing zero characters inserts the text in front of the found tag. Only the copy is
  // changed, so the second advert stays free of errors.
  withError.replace(withError.find("<AdTitle>"), 0, "<Error>http://e/?c=[ERRORCODE]</Error>");
  withError.replace(withError.find("<Duration>"), 0,
                    "<VideoClicks><ClickThrough>bad</ClickThrough></VideoClicks>");
  auto parsed = parseVAST(vast("<!-- <Ad id=\"old\"><InLine></InLine></Ad> -->" + withError + ad));
  ASSERT_TRUE(parsed.ok);
  ASSERT_EQ(parsed.adverts().size(), 2u);
  // The raw text has three Ad blocks for two adverts. Pairing by position would give the first
  // advert the commented-out block, so both go without extensions, those of the linear included.
  for (const auto& advert : parsed.adverts()) {
    EXPECT_FALSE(advert->extensionData());
    EXPECT_FALSE(advert->linearCreative()->extensions());
  }
  EXPECT_EQ(beacons.take(), (std::vector<std::string>{"http://e/?c=400"}));
}

TEST(VASTPostProcessingTest, InteractiveUnitsAreCompletedAndZeroLengthOnesInactive) {
  for (auto [duration, active] : {std::pair{"00:00:00", false}, {"00:00:15", true}}) {
    SCOPED_TRACE(duration);
    auto parsed = parseVAST(vast(inlineAd(linearCreative(
        duration,
        tracking(track("start", "http://t/start") + track("mute", "http://t/mute")) +
            "<AdParameters>{p}</AdParameters><MediaFiles><MediaFile apiFramework=\"VPAID\" "
            "type=\"application/javascript\">http://m/unit.js</MediaFile></MediaFiles>"))));
    ASSERT_TRUE(parsed.ok);
    const KLAdvert& ad = parsed.advert();
    EXPECT_EQ(ad.isActive(), active);
    const auto& unit = ad.linearCreative()->klInteractiveUnit();
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->adParameters(), "{p}");
    ASSERT_TRUE(unit->klTrackingEvents());
    std::vector<std::string> sources;
    for (const auto& r : *unit->klTrackingEvents()) sources.push_back(r->source().value_or("-"));
    // The unit receives the plain reports first and the time-based ones after them, so mute
    // precedes start although the document has them the other way round. Quartile stubs are not
    // handed over; one would appear here as "-".
    EXPECT_EQ(sources, (std::vector<std::string>{"http://t/mute", "http://t/start"}));
  }
  // Without an interactive unit a zero-length advert stays active.
  auto plain = parseVAST(vast(inlineAd(linearCreative("00:00:00"))));
  EXPECT_TRUE(plain.advert().isActive());
}

// The string search that cuts raw blocks must find exactly what the regular expression of
// KLParsingUtils finds.
TEST(VASTPostProcessingTest, RawElementCutsMatchTheRegularExpression) {
  const char* texts[] = {
      "<Ad id=\"1\">a</Ad><Ad>b</Ad>",
      "<ad>lower open, upper close</AD> <AdSystem>x</AdSystem></Ad>",
      "<AdSystem>prefix opens</AdSystem> tail </Ad>",
      "<Ad/> self-closing pairs with </Ad> the next close",
      "<Ad x='</Ad>'> attribute holding a close </Ad>",
      "<Ad> <Ad> nested </Ad> </Ad>",
      "<Ad no close",
      "<Ad> never closed",
      "</Ad> close first <Ad>then</Ad",
      "<NonLinearAds><NonLinear>1</NonLinear><NonLinear>2</NonLinear></NonLinearAds>",
      "<Linear><CreativeExtensions>e</CreativeExtensions></Linear><LinearX>y</Linear>",
      "<Extensions>\n  <Extension><![CDATA[<Ad>inner</Ad>]]></Extension>\n</Extensions>",
      "< Ad>space</Ad> <Ad\n id='nl'>\nbody\n</Ad >",
      "",
  };
  for (const char* text : texts) {
    for (const char* name : {"Ad", "NonLinear", "Linear", "Extensions", "CreativeExtensions"}) {
      const auto expected = KLParsingUtils::matchesFromString(text, name);
      // The expected list comes from the regular expression and is not written out, so all 70
      // combinations of text and name test agreement only. The names overlap on purpose: Ad begins
      // AdSystem, Linear ends NonLinear and Extensions ends CreativeExtensions. A change to either
      // search has to be made in both.
      const auto cut = KLVASTPostProcessor::rawElements(text, name);
      EXPECT_EQ(std::vector<std::string>(cut.begin(), cut.end()), expected)
          << name << " in: " << text;
    }
  }
}

TEST(VASTPostProcessingTest, ErrorBeaconReachesTheAdvertisersServer) {
  testing::LocalServer server;
  ASSERT_TRUE(server.start());
  // The answer is registered before the parse, since the parse itself sends the beacon. No
  // HeldBeacons is created in this test, so the request really travels to the local server.
  server.serve("/vast/error", 200, "");
  auto parsed = parseVAST(vast(inlineAd(
      "<Error><![CDATA[" + server.url("/vast/error?code=[ERRORCODE]&cb=[CACHEBUSTING]") +
      "]]></Error>" +
      linearCreative("00:00:10", "<VideoClicks><ClickThrough>::</ClickThrough></VideoClicks>"))));
  ASSERT_TRUE(parsed.ok);
  // The request completes asynchronously, so the main loop has to run until the server has counted
  // it; after ten seconds the test gives up.
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return server.requestCount("/vast/error") == 1; }, std::chrono::seconds(10)));
  const auto request = server.requestsFor("/vast/error").at(0);
  EXPECT_EQ(request.method, "GET");
  // The cache-busting value is not known in advance, so only the text before it is compared; rfind
  // with position 0 is a prefix test. The missing bracket then shows that both macros were
  // replaced.
  EXPECT_EQ(request.query.rfind("code=400&cb=", 0), 0u) << request.query;
  EXPECT_EQ(request.query.find('['), std::string::npos) << request.query;
  server.stop();
}

}  // namespace
}  // namespace kalvora
