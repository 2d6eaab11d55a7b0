/*
 * Tests an advert as the holder of creatives, impressions and descriptive fields. Report lookups
 * go through the linear creative first and then the active overlays, while reports inside
 * time-based markers stay out of them. Impression identifiers and impression reports are added
 * separately, paired by position, and grouping moves the reports into one marker without changing
 * the pairs. Further tests cover properties by name, pricing models, the host's view of the same
 * object and the text description.
 */
#include "model/KLAdvert.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "model/KLPricing.h"

namespace kalvora {
namespace {

KLReportPtr report(const std::string& source, KRETrackingEvent type) {
  return std::make_shared<KLReport>(source, type);
}

// An advert with a linear creative and two overlays, each with a pause report of its own; the
// linear creative's start report lives in a time-based marker.
class AdvertEventsTest : public ::testing::Test {
 protected:
  // The pause reports have distinct sources, so the tests can tell from a result which creatives
  // contributed and in which order.
  void SetUp() override {
    linear = std::make_shared<KLLinearCreative>();
    linear->addNonTimeBasedTrackingEvent(linearPause);
    linear->addNonTimeBasedTrackingEvent(report("http://l/mute", KREMuteEvent));
    // The start report goes into a marker, which is what keeps it out of a lookup by type.
    auto marker = std::make_shared<KLTimelineMarker>(0);
    marker->addTrackingEvent(report("http://l/start", KREStartEvent));
    linear->addTimeBasedTrackingEvent(marker);
    advert.setLinearCreative(linear);

    for (const char* id : {"nl-a", "nl-b"}) {
      auto creative = std::make_shared<KLNonLinearCreative>();
      creative->setCreativeId(id);
      creative->addNonTimeBasedTrackingEvent(report(std::string("http://n/") + id, KREPauseEvent));
      advert.addNonlinearCreative(creative);
    }
  }

  KLAdvert advert;
  std::shared_ptr<KLLinearCreative> linear;
  KLReportPtr linearPause = report("http://l/pause", KREPauseEvent);
};

// A report without a source appears as "-", so it still takes its place in the list.
std::vector<std::string> sourcesOf(const KLReportList& reports) {
  std::vector<std::string> sources;
  for (const auto& r : reports) sources.push_back(r->source().value_or("-"));
  return sources;
}

TEST_F(AdvertEventsTest, EventsForTypeCollectLinearThenActiveOverlays) {
  EXPECT_EQ(sourcesOf(advert.eventsForEventType(KREPauseEvent)),
            (std::vector<std::string>{"http://l/pause", "http://n/nl-a", "http://n/nl-b"}));
  // The identifier narrows the overlays alone; the report of the linear creative is returned
  // whatever is asked for.
  EXPECT_EQ(sourcesOf(advert.eventsForEventType(KREPauseEvent, "nl-b")),
            (std::vector<std::string>{"http://l/pause", "http://n/nl-b"}));
  // Identifiers are compared with case, so this one matches no overlay.
  EXPECT_EQ(sourcesOf(advert.eventsForEventType(KREPauseEvent, "NL-B")),
            (std::vector<std::string>{"http://l/pause"}));
  // Time-based reports live in markers and are not searched.
  EXPECT_TRUE(advert.eventsForEventType(KREStartEvent).empty());
}

TEST_F(AdvertEventsTest, InactiveOverlaysContributeNothing) {
  advert.nonlinearCreatives()[1]->setInactive(true);
  EXPECT_EQ(sourcesOf(advert.eventsForEventType(KREPauseEvent)),
            (std::vector<std::string>{"http://l/pause", "http://n/nl-a"}));
  // Naming an inactive overlay does not bring it back.
  EXPECT_EQ(sourcesOf(advert.eventsForEventType(KREPauseEvent, "nl-b")),
            (std::vector<std::string>{"http://l/pause"}));
}

// The overlays and the linear creative are independent: removing the latter leaves overlay reports
// in place, while lookups that go through it give null or no value instead of failing.
TEST_F(AdvertEventsTest, LookupsWithoutALinearCreativeAreAbsent) {
  EXPECT_EQ(advert.nonlinearCreativeWithIdentifier("nl-b"), advert.nonlinearCreatives()[1]);
  EXPECT_EQ(advert.nonlinearCreativeWithIdentifier("nl-c"), nullptr);
  EXPECT_TRUE(advert.hasLinearInteractiveUnit() == false);

  advert.setLinearCreative(nullptr);
  EXPECT_EQ(sourcesOf(advert.eventsForEventType(KREPauseEvent)),
            (std::vector<std::string>{"http://n/nl-a", "http://n/nl-b"}));
  EXPECT_EQ(advert.iconWithIdentifier(1001), nullptr);
  // The result is absent rather than an empty list, so callers have to check it before use.
  EXPECT_EQ(advert.clickReportsForIcon(1001), std::nullopt);
  EXPECT_EQ(advert.viewReportsForIcon(1001), std::nullopt);
  EXPECT_FALSE(advert.hasLinearInteractiveUnit());
  EXPECT_EQ(advert.linearCreativeElement(), nullptr);
}

TEST_F(AdvertEventsTest, ResourcesCountAsLoadedOnceEveryFetchHasStarted) {
  EXPECT_FALSE(advert.nonLinearResourcesHaveBeenLoaded());
  // A creative counts as loaded after the call even though it had nothing to fetch.
  for (const auto& creative : advert.nonlinearCreatives()) creative->loadResource();  // no source
  EXPECT_TRUE(advert.nonLinearResourcesHaveBeenLoaded());
  // An advert without overlays has nothing left to fetch, so the answer is true.
  EXPECT_TRUE(KLAdvert().nonLinearResourcesHaveBeenLoaded());
}

TEST(AdvertTest, ImpressionsPairIdentifiersWithSources) {
  KLAdvert advert;
  // With neither identifiers nor reports the map is absent, not empty.
  EXPECT_EQ(advert.impressions(), std::nullopt);

  // The start has to be set before grouping, since the marker takes its time from it.
  advert.setStart(30);
  advert.addImpressionId("0");
  advert.addTrackingEvent(report("http://imp/1", KREImpressionEvent));
  advert.addImpressionId("imp2");
  advert.addTrackingEvent(report("http://imp/2", KREImpressionEvent));
  const KRAdvert::ImpressionMap expected{{"0", "http://imp/1"}, {"imp2", "http://imp/2"}};
  EXPECT_EQ(advert.impressions(), expected);

  // Moves both reports from the advert's own list into a new marker at 30 seconds. The pairs must
  // read the same afterwards, although the reports now live elsewhere.
  advert.groupImpressionReports();
  ASSERT_NE(advert.impressionMarker(), nullptr);
  EXPECT_EQ(advert.impressionMarker()->start(), 30);
  EXPECT_EQ(advert.impressionMarker()->countOfTrackingEvents(), 2u);
  EXPECT_TRUE(advert.trackingEvents().empty());
  EXPECT_EQ(advert.impressions(), expected);
}

// Covers both directions of a mismatch. Three identifiers with one report give one pair, and one
// identifier with two reports also gives one.
TEST(AdvertTest, ImpressionsOfUnequalListsStopAtTheShorterOne) {
  KLAdvert advert;
  advert.addImpressionId("a");
  advert.addImpressionId("b");
  advert.addImpressionId("c");
  advert.addTrackingEvent(report("http://imp/a", KREImpressionEvent));
  advert.groupImpressionReports();
  EXPECT_EQ(advert.impressions(), (KRAdvert::ImpressionMap{{"a", "http://imp/a"}}));

  KLAdvert moreReports;
  moreReports.addImpressionId("a");
  // This report has no source. Its pair is kept with an absent value, so the second report does
  // not move up to identifier "a".
  moreReports.addTrackingEvent(std::make_shared<KLReport>());
  moreReports.addTrackingEvent(report("http://imp/b", KREImpressionEvent));
  EXPECT_EQ(moreReports.impressions(), (KRAdvert::ImpressionMap{{"a", std::nullopt}}));
}

// Code that runs after grouping can count on a marker being there, if perhaps an empty one at the
// start of the advert.
TEST(AdvertTest, GroupingWithoutImpressionsStillLeavesOneMarker) {
  KLAdvert advert;
  advert.setStart(12);
  advert.groupImpressionReports();
  ASSERT_NE(advert.impressionMarker(), nullptr);
  EXPECT_EQ(advert.impressionMarker()->countOfTrackingEvents(), 0u);
  EXPECT_EQ(advert.impressions(), std::nullopt);
}

TEST(AdvertTest, AdvertPropertiesByName) {
  KLAdvert advert;
  advert.setSequence("1");
  advert.setDesc("A description");
  advert.setAdSystem("System");
  advert.setAdvertiser("Maker");
  advert.setAdTitle("Title");
  advert.setSurvey("http://survey");
  advert.setExtensionData("<Extensions/>");
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  // Names are matched with exact case, and "sequence" is the one in lower case. A name that is not
  // known gives an empty string.
  const Case cases[] = {
      {"sequence", "1"},
      {"Description", "A description"},
      {"AdSystem", "System"},
      {"Advertiser", "Maker"},
      {"AdTitle", "Title"},
      {"Survey", "http://survey"},
      {"Extensions", "<Extensions/>"},
      {"description", ""},
      {"Sequence", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(advert.advertProperty(c.name), c.expected) << c.name;

  // A known name whose field was not set gives no value, which sets it apart from an unknown name
  // with its empty string.
  KLAdvert bare;
  EXPECT_EQ(bare.advertProperty("Description"), std::nullopt);
  EXPECT_EQ(bare.advertProperty("Extensions"), std::nullopt);
  EXPECT_EQ(bare.advertProperty("other"), "");
}

TEST(AdvertTest, PricingModelFromText) {
  struct Case {
    const char* text;
    std::int64_t model;
  };
  // Case is ignored but the rest must match exactly: the trailing space in "cpm " is enough to
  // fall back to 100, as does empty text.
  const Case cases[] = {{"cpc", 0},   {"CPM", 1}, {"cPe", 2},   {"cpv", 3},
                        {"cpa", 100}, {"", 100},  {"cpm ", 100}};
  for (const auto& c : cases) EXPECT_EQ(KLPricing::stringToPricingModel(c.text), c.model) << c.text;
}

TEST(AdvertTest, HostViewOfAnAdvert) {
  auto advert = std::make_shared<KLAdvert>();
  advert->setIdentifier("ad-1");
  advert->setStart(10);
  advert->setEnd(25);
  auto pricing = std::make_shared<KLPricing>();
  pricing->setValue(2.5f);
  pricing->setCurrency("EUR");
  pricing->setModel(KRECostPerMile);
  advert->setPricing(pricing);
  advert->addNonlinearCreative(std::make_shared<KLNonLinearCreative>());

  // The host holds the same object through its public interface, so no copy is involved and
  // changes pass both ways.
  std::shared_ptr<KRAdvert> host = advert;
  EXPECT_EQ(host->advertIdentifier(), "ad-1");
  // Derived from the times: 25 - 10.
  EXPECT_EQ(host->advertDuration(), 15);
  // 2.5 is exact in binary, so comparing the floats for equality is sound.
  EXPECT_EQ(host->advertPricing()->pricingValue(), 2.5f);
  EXPECT_EQ(host->advertPricing()->pricingCurrency(), "EUR");
  EXPECT_EQ(host->advertPricing()->pricingModel(), KRECostPerMile);
  EXPECT_EQ(host->nonlinearCreativeElements().size(), 1u);
  EXPECT_EQ(host->userInterfaceProperties(), nullptr);
  EXPECT_TRUE(host->isAdvertActive());
  // The write goes through the interface and is read back from the advert itself.
  host->setAdvertActive(false);
  EXPECT_FALSE(advert->isActive());
}

TEST(AdvertTest, DescriptionShowsTheAdvertAndItsCreatives) {
  KLAdvert advert;
  advert.setIdentifier("abc");
  advert.setKlAdId("123");
  advert.setAdTitle("Summer sale");
  advert.setEnd(15);
  auto pricing = std::make_shared<KLPricing>();
  pricing->setValue(4);
  pricing->setCurrency("USD");
  // "cpm" becomes the number 1, which the description turns back into the name KRECostPerMile.
  pricing->setModel(KLPricing::stringToPricingModel("cpm"));
  advert.setPricing(pricing);
  advert.addImpressionId("imp1");
  advert.addTrackingEvent(report("http://imp/1", KREImpressionEvent));

  auto linear = std::make_shared<KLLinearCreative>();
  linear->setCreativeId("lin-1");
  auto marker = std::make_shared<KLTimelineMarker>(7.5);
  marker->addTrackingEvent(report("http://q/mid", KREMidpointEvent));
  linear->addTimeBasedTrackingEvent(marker);
  advert.setLinearCreative(linear);
  auto overlay = std::make_shared<KLNonLinearCreative>();
  overlay->setCreativeId("nl-1");
  overlay->addNonTimeBasedTrackingEvent(report("http://n/click", KRENonLinearClickTrackingEvent));
  advert.addNonlinearCreative(overlay);

  const std::string text = advert.toString();
  // Looks for fragments rather than the full text, so the layout between them may change. The
  // separators inside a fragment, such as the two spaces before a URL, are fixed by it.
  for (const char* expected :
       {"abc (media id 123)", "Summer sale", "4 USD (KRECostPerMile)", "imp1  http://imp/1",
        "Linear creative:", "lin-1", "KREMidpointEvent  http://q/mid",
        "Non-linear creative:", "nl-1", "KRENonLinearClickTrackingEvent  http://n/click"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // Empty fields are left out, and nested parts are indented below their advert.
  EXPECT_EQ(text.find("Survey"), std::string::npos);
  // The leading line break makes sure that the four spaces are the indentation of a line.
  EXPECT_NE(text.find("\n    Identifier:"), std::string::npos);

  // A filler advert is described by its length and leaves out its creatives, although the linear
  // creative is still attached.
  advert.setIsFiller(true);
  const std::string filler = advert.toString();
  EXPECT_NE(filler.find("15.000 s"), std::string::npos);
  EXPECT_EQ(filler.find("lin-1"), std::string::npos);
}

}  // namespace
}  // namespace kalvora
