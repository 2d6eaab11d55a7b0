/*
 * Builds linear creatives through their setters and adders and checks what can be read back: the
 * chosen media file, the skip offset, stub events, cue points, icons, the host view and copies.
 * Each test starts from its own empty creative, so no state passes from one test to the next.
 * Objects go in as shared pointers, and several tests keep their own pointer so that they can
 * change the object later or check that the very same one comes back. The two helpers reduce media
 * files to a bitrate and a URL, and markers to a list of event types.
 */
#include "model/KLLinearCreative.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvora {
namespace {

// The URL works as the mark of a file: the creative reports its selection as a URL, so tests give
// each file a different one.
std::shared_ptr<KLMediaFile> mediaFile(const std::string& bitrate, const std::string& url) {
  auto file =
      std::make_shared<KLMediaFile>(bitrate, std::nullopt, "video/mp4", std::nullopt, std::nullopt);
  file->setSource(url);
  return file;
}

TEST(LinearCreativeTest, SelectsTheMediaFileWithTheHighestBitrate) {
  struct Case {
    std::vector<std::string> bitrates;
    // The bitrate text of the file that should win, or absent when no file may be selected.
    std::optional<std::string> selected;
  };
  // Bitrates are text but are compared as numbers. In the first case 1500 beats 800, although
  // "800" would sort higher as text; in the fourth, "1500kbps" counts as 1500 and beats "900" for
  // the same reason. A negative bitrate is never selected, not even when the only other file has
  // an unreadable one.
  const Case cases[] = {
      {{"800", "1500", "300"}, "1500"},
      {{"0", "abc"}, "0"},  // no positive bitrate: the file without bitrate
      {{"abc", "-5"}, std::nullopt},
      {{"1500kbps", "900"}, "1500kbps"},  // leading digits count
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    KLLinearCreative creative;
    for (const auto& bitrate : c.bitrates)
      creative.addMediaFile(mediaFile(bitrate, "http://m/" + bitrate));
    // Follows the same pattern as the URLs of the added files, so the bitrate text alone names the
    // expected file.
    const auto expected =
        c.selected ? std::optional<std::string>("http://m/" + *c.selected) : std::nullopt;
    EXPECT_EQ(creative.urlOfSelectedMediaFile(), expected) << c.bitrates.size();
  }
}

TEST(LinearCreativeTest, ALaterFileWithTheSameBitrateReplacesTheEarlierOne) {
  KLLinearCreative creative;
  creative.addMediaFile(mediaFile("800", "http://m/first"));
  creative.addMediaFile(mediaFile("800", "http://m/second"));
  // The list size is checked along with the selection, because a list that kept both files and
  // picked the later one would return the same URL.
  EXPECT_EQ(creative.mediaFiles().size(), 1u);
  EXPECT_EQ(creative.urlOfSelectedMediaFile(), "http://m/second");
}

TEST(LinearCreativeTest, SkipOffset) {
  struct Case {
    std::optional<std::string> offset;
    double expected;
  };
  // Percentages are taken of the duration of 20 set below: 25% gives 5 and 12.5% gives 2.5. Clock
  // texts give their own seconds, with fractions kept. A text in neither form, such as a bare "5"
  // or a lone "%", gives 0, while an absent offset gives -1, so callers can tell "no offset" from
  // "unusable offset".
  const Case cases[] = {
      {"25%", 5.0}, {"12.5%", 2.5}, {"00:00:05", 5.0}, {"00:00:05.500", 5.5},
      {"5", 0},     {"%", 0},       {"", 0},           {std::nullopt, -1},
  };
  for (const auto& c : cases) {
    KLLinearCreative creative;
    creative.setDuration(20);
    creative.setSkipOffset(c.offset);
    EXPECT_DOUBLE_EQ(creative.linearSkipOffset(), c.expected) << c.offset.value_or("(absent)");
  }
}

// Keeps the order of the marker's list, so comparing the result checks the order of the events as
// well as their presence.
std::vector<KRETrackingEvent> typesOf(const KLTimelineMarker& marker) {
  std::vector<KRETrackingEvent> types;
  for (const auto& report : marker.trackingEvents()) types.push_back(report->type());
  return types;
}

TEST(LinearCreativeTest, StubQuartilesFillOnlyTheMissingEvents) {
  KLLinearCreative creative;
  // A marker made without a time starts at 0, which is where the creative looks for the events
  // that the stubs complete.
  auto holding = std::make_shared<KLTimelineMarker>();
  holding->addTrackingEvent(std::make_shared<KLReport>("http://t/start", KREStartEvent));
  holding->addTrackingEvent(std::make_shared<KLReport>("http://t/complete", KRECompleteEvent));
  holding->addTrackingEvent(std::make_shared<KLReport>("http://t/imp", KRECreativeViewEvent));
  creative.addTimeBasedTrackingEvent(holding);

  // Start and complete are already there, so only the three quartile events are due. They are
  // appended behind the existing reports, which is why complete stands before them in the expected
  // list.
  creative.addStubQuartiles("ad-7");

  ASSERT_EQ(creative.timeBasedTrackingEvents().size(), 1u);
  // The creative holds the same marker object, so the added stubs show up through the test's own
  // pointer.
  EXPECT_EQ(typesOf(*holding),
            (std::vector<KRETrackingEvent>{KREStartEvent, KRECompleteEvent, KRECreativeViewEvent,
                                           KREFirstQuartileEvent, KREMidpointEvent,
                                           KREThirdQuartileEvent}));
  // Indexes 0 to 2 are the reports given above; 3 to 5 are the stubs. A stub has no source, so
  // there is no URL to report to, and it carries the identifier passed to addStubQuartiles.
  for (std::size_t i = 3; i < holding->countOfTrackingEvents(); ++i) {
    EXPECT_EQ(holding->trackingEventAtIndex(i)->source(), std::nullopt);
    EXPECT_EQ(holding->trackingEventAtIndex(i)->identifier(), "ad-7");
  }
}

TEST(LinearCreativeTest, StubQuartilesCreateTheHoldingMarkerWhenMissing) {
  KLLinearCreative creative;
  creative.addStubQuartiles("ad-1");
  ASSERT_EQ(creative.timeBasedTrackingEvents().size(), 1u);
  const auto& holding = *creative.timeBasedTrackingEvents()[0];
  EXPECT_EQ(holding.start(), 0);
  EXPECT_TRUE(holding.isActive());
  // With nothing to keep, all five events are created in playback order, unlike the case above
  // where complete came first.
  EXPECT_EQ(typesOf(holding),
            (std::vector<KRETrackingEvent>{KREStartEvent, KREFirstQuartileEvent, KREMidpointEvent,
                                           KREThirdQuartileEvent, KRECompleteEvent}));
}

TEST(LinearCreativeTest, ActiveCuePointPassesOverInactiveMarkers) {
  KLLinearCreative creative;
  auto first = std::make_shared<KLTimelineMarker>(7.5);
  auto second = std::make_shared<KLTimelineMarker>(7.5);
  // A marker at another time stands first in the list, so the lookup has to match the time and
  // cannot just return the first active marker.
  creative.addTimeBasedTrackingEvent(std::make_shared<KLTimelineMarker>(2.0));
  creative.addTimeBasedTrackingEvent(first);
  creative.addTimeBasedTrackingEvent(second);

  // Two active markers share the time 7.5; the one added first wins.
  EXPECT_EQ(creative.activeCuePointAt(7.5), first);
  // Switching a marker off takes effect on the next lookup, without removing it from the creative
  // or adding it again.
  first->setIsActive(false);
  EXPECT_EQ(creative.activeCuePointAt(7.5), second);
  second->setIsActive(false);
  EXPECT_EQ(creative.activeCuePointAt(7.5), nullptr);
  EXPECT_EQ(creative.activeCuePointAt(7.50001), nullptr);
  EXPECT_EQ(KLLinearCreative().activeCuePointAt(0), nullptr);
}

// Completion gathers the creative's reports into the unit once. The click comes from the list
// without times, start and complete from two markers, which together fix the order that is
// expected below.
TEST(LinearCreativeTest, CompletingTheInteractiveUnitCopiesParametersAndReportsOnce) {
  KLLinearCreative creative;
  creative.setAdParameters("{\"k\":1}");
  auto click = std::make_shared<KLReport>("http://t/click", KREClickTrackingEvent);
  creative.addNonTimeBasedTrackingEvent(click);
  auto atStart = std::make_shared<KLTimelineMarker>(0);
  auto start = std::make_shared<KLReport>("http://t/start", KREStartEvent);
  atStart->addTrackingEvent(start);
  auto atEnd = std::make_shared<KLTimelineMarker>(15);
  auto complete = std::make_shared<KLReport>("http://t/complete", KRECompleteEvent);
  atEnd->addTrackingEvent(complete);
  creative.addTimeBasedTrackingEvent(atStart);
  creative.addTimeBasedTrackingEvent(atEnd);

  creative.completeInteractiveUnit();  // no unit: nothing to do
  EXPECT_FALSE(creative.interactiveUnitIsLoaded());

  auto unit = std::make_shared<KLInteractiveUnit>("application/javascript", "VPAID");
  creative.setInteractiveUnit(unit);
  // Before completion the unit's events are absent, which is different from an empty list.
  EXPECT_EQ(unit->trackingEvents(), std::nullopt);
  creative.completeInteractiveUnit();
  EXPECT_EQ(unit->unitAdParameters(), "{\"k\":1}");
  ASSERT_TRUE(unit->klTrackingEvents());
  // Shared pointers compare by address, so the unit must hold the very same reports: first those
  // without a time, then those of the markers in the order they were added.
  EXPECT_EQ(*unit->klTrackingEvents(), (KLReportList{click, start, complete}));

  // A report added after completion does not reach the unit: the second call leaves the list at
  // three entries.
  creative.addNonTimeBasedTrackingEvent(std::make_shared<KLReport>("http://t/x", KREMuteEvent));
  creative.completeInteractiveUnit();
  EXPECT_EQ(unit->klTrackingEvents()->size(), 3u);

  // The same events are read through the host interface, where start follows the click and so
  // stands at index 1.
  const KRLinearCreative& host = creative;
  ASSERT_NE(host.interactiveUnit(), nullptr);
  const auto events = host.interactiveUnit()->trackingEvents();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 3u);
  EXPECT_EQ((*events)[1]->eventTrackingType(), KREStartEvent);
}

TEST(LinearCreativeTest, IconLookupsFindTheFirstIconWithTheNumber) {
  KLLinearCreative creative;
  auto first = std::make_shared<KLIcon>();
  first->setIdentifier(1234);
  first->addClickTrackingUrl(std::make_shared<KLReport>("http://i/c", KREIconClickTrackingEvent));
  auto duplicate = std::make_shared<KLIcon>();
  // Both icons carry 1234, and only the first has a click report, so a count of one below also
  // shows which icon answered.
  duplicate->setIdentifier(1234);
  creative.addIndustryIcon(first);
  creative.addIndustryIcon(duplicate);

  EXPECT_EQ(creative.iconWithIdentifier(1234), first);
  ASSERT_TRUE(creative.clickReportsForIcon(1234));
  EXPECT_EQ(creative.clickReportsForIcon(1234)->size(), 1u);
  // An icon that exists without view reports gives an empty list; an unknown number such as 99
  // gives no list at all.
  ASSERT_TRUE(creative.viewReportsForIcon(1234));
  EXPECT_TRUE(creative.viewReportsForIcon(1234)->empty());
  EXPECT_EQ(creative.iconWithIdentifier(99), nullptr);
  EXPECT_EQ(creative.clickReportsForIcon(99), std::nullopt);
  EXPECT_EQ(creative.viewReportsForIcon(99), std::nullopt);
}

TEST(LinearCreativeTest, HostViewIsASnapshotOfTheCreative) {
  KLLinearCreative creative;
  creative.setCreativeId("c1");
  creative.setSequence("2");
  creative.setClickthroughURL(platform::URL::fromString("http://click/through"));
  auto custom = std::make_shared<KLCustomClick>();
  custom->setIdentifier("cc");
  custom->setClickURL(platform::URL::fromString("http://click/custom"));
  creative.addCustomClick(custom);
  creative.addIndustryIcon(std::make_shared<KLIcon>());

  const KRLinearCreative& host = creative;
  EXPECT_EQ(host.linearIdentifier(), "c1");
  EXPECT_EQ(host.linearSequenceIdentifier(), "2");
  // The ad identifier was never set, and reads as absent rather than as an empty text.
  EXPECT_EQ(host.linearAdIdentifier(), std::nullopt);
  EXPECT_EQ(host.linearClickthroughURL()->absoluteString(), "http://click/through");
  auto clicks = host.customClickURLs();
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0]->customClickIdentifier(), "cc");
  EXPECT_EQ(clicks[0]->customClickURL()->absoluteString(), "http://click/custom");
  // The list is taken before the second icon is added and must still have one entry afterwards.
  auto icons = host.linearIndustryIcons();
  creative.addIndustryIcon(std::make_shared<KLIcon>());
  EXPECT_EQ(icons.size(), 1u);
  EXPECT_EQ(host.interactiveUnit(), nullptr);
  EXPECT_EQ(host.linearSkipOffset(), -1);
}

// A copy shares the objects but not the lists: later additions reach only the creative they are
// made on.
TEST(LinearCreativeTest, CopiesCarryEveryFieldAndOwnTheirLists) {
  KLLinearCreative creative;
  creative.setCreativeId("c2");
  creative.setDuration(30);
  // 10% of the duration of 30 is 3, so the offset checked below is right only if the copy took
  // over both the duration and the offset text.
  creative.setSkipOffset("10%");
  creative.addMediaFile(mediaFile("800", "http://m/800"));
  auto unit = std::make_shared<KLInteractiveUnit>("application/javascript", "VPAID");
  creative.setInteractiveUnit(unit);
  auto icon = std::make_shared<KLIcon>();
  creative.addIndustryIcon(icon);
  creative.addCustomClick(std::make_shared<KLCustomClick>());
  creative.addTimeBasedTrackingEvent(std::make_shared<KLTimelineMarker>(4.0));

  KLLinearCreative copy(creative);
  KLLinearCreative assigned;
  assigned = creative;
  // Copy construction and assignment are separate operations, so both results go through the same
  // checks.
  for (KLLinearCreative* c : {&copy, &assigned}) {
    EXPECT_EQ(c->toString(), creative.toString());
    EXPECT_EQ(c->klInteractiveUnit(), unit);
    ASSERT_EQ(c->industryIcons().size(), 1u);
    EXPECT_EQ(c->industryIcons()[0], icon);
    EXPECT_EQ(c->linearSkipOffset(), 3);
    c->addIndustryIcon(std::make_shared<KLIcon>());
    c->addCustomClick(std::make_shared<KLCustomClick>());
  }
  // Each of the two copies has received an icon and a click of its own by now; the original must
  // still count one of each.
  EXPECT_EQ(creative.industryIcons().size(), 1u);
  EXPECT_EQ(creative.customClicks().size(), 1u);
}

}  // namespace
}  // namespace kalvora
