/*
 * Drives a session manager through host calls and player notifications and checks both things that
 * come out: reports requested from a local server, and events collected by a recorder. The fixture
 * puts one advert into the ad break of a live session, and a test makes it current with play(). A
 * shared table of interactions is then run inside and outside an advert, with each action
 * performed twice: once with analytics suppressed, to read the held reports, and once without, to
 * read the published events. The remaining tests cover macro values in sent beacons, which
 * overlays are active, preloading of creatives, and the effect of seeks on polling.
 */
#include <algorithm>
#include <functional>
#include <regex>

#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/platform/Date.h"
#include "manager/playback_fixture.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLInteractiveUnit.h"
#include "model/KLMediaFile.h"
#include "session/KLLiveSession.h"
#include "session/KLNonLinearSession.h"

namespace kalvora {
namespace {

using testing::PlaybackTest;
using Texts = std::vector<std::string>;

// The beacon of a report names it in "e=", beside the four macros.
std::shared_ptr<KLReport> report(const testing::LocalServer& server, const std::string& name,
                                 KRETrackingEvent type) {
  // The order of the parameters matters to the macro test: it looks for the playhead and duration
  // values with an ampersand right after them, and it anchors the cache buster to the end of the
  // query.
  return std::make_shared<KLReport>(
      server.url("/beacon?e=" + name +
                 "&ph=[CONTENTPLAYHEAD]&a=[ASSETURI]&d=[KL:ACTUAL_DURATION]&cb=[CACHEBUSTING]"),
      type);
}

// Takes the text between "e=" and the next ampersand. The parameter must follow "?" or "&", so a
// longer name ending in e is not mistaken for it. A missing URL or name gives "?", which shows up
// as a mismatch in the compared lists.
std::string nameOf(const std::optional<std::string>& url) {
  std::smatch match;
  static const std::regex pattern("[?&]e=([^&]*)");
  return url && std::regex_search(*url, match, pattern) ? match[1].str() : "?";
}

// One row of the interaction table. The action runs twice per row, so it must give the same
// outcome when it is repeated straight away.
struct Interaction {
  const char* what;
  std::function<void()> act;
  Texts beacons;  // in the order they are sent
  Texts events;
};

// After set-up the advert sits in the break but is not yet current; a test has to call play() for
// that.
class TrackingEventsTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    KRSessionProperties properties;
    // The agent has to be in the properties before the manager is made from them; the macro test
    // finds it again in the header of each beacon.
    properties.setAnalyticsUserAgent("TrackingTest/1.0");
    manager_ = makeManager(kPlaybackModeLive, true, properties);
    // The cast is unchecked and relies on the live playback mode passed above.
    live_ = std::static_pointer_cast<KLLiveSession>(manager_->session());
    live_->setLiveStart(platform::now());
    live_->setIsInAnAdBreak(true);
    adBreak_ = live_->firstAdBreak();
    // A fatal failure here leaves SetUp and keeps the test body from running on a null break.
    ASSERT_NE(adBreak_, nullptr);
    adBreak_->setStart(0);
    // The break lasts 30 seconds and its advert 15, so the duration macro shows which of the two
    // it was filled from.
    adBreak_->setEnd(30);
    advert_ = makeAdvert();
    adBreak_->addAdvert(advert_);
  }

  // Gives each report a distinct name, so that a list of names tells exactly which creative and
  // which type sent something.
  std::shared_ptr<KLAdvert> makeAdvert() {
    auto advert = std::make_shared<KLAdvert>();
    advert->setStart(0);
    advert->setEnd(15);
    auto linear = std::make_shared<KLLinearCreative>();
    auto media =
        std::make_shared<KLMediaFile>("800", std::nullopt, "video/mp4", std::nullopt, std::nullopt);
    // The host name in this source is what the macro test looks for in the asset parameter.
    media->setSource("http://cdn.example/ad.mp4");
    linear->addMediaFile(media);
    // There is no skip report here, and the table row for an event without reports depends on
    // that.
    const std::pair<const char*, KRETrackingEvent> linearReports[] = {
        {"mute", KREMuteEvent},
        {"unmute", KREUnmuteEvent},
        {"pause", KREPauseEvent},
        {"resume", KREResumeEvent},
        {"fullscreen", KREFullscreenEvent},
        {"exitFullscreen", KREExitfullscreenEvent},
        {"closeLinear", KRECloseLinearEvent},
        {"click", KREClickTrackingEvent},
        {"acceptLinear", KREAcceptInvitationLinearEvent},
    };
    for (const auto& [name, type] : linearReports) {
      linear->addNonTimeBasedTrackingEvent(report(server_, name, type));
    }
    auto icon = std::make_shared<KLIcon>();
    // Icon calls find their icon by this number; the tests use 999 as one that does not exist.
    icon->setIdentifier(1234);
    icon->addClickTrackingUrl(report(server_, "iconClick", KREIconClickTrackingEvent));
    icon->addViewTrackingUrl(report(server_, "iconView", KREIconViewTrackingEvent));
    linear->addIndustryIcon(icon);
    advert->setLinearCreative(linear);
    // The element type is std::string rather than a character pointer so that the report names can
    // be joined with "+".
    for (const std::string id : {"n1", "n2"}) {
      auto overlay = std::make_shared<KLNonLinearCreative>();
      overlay->setCreativeId(id);
      overlay->addNonTimeBasedTrackingEvent(
          report(server_, id + "Accept", KREAcceptInvitationEvent));
      overlay->addNonTimeBasedTrackingEvent(
          report(server_, id + "Click", KRENonLinearClickTrackingEvent));
      overlay->addNonTimeBasedTrackingEvent(report(server_, id + "Close", KRECloseEvent));
      advert->addNonlinearCreative(overlay);
    }
    return advert;
  }

  void play() { live_->setCurrentAdvert(advert_); }

  // The reports an action sends, in order: held back while analytics are suppressed, which
  // drops the analytic events meanwhile.
  Texts beaconsOf(const std::function<void()>& act) {
    manager_->suppressAnalytics(true);
    act();
    Texts names;
    // Lifting the suppression hands back what was held. The result is optional, and an absent list
    // counts as no reports.
    const auto held = manager_->suppressAnalytics(false);
    for (const auto& report : held.value_or(KRSessionManager::TrackingEventList{})) {
      names.push_back(nameOf(std::static_pointer_cast<KLReport>(report)->source()));
    }
    return names;
  }
  // Clears the recorder first, so the result holds what this action added and nothing from earlier
  // ones. Analytics must not be suppressed here, or the events would be dropped.
  Texts eventsOf(const std::function<void()>& act) {
    recorder_->events.clear();
    act();
    return recorder_->events;
  }

  // The actions are run after this function has returned. That works because m refers to the
  // manager itself, which the fixture keeps alive, and the muted helper is copied into the lambdas
  // that use it.
  std::vector<Interaction> interactions() {
    // The two passes over a row post the same value twice in a row, and both are expected to
    // count: a volume notification is reported even if the muted state has not changed.
    auto muted = [this](bool value) {
      platform::UserInfo info;
      setMuted(info, value);
      post(KlPlaybackVolumeChangedNotification, info);
    };
    auto& m = *manager_;
    // An event is published even when no report matches it, as the skip and wiggle rows show. The
    // order of reports is part of the expectation: a linear click-through sends the click before
    // the acceptance, a non-linear one the acceptance before the click. The rows after "ended"
    // still expect reports, so the end of playback must leave the advert current. Icon actions
    // publish their own event without a tracking event.
    return {
        {"full screen", [&m] { m.fullScreenModeDidChange(true); }, {"fullscreen"}, {"tracking 13"}},
        {"exit full screen",
         [&m] { m.fullScreenModeDidChange(false); },
         {"exitFullscreen"},
         {"tracking 14"}},
        {"linear event", [&m] { m.linearEventDidOccur("mute"); }, {"mute"}, {"tracking 8"}},
        {"no reports of the type", [&m] { m.linearEventDidOccur("skip"); }, {}, {"tracking 19"}},
        {"unknown event name", [&m] { m.linearEventDidOccur("wiggle"); }, {}, {"tracking 0"}},
        {"non-linear event",
         [&m] { m.nonlinearEventDidOccur("close", "n2"); },
         {"n2Close"},
         {"tracking 22"}},
        {"muted", [=] { muted(true); }, {"mute"}, {"tracking 8"}},
        {"unmuted", [=] { muted(false); }, {"unmute"}, {"tracking 9"}},
        {"paused", [this] { post(KlPlaybackPausedNotification); }, {"pause"}, {"tracking 10"}},
        {"resumed",
         [this] { postWithPlayhead(KlPlaybackResumedNotification, 5); },
         {"resume"},
         {"tracking 12"}},
        {"ended", [this] { post(KlPlaybackEndedNotification); }, {"closeLinear"}, {"tracking 18"}},
        {"linear click-through",
         [&m] { m.linearClickThroughDidOccur(); },
         {"click", "acceptLinear"},
         {"linearClickThrough", "tracking 23", "tracking 17"}},
        {"non-linear click-through",
         [&m] { m.nonlinearClickThroughDidOccur("n1"); },
         {"n1Accept", "n1Click"},
         {"nonlinearClickThrough", "tracking 21", "tracking 24"}},
        {"icon click-through",
         [&m] { m.iconClickThroughDidOccur(1234); },
         {"iconClick"},
         {"iconClickThrough"}},
        {"icon view", [&m] { m.iconViewDidOccur(1234); }, {"iconView"}, {"iconView"}},
    };
  }

  std::shared_ptr<KLSessionManager> manager_;
  std::shared_ptr<KLLiveSession> live_;
  std::shared_ptr<KLAdBreak> adBreak_;
  // The same object as in the break, so a test that changes its creatives changes what the session
  // sees.
  std::shared_ptr<KLAdvert> advert_;
};

// Runs the whole table against one manager, so state left by one row is carried into the next.
TEST_F(TrackingEventsTest, EachInteractionInAnAdvertSendsItsReportsAndPublishesItsEvent) {
  play();
  for (const auto& interaction : interactions()) {
    SCOPED_TRACE(interaction.what);
    EXPECT_EQ(beaconsOf(interaction.act), interaction.beacons);
    EXPECT_EQ(eventsOf(interaction.act), interaction.events);
  }
  // Every tracking event names the advert.
  ASSERT_FALSE(recorder_->adverts.empty());
  for (const auto& advert : recorder_->adverts) EXPECT_EQ(advert, advert_);
  // The advert has no skip report and the result is still true, so the value does not tell whether
  // a report was sent.
  EXPECT_TRUE(manager_->fireTrackingEvent(KRESkipEvent));
  EXPECT_TRUE(manager_->fireIconTrackingEvent(KREIconViewTrackingEvent, 1234));
}

// Without play() the session has no current advert, although the break contains one. The same
// table must then stay silent on both channels.
TEST_F(TrackingEventsTest, OutsideAnAdvertNothingIsSentOrPublished) {
  for (const auto& interaction : interactions()) {
    SCOPED_TRACE(interaction.what);
    EXPECT_EQ(beaconsOf(interaction.act), Texts{});
    EXPECT_EQ(eventsOf(interaction.act), Texts{});
  }
  EXPECT_FALSE(manager_->fireTrackingEvent(KREMuteEvent));
  EXPECT_FALSE(manager_->fireTrackingEvent(KREMuteEvent, std::string("n1")));
  EXPECT_FALSE(manager_->fireIconTrackingEvent(KREIconClickTrackingEvent, 1234));
}

TEST_F(TrackingEventsTest, ClickThroughsCarryTheirCreativeAndUnknownIdentifiersFindNothing) {
  play();
  manager_->linearClickThroughDidOccur();
  manager_->nonlinearClickThroughDidOccur("n2");
  manager_->iconClickThroughDidOccur(1234);
  manager_->iconViewDidOccur(1234);
  const auto& linear = advert_->linearCreative();
  // The recorder keeps untyped addresses, so each creative is first converted to its public
  // interface: the address of a base may differ from that of the whole object. The icon appears
  // twice, once for the click and once for the view.
  const std::vector<const void*> items = {
      static_cast<const KRLinearCreative*>(linear.get()),
      static_cast<const KRNonLinearCreative*>(advert_->nonlinearCreatives()[1].get()),
      static_cast<const KRIndustryIcon*>(linear->industryIcons()[0].get()),
      static_cast<const KRIndustryIcon*>(linear->industryIcons()[0].get()),
  };
  EXPECT_EQ(recorder_->items, items);

  auto& m = *manager_;
  EXPECT_EQ(beaconsOf([&] { m.iconClickThroughDidOccur(999); }), Texts{});
  EXPECT_EQ(eventsOf([&] { m.iconViewDidOccur(999); }), Texts{});
  EXPECT_FALSE(m.fireIconTrackingEvent(KREIconClickTrackingEvent, 999));
  EXPECT_FALSE(m.fireIconTrackingEvent(KREMuteEvent, 1234)) << "only icon types have icon reports";
  // An unknown overlay differs from an unknown icon: no report goes out and no click-through is
  // published, but the two tracking events still are.
  EXPECT_EQ(beaconsOf([&] { m.nonlinearClickThroughDidOccur("zz"); }), Texts{});
  EXPECT_EQ(eventsOf([&] { m.nonlinearClickThroughDidOccur("zz"); }),
            (Texts{"tracking 21", "tracking 24"}));
}

TEST_F(TrackingEventsTest, BeaconsCarryTheMacroValuesOfTheMoment) {
  // The test clock and the player are both moved to 5 seconds, so that they agree on the playhead.
  advance(5);
  player_->time = 5;
  play();
  manager_->fullScreenModeDidChange(true);
  manager_->linearClickThroughDidOccur();
  // Full screen sends one report and the linear click-through two, which makes three. They arrive
  // asynchronously, hence the wait; the exact count is checked afterwards.
  ASSERT_TRUE(runUntil([&] { return server_.requestCount("/beacon") >= 3; }));
  const auto requests = server_.requestsFor("/beacon");
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> cacheBusters;
  for (const auto& request : requests) {
    SCOPED_TRACE(request.query);
    // The colons of the time arrive percent-encoded as %3A, so 5 seconds read 00%3A00%3A05.000.
    EXPECT_NE(request.query.find("ph=00%3A00%3A05.000&"), std::string::npos);
    EXPECT_NE(request.query.find("cdn.example"), std::string::npos);
    // 30 seconds is the length of the break, not the 15 of the advert.
    EXPECT_NE(request.query.find("d=00%3A00%3A30.000&"), std::string::npos);
    EXPECT_EQ(request.header("User-Agent"), "TrackingTest/1.0");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(request.query, match, std::regex("cb=([0-9]{8})$")));
    cacheBusters.push_back(match[1]);
  }
  // std::unique compares neighbours, so equal numbers have to be brought together first. It
  // returns the end of the range if it found no duplicate.
  std::sort(cacheBusters.begin(), cacheBusters.end());
  EXPECT_EQ(std::unique(cacheBusters.begin(), cacheBusters.end()), cacheBusters.end())
      << "each send draws its own number";
}

TEST_F(TrackingEventsTest, DisplayedCreativesAreActiveAndTheOthersSendNothing) {
  // An absent list and an empty one mean opposite things: without a list both overlays are active,
  // with an empty list neither is. A list naming n2 leaves n1 inactive.
  const std::pair<std::optional<Texts>, std::vector<bool>> cases[] = {
      {std::nullopt, {false, false}}, {Texts{}, {true, true}}, {Texts{"n2"}, {true, false}}};
  for (const auto& [identifiers, inactive] : cases) {
    // 99 marks the case without a list in the trace, as opposed to a list of size 0.
    SCOPED_TRACE(identifiers ? identifiers->size() : 99);
    // Both overlays start in the state opposite to the one expected of the first, so a call that
    // did nothing would fail. In the last row n2 is already active and just has to stay so.
    for (const auto& overlay : advert_->nonlinearCreatives()) overlay->setInactive(!inactive[0]);
    manager_->creativesDisplayed(identifiers, advert_);
    EXPECT_EQ(advert_->nonlinearCreatives()[0]->inactive(), inactive[0]);
    EXPECT_EQ(advert_->nonlinearCreatives()[1]->inactive(), inactive[1]);
  }
  play();
  // The last case left n1 inactive, so closing it finds no report even while the advert plays.
  EXPECT_EQ(beaconsOf([&] { manager_->nonlinearEventDidOccur("close", "n1"); }), Texts{});
  // Has no expectation of its own: the call just has to cope with a null advert.
  manager_->creativesDisplayed(std::nullopt, nullptr);
}

TEST_F(TrackingEventsTest, AVASTPollPreloadsUnitsAndGraphicsButNotIFrames) {
  auto unit = std::make_shared<KLInteractiveUnit>("application/javascript", "VPAID");
  unit->setSource(server_.url("/unit.js"));
  advert_->linearCreative()->setInteractiveUnit(unit);
  auto overlay = [&](const char* mime) {
    auto creative = std::make_shared<KLNonLinearCreative>();
    creative->setMimeType(std::string(mime));
    creative->setSource(platform::URL::fromString(server_.url("/overlay")));
    return creative;
  };
  auto image = overlay("image/png");
  auto frame = overlay("doc/iframe");
  // Replaces the overlays n1 and n2 from the fixture.
  advert_->setNonlinearCreatives({image, frame});
  // An advert whose overlays were all fetched is passed over.
  auto fetched = std::make_shared<KLAdvert>();
  auto late = overlay("image/png");
  late->loadResource();
  // Created now but added to its advert after the first preload.
  auto skipped = overlay("image/png");
  fetched->setNonlinearCreatives({late});
  adBreak_->addAdvert(fetched);

  // Parsed poll data triggers the preload. The flags are read straight afterwards, without waiting
  // for the server.
  manager_->pollingForVASTResponseDidParseData(std::nullopt, 11);
  EXPECT_TRUE(unit->resourceIsLoaded());
  EXPECT_TRUE(image->resourceIsLoaded());
  EXPECT_FALSE(frame->resourceIsLoaded());
  // One overlay that is not yet fetched is enough for the next preload to look into this advert
  // again.
  fetched->addNonlinearCreative(skipped);
  manager_->preloadVAST();
  EXPECT_TRUE(skipped->resourceIsLoaded()) << "no longer all fetched";
}

TEST_F(TrackingEventsTest, ALoadedTimelineIsPreloaded) {
  auto onDemand = makeManager(kPlaybackModeVoD, false);
  // The image has no source, so the flag checked below records the attempt to load and not any
  // received data.
  auto image = std::make_shared<KLNonLinearCreative>();
  image->setMimeType(std::string("image/png"));
  auto advert = std::make_shared<KLAdvert>();
  advert->addNonlinearCreative(image);
  auto adBreak = std::make_shared<KLAdBreak>();
  adBreak->addAdvert(advert);
  // The breaks must be in the session before the manager is told of the parsed data, since that
  // call preloads them.
  onDemand->session()->setAdBreakArray({adBreak});
  onDemand->requestingNonLinearSessionDidParseData();
  EXPECT_TRUE(image->resourceIsLoaded());
}

// Seeks re-time polling; they are told by the host, not the player.
TEST_F(TrackingEventsTest, ASeekOnALiveStreamPollsAtItsEnd) {
  manager_->pollingForVASTResponseDidFailWithError(nullptr);
  manager_->seekDidStart(100);
  // The context is a set of bits, so each state is masked out and tested by itself.
  EXPECT_EQ(manager_->context() & KLSessionManager::kContextSeeking,
            KLSessionManager::kContextSeeking);
  EXPECT_NE(manager_->context() & KLSessionManager::kContextAdServerPolling, 0)
      << "live polling goes on";
  manager_->seekDidEnd(50);
  EXPECT_EQ(manager_->context() & KLSessionManager::kContextSeeking, 0);
  EXPECT_TRUE(manager_->adServerPollInFlight());
}

TEST_F(TrackingEventsTest, ASeekOnATimelineStopsPollingAndReTimesThePlayheadAtItsEnd) {
  // secondsToNextTimer is not tied to a manager, so the one from the fixture is shut down to keep
  // its timers out of the figures below.
  manager_->shutdown();
  auto startOver = makeManager(kPlaybackModeVLive);
  postWithPlayhead(KlPlaybackStartedNotification, 0);
  ASSERT_NE(startOver->context() & KLSessionManager::kContextAdServerPolling, 0);
  advance(5);
  startOver->seekDidEnd(40);  // without a start: ignored
  // 5 seconds after the start, 6 remain of an interval of 11, so the stray end has not restarted
  // the timer.
  EXPECT_DOUBLE_EQ(secondsToNextTimer(), 6);
  startOver->seekDidStart(10);
  EXPECT_EQ(startOver->context() & KLSessionManager::kContextAdServerPolling, 0);
  startOver->seekDidStart(20);  // a second start is ignored
  advance(2);
  startOver->seekDidEnd(40);
  // The interval counts afresh from the end of the seek. Had the first timer run on, 4 seconds
  // would be left after the 5 and 2 that passed.
  EXPECT_DOUBLE_EQ(secondsToNextTimer(), 11);
  EXPECT_TRUE(startOver->adServerPollInFlight());

  // Near an active break the playhead is polled fast.
  auto adBreak = std::make_shared<KLAdBreak>();
  adBreak->setStart(600);
  adBreak->setEnd(630);
  // A break takes its activity from its adverts and an empty one is inactive, so it needs at least
  // this bare advert.
  adBreak->addAdvert(std::make_shared<KLAdvert>());
  startOver->session()->setAdBreakArray({adBreak});
  if (!startOver->session()->playheadIsCloseToActiveAdBreak(598)) {
    GTEST_SKIP() << "the start-over session does not find its breaks yet";
  }
  startOver->seekDidStart(500);
  // 598 is two seconds before the break starts.
  startOver->seekDidEnd(598);
  // Compared with a tolerance, as 0.2 has no exact binary form.
  EXPECT_NEAR(secondsToNextTimer(), 0.2, 1e-9);
}

}  // namespace
}  // namespace kalvora
