// The live session's state machine: tags in, break and advert events and beacons out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/KRTimedMetadata.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLReport.h"
#include "model/KLTimelineMarker.h"
#include "platform/HTTPSession.h"
#include "platform/NotificationCenter.h"
#include "reporting/KLReportsManager.h"
#include "session/KLLiveSession.h"
#include "support/LocalServer.h"
#include "support/MainLoopFixture.h"

namespace kalvora {
namespace {

using Events = std::vector<std::string>;

std::string trackingName(std::int32_t type) {
  switch (type) {
    case KREImpressionEvent: return "impression";
    case KREStartEvent: return "start";
    case KREFirstQuartileEvent: return "firstQuartile";
    case KREMidpointEvent: return "midpoint";
    case KREThirdQuartileEvent: return "thirdQuartile";
    case KRECompleteEvent: return "complete";
    default: return std::to_string(type);
  }
}

// Records the analytic events of the reports manager as short texts ("start a1", "a1 midpoint",
// "break end") with the test time at which they were published.
class LiveSessionTest : public testing::ManualClockTest {
 protected:
  void SetUp() override {
    ManualClockTest::SetUp();
    KLReportsManager::sharedReportsManager().suppressReports(false);
    for (auto name : kKlAnalyticNotifications) {
      platform::NotificationCenter::defaultCenter().addObserver(
          this, std::string(name), &KLReportsManager::sharedReportsManager(),
          [this](const platform::Notification& n) { record(n); });
    }
    newSession();
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    ManualClockTest::TearDown();
  }

  // A fresh session whose playback starts now, with a target duration of 11 s.
  void newSession() {
    session_ = std::make_shared<KLLiveSession>();
    auto properties = std::make_shared<KRSessionProperties>();
    properties->setTargetDuration(11);
    properties->setAnalyticsUserAgent("Live-UA/1");
    session_->setProperties(properties);
    session_->setLiveStart(platform::now());
    events_.clear();
  }

  // An advert as a poll leaves it: start 0, end its duration, stub markers (no URL) at its
  // start, quartiles and completion, and an impression marker. Its identifier is its media id.
  static std::shared_ptr<KLAdvert> makeAdvert(const std::string& mediaId, double duration = 12,
                                              const std::string& urlBase = {}) {
    auto report = [&](KRETrackingEvent type, const std::string& name) {
      std::optional<std::string> url;
      if (!urlBase.empty()) url = urlBase + "/" + mediaId + "/" + name;
      return std::make_shared<KLReport>(url, type);
    };
    auto marker = [](double start, std::shared_ptr<KLReport> r) {
      auto m = std::make_shared<KLTimelineMarker>(start);
      m->setTrackingEvents({std::move(r)});
      return m;
    };
    auto advert = std::make_shared<KLAdvert>();
    advert->setIdentifier(mediaId);
    advert->setKlAdId(mediaId);
    advert->setEnd(duration);
    auto linear = std::make_shared<KLLinearCreative>();
    linear->setDuration(duration);
    linear->setTimeBasedTrackingEvents({
        marker(0, report(KREStartEvent, "start")),
        marker(duration / 4, report(KREFirstQuartileEvent, "firstQuartile")),
        marker(duration / 2, report(KREMidpointEvent, "midpoint")),
        marker(duration * 3 / 4, report(KREThirdQuartileEvent, "thirdQuartile")),
        marker(duration, report(KRECompleteEvent, "complete")),
    });
    advert->setLinearCreative(linear);
    advert->setImpressionMarker(marker(0, report(KREImpressionEvent, "impression")));
    return advert;
  }
  // Adds the advert to the break the way a VAST poll does.
  std::shared_ptr<KLAdvert> addAdvert(std::shared_ptr<KLAdvert> advert) {
    std::lock_guard<std::recursive_mutex> guard(session_->lock());
    auto adBreak = session_->firstAdBreak();
    adBreak->addAdvert(advert);
    adBreak->setEnd(adBreak->end() + advert->end());
    return advert;
  }
  std::shared_ptr<KLAdvert> addAdvert(const std::string& mediaId, double duration = 12) {
    return addAdvert(makeAdvert(mediaId, duration));
  }

  static std::shared_ptr<KRTimedMetadata> makeTag(const std::string& media, std::int64_t n,
                                                  std::int64_t m, const std::string& type) {
    return KRTimedMetadata::initWithMediaId(media, m, n, type, 0, platform::now());
  }
  void tag(const std::string& media, std::int64_t n, std::int64_t m, const std::string& type) {
    session_->handleTimedMetaData(makeTag(media, n, m, type));
  }

  // Plays tags at times (seconds from the call) of one advert of `count` segments.
  struct Step {
    double at;
    std::int64_t segment;
    const char* type;
  };
  void play(const std::string& media, std::int64_t count, const std::vector<Step>& steps) {
    const double origin = elapsedSeconds();
    for (const auto& step : steps) {
      advance(origin + step.at - elapsedSeconds());
      tag(media, step.segment, count, step.type);
    }
  }

  Events takeEvents() {
    Events taken;
    for (auto& e : events_) taken.push_back(e.text);
    events_.clear();
    return taken;
  }
  // When the event was published (test seconds); -1 when it was not.
  double timeOf(const std::string& text) const {
    for (const auto& e : events_) {
      if (e.text == text) return e.at;
    }
    return -1;
  }

  std::shared_ptr<KLLiveSession> session_;

 private:
  void record(const platform::Notification& n) {
    std::string advert;
    if (auto* a = n.get<std::shared_ptr<KRAdvert>>(kKlAdvertItem)) advert = (*a)->advertIdentifier();
    std::string text;
    if (n.name == KlAdvertBreakStartNotification) text = "break start";
    if (n.name == KlAdvertBreakEndNotification) text = "break end";
    if (n.name == KlAdvertStartNotification) text = "start " + advert;
    if (n.name == KlAdvertEndNotification) text = "end " + advert;
    if (n.name == KlAdvertTrackingEventNotification) {
      const auto* type = n.get<std::int32_t>(kKlTrackingEvent);
      text = advert + " " + trackingName(type ? *type : -1);
    }
    if (text.empty()) text = n.name;
    events_.push_back({text, elapsedSeconds()});
  }
  struct Event {
    std::string text;
    double at;
  };
  std::vector<Event> events_;
};

TEST_F(LiveSessionTest, ABreakOfTwoAdvertsOfTwoSegments) {
  advance(20);
  const auto a1 = addAdvert("a1");
  const auto a2 = addAdvert("a2");
  const std::vector<Step> segments = {{0, 1, "S"},   {3.1, 1, "M"}, {5.9, 1, "E"},
                                      {6.1, 2, "S"}, {9.1, 2, "M"}, {11.9, 2, "E"}};
  play("a1", 2, segments);
  EXPECT_EQ(takeEvents(), (Events{"break start", "start a1", "a1 impression", "a1 start",
                                  "a1 firstQuartile", "a1 midpoint", "a1 thirdQuartile",
                                  "a1 complete", "end a1"}));
  EXPECT_EQ(session_->firstAdBreak()->positionInStream(), kAdBreakPositionMidRoll);
  EXPECT_EQ(a1->start(), 20);
  EXPECT_EQ(a1->end(), 32);

  // Longer than the break-end watchdog: the first tag of the second advert cancels it.
  advance(2);
  play("a2", 2, segments);
  EXPECT_EQ(takeEvents(),
            (Events{"start a2", "a2 impression", "a2 start", "a2 firstQuartile", "a2 midpoint",
                    "a2 thirdQuartile", "a2 complete", "end a2", "break end"}));
  EXPECT_FALSE(session_->isInAnAdBreak());
  EXPECT_FALSE(session_->currentAdvert());
  EXPECT_TRUE(session_->firstAdBreak()->advertArray().empty());
  EXPECT_EQ(mainLoop().timerCount(), 0u);
  advance(30);
  EXPECT_TRUE(takeEvents().empty());
}

TEST_F(LiveSessionTest, ABreakThatOpensWithinTheTargetDurationIsAPreroll) {
  const struct {
    double after;
    std::int64_t position;
  } cases[] = {{5, kAdBreakPositionPreRoll},
               {10.9, kAdBreakPositionPreRoll},
               {11, kAdBreakPositionMidRoll},
               {40, kAdBreakPositionMidRoll}};
  for (const auto& c : cases) {
    newSession();
    addAdvert("a1");
    advance(c.after);
    tag("a1", 1, 2, "S");
    EXPECT_EQ(session_->firstAdBreak()->positionInStream(), c.position) << c.after;
    EXPECT_EQ(session_->firstAdBreak()->advertArray().front()->start(), c.after);
  }
}

TEST_F(LiveSessionTest, APendingFirstTagStartsItsAdvertFromItsOwnTimeWhenTheVASTArrives) {
  advance(20);
  const auto first = makeTag("a1", 1, 2, "S");
  session_->handleTimedMetaData(first);
  EXPECT_EQ(takeEvents(), (Events{"break start"}));
  EXPECT_EQ(session_->pendingTimedMeta(), first);

  advance(3);
  tag("a1", 1, 2, "M");
  // A poll that brought no VAST for it keeps the tag waiting for the next one.
  session_->replayPendingTimedMeta();
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(session_->pendingTimedMeta(), first);

  advance(1);
  const auto a1 = addAdvert("a1");
  session_->replayPendingTimedMeta();
  EXPECT_EQ(takeEvents(), (Events{"start a1", "a1 impression", "a1 start"}));
  EXPECT_FALSE(session_->pendingTimedMeta());
  EXPECT_EQ(a1->start(), 20);
  EXPECT_EQ(a1->end(), 32);

  advance(2.5);
  tag("a1", 2, 2, "S");
  EXPECT_EQ(takeEvents(), (Events{"a1 firstQuartile", "a1 midpoint"}));
}

TEST_F(LiveSessionTest, FillersEndWhenTheirDurationIsCountedOffNotAtTheirLastTag) {
  advance(20);
  addAdvert("f1", 30)->setIsFiller(true);
  addAdvert("f2", 30)->setIsFiller(true);
  // Three "E" tags take 3 x 11 s off 30 s.
  play("f1", 5, {{0, 1, "S"}, {1, 1, "E"}, {2, 2, "S"}, {3, 2, "E"}, {4, 3, "S"}});
  EXPECT_TRUE(session_->currentAdvert());
  takeEvents();
  tag("f1", 3, 5, "E");
  EXPECT_EQ(takeEvents(), (Events{"f1 firstQuartile", "f1 midpoint", "f1 thirdQuartile",
                                  "f1 complete", "end f1"}));

  // The last tag of a filler with time left does not end it; the watchdog does.
  play("f2", 2, {{0.5, 1, "S"}, {1, 1, "E"}, {2, 2, "S"}, {3, 2, "E"}});
  EXPECT_EQ(session_->currentAdvert()->klAdId(), "f2");
  takeEvents();
  advance(2.5);
  EXPECT_TRUE(session_->currentAdvert());
  advance(0.1);
  EXPECT_EQ(takeEvents(), (Events{"f2 firstQuartile", "f2 midpoint", "f2 thirdQuartile",
                                  "f2 complete", "end f2", "break end"}));
}

TEST_F(LiveSessionTest, ARepeatedTagOnlyPushesTheWatchdogBack) {
  addAdvert("a1");
  addAdvert("a2");
  play("a1", 2, {{0, 1, "S"}, {4, 1, "S"}});
  EXPECT_EQ(takeEvents(), (Events{"break start", "start a1", "a1 impression", "a1 start"}));
  advance(5.4);
  EXPECT_TRUE(takeEvents().empty()) << "5.5 s after the repeat, not after the first tag";
  advance(0.2);
  // Cut short in its first segment: no remaining reports. The break waits for the other advert.
  EXPECT_EQ(takeEvents(), (Events{"end a1"}));
  advance(2.4);
  EXPECT_TRUE(takeEvents().empty());
  advance(0.2);
  EXPECT_EQ(takeEvents(), (Events{"break end"}));
}

TEST_F(LiveSessionTest, AnOutOfOrderTagOfAnotherAdvertEndsThePlayingOneWithItsReports) {
  // Documents without Ad ids give their adverts the same empty identifier: the adverts are
  // told apart all the same.
  for (const char* identifiers : {"distinct", "empty"}) {
    SCOPED_TRACE(identifiers);
    newSession();
    const auto a1 = addAdvert("a1");
    const auto a2 = addAdvert("a2");
    if (std::string(identifiers) == "empty") {
      a1->setIdentifier("");
      a2->setIdentifier("");
    }
    play("a1", 2, {{0, 1, "S"}, {1, 2, "S"}});
    takeEvents();
    tag("a1", 1, 2, "M");  // its own late tag changes nothing
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(session_->currentAdvert(), a1);

    tag("a2", 1, 2, "M");
    const std::string ended = a1->identifier();
    EXPECT_EQ(takeEvents(), (Events{ended + " firstQuartile", ended + " midpoint",
                                    ended + " thirdQuartile", ended + " complete",
                                    "end " + ended}));
    EXPECT_FALSE(session_->currentAdvert()) << "a2 starts only from its first tag";
    EXPECT_TRUE(session_->isInAnAdBreak());
  }
}

TEST_F(LiveSessionTest, TheWatchdogEndsAnAdvertWhoseTagsStop) {
  const struct {
    const char* name;
    std::vector<Step> tags;
    double after;   // seconds from the last tag to the advert's end
    bool complete;  // whether its remaining reports fire
  } cases[] = {
      {"after M", {{0, 1, "S"}, {1, 1, "M"}}, 5.5, false},
      {"after S of a later segment", {{0, 1, "S"}, {1, 1, "E"}, {2, 2, "S"}}, 5.5, false},
      {"after E of an earlier segment", {{0, 1, "S"}, {1, 1, "M"}, {2, 1, "E"}}, 2.6, false},
      {"after a tag of the last segment", {{0, 1, "S"}, {1, 3, "M"}}, 5.5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newSession();
    addAdvert("a1");
    addAdvert("a2");
    play("a1", 3, c.tags);
    takeEvents();
    advance(c.after - 0.05);
    EXPECT_TRUE(takeEvents().empty());
    advance(0.1);
    const Events reports = {"a1 firstQuartile", "a1 midpoint", "a1 thirdQuartile",
                            "a1 complete"};
    Events expected = c.complete ? reports : Events{};
    expected.push_back("end a1");
    EXPECT_EQ(takeEvents(), expected);
    // Another advert is left: the break closes 2.6 s later unless a tag comes.
    advance(2.5);
    EXPECT_TRUE(takeEvents().empty());
    advance(0.1);
    EXPECT_EQ(takeEvents(), (Events{"break end"}));
  }
}

TEST_F(LiveSessionTest, AWatchdogThatEndsTheLastAdvertEndsTheBreakAtOnce) {
  addAdvert("a1");
  play("a1", 2, {{0, 1, "S"}, {1, 1, "M"}});
  takeEvents();
  advance(5.5);
  EXPECT_EQ(takeEvents(), (Events{"end a1", "break end"}));
  EXPECT_EQ(mainLoop().timerCount(), 0u);
}

TEST_F(LiveSessionTest, PausesAndStallsShiftTheAdvertByTheirLength) {
  using Hook = void (KLLiveSession::*)();
  const struct {
    const char* name;
    Hook stop, goOn;
  } cases[] = {{"pause", &KLLiveSession::paused, &KLLiveSession::resumed},
               {"stall", &KLLiveSession::stalled, &KLLiveSession::continued}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newSession();
    advance(20);
    const auto a1 = addAdvert("a1");
    play("a1", 2, {{0, 1, "S"}, {3.5, 1, "M"}});
    EXPECT_EQ(takeEvents(), (Events{"break start", "start a1", "a1 impression", "a1 start",
                                    "a1 firstQuartile"}));
    ((*session_).*c.stop)();
    advance(20);
    EXPECT_TRUE(takeEvents().empty()) << "no watchdog while the player stands still";
    ((*session_).*c.goOn)();
    EXPECT_EQ(a1->start(), 40);
    EXPECT_EQ(a1->end(), 52);
    EXPECT_FALSE(session_->pausedAt());

    // 3.5 s played before and 2.5 s after: the midpoint (6 s) is due, the third quartile not.
    advance(2.5);
    tag("a1", 1, 2, "E");
    EXPECT_EQ(takeEvents(), (Events{"a1 midpoint"}));
    advance(2.6);
    EXPECT_EQ(takeEvents(), (Events{"end a1", "break end"}));
  }
}

TEST_F(LiveSessionTest, AWatchdogIsReArmedWhenPlaybackGoesOnAfterAPause) {
  addAdvert("a1");
  play("a1", 2, {{0, 1, "S"}});
  takeEvents();
  session_->paused();
  advance(30);
  session_->resumed();
  advance(5.4);
  EXPECT_TRUE(takeEvents().empty());
  advance(0.2);
  EXPECT_EQ(takeEvents(), (Events{"end a1", "break end"}));
}

TEST_F(LiveSessionTest, ABreakWithoutAnAdvertClosesAfterAPauseOrAStall) {
  using Hook = void (KLLiveSession::*)();
  const struct {
    const char* name;
    Hook stop, goOn;
  } cases[] = {{"pause", &KLLiveSession::paused, &KLLiveSession::resumed},
               {"stall", &KLLiveSession::stalled, &KLLiveSession::continued}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newSession();
    addAdvert("a1");
    addAdvert("a2");
    play("a1", 1, {{0, 1, "S"}, {1, 1, "E"}});
    EXPECT_TRUE(session_->isInAnAdBreak());
    EXPECT_FALSE(session_->currentAdvert());
    takeEvents();
    ((*session_).*c.stop)();
    EXPECT_FALSE(session_->pausedAt());
    advance(10);
    EXPECT_TRUE(takeEvents().empty());
    ((*session_).*c.goOn)();
    advance(2.5);
    EXPECT_TRUE(takeEvents().empty());
    advance(0.1);
    EXPECT_EQ(takeEvents(), (Events{"break end"}));
  }
}

TEST_F(LiveSessionTest, AResumeAfterThePausedAdvertEndedForgetsThePause) {
  addAdvert("a1");
  const auto a2 = addAdvert("a2");
  play("a1", 2, {{0, 1, "S"}});
  session_->paused();
  EXPECT_TRUE(session_->pausedAt());
  advance(2);
  tag("a2", 1, 2, "M");  // metadata still coming in ends a1 during the pause
  EXPECT_FALSE(session_->currentAdvert());
  advance(2);
  session_->resumed();
  EXPECT_FALSE(session_->pausedAt());

  // The next pause is measured from its own moment.
  tag("a2", 1, 2, "S");
  EXPECT_EQ(session_->currentAdvert(), a2);
  const double start = a2->start();
  advance(1);
  session_->paused();
  advance(10);
  session_->resumed();
  EXPECT_DOUBLE_EQ(a2->start(), start + 10);
}

TEST_F(LiveSessionTest, AnAdvertStartedUnderAnotherAdvertIsNotCutByABreakEndWatchdog) {
  const auto a2 = addAdvert("a2");
  addAdvert("a1");
  addAdvert("a3");
  play("a1", 2, {{0, 1, "S"}, {1, 1, "M"}, {2, 2, "S"}});  // its last tags are lost
  play("a2", 2, {{1, 1, "S"}});
  takeEvents();
  advance(3);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(session_->currentAdvert(), a2);
  EXPECT_TRUE(session_->isInAnAdBreak());
  advance(2.6);
  EXPECT_EQ(takeEvents(), (Events{"end a2"}));
}

TEST_F(LiveSessionTest, AdvertsAndBreaksEndWhenTheirTagsStop) {
  // An advert whose first tag is the last one received.
  addAdvert("a1");
  tag("a1", 1, 2, "S");
  takeEvents();
  advance(5.5);
  EXPECT_EQ(takeEvents(), (Events{"end a1", "break end"}));

  // An advert started by the replay of its held-back tag, with no tag after it.
  newSession();
  tag("a1", 1, 2, "S");
  advance(4);
  addAdvert("a1");
  session_->replayPendingTimedMeta();
  takeEvents();
  advance(5.4);
  EXPECT_TRUE(takeEvents().empty());
  advance(0.2);
  EXPECT_EQ(takeEvents(), (Events{"end a1", "break end"}));

  // A break opened by tags of an advert whose VAST never comes.
  newSession();
  play("x", 2, {{0, 1, "S"}, {3, 1, "M"}});
  EXPECT_EQ(takeEvents(), (Events{"break start"}));
  advance(5.5 + 2.5);
  EXPECT_TRUE(takeEvents().empty());
  advance(0.1);
  EXPECT_EQ(takeEvents(), (Events{"break end"}));
  EXPECT_FALSE(session_->pendingTimedMeta());
  EXPECT_EQ(mainLoop().timerCount(), 0u);
}

TEST_F(LiveSessionTest, AfterCleanupNothingFires) {
  addAdvert("a1");
  addAdvert("a2");
  play("a1", 2, {{0, 1, "S"}});
  takeEvents();
  session_->cleanup();
  EXPECT_TRUE(session_->firstAdBreak()->advertArray().empty());
  EXPECT_FALSE(session_->currentAdvert());
  EXPECT_EQ(mainLoop().timerCount(), 0u);

  tag("a2", 1, 2, "S");
  session_->replayPendingTimedMeta();
  session_->paused();
  session_->resumed();
  session_->stalled();
  session_->continued();
  EXPECT_EQ(mainLoop().timerCount(), 0u);
  advance(60);
  EXPECT_TRUE(takeEvents().empty());
}

TEST_F(LiveSessionTest, NullRecordsAndEmptyMediaIdsStartNothing) {
  const auto unnamed = addAdvert("");
  session_->handleTimedMetaData(nullptr);
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(mainLoop().timerCount(), 0u);

  tag("", 1, 2, "S");
  EXPECT_EQ(takeEvents(), (Events{"break start"}));
  EXPECT_FALSE(session_->currentAdvert());
  EXPECT_EQ(unnamed->start(), 0);
}

TEST_F(LiveSessionTest, ATagBeforeThePlaybackStartMarksTheLiveStart) {
  session_->setLiveStart(std::nullopt);
  const auto a1 = addAdvert("a1");
  advance(100);
  const auto first = makeTag("a1", 1, 2, "S");
  session_->handleTimedMetaData(first);
  EXPECT_EQ(session_->liveStart(), first->timestamp());
  EXPECT_EQ(a1->start(), 0);
  EXPECT_EQ(session_->firstAdBreak()->positionInStream(), kAdBreakPositionPreRoll);
  advance(4);
  EXPECT_DOUBLE_EQ(session_->streamDuration(), 4);
}

TEST_F(LiveSessionTest, TagsWithoutATimestampGetTheirArrival) {
  advance(20);
  const auto a1 = addAdvert("a1");
  auto bare = std::make_shared<KRTimedMetadata>();
  bare->setMediaId("a1");
  bare->setSegmentNumber(1);
  bare->setSegmentCount(2);
  bare->setType("S");
  session_->handleTimedMetaData(bare);
  EXPECT_EQ(bare->timestamp(), platform::now());
  EXPECT_EQ(a1->start(), 20);
}

TEST_F(LiveSessionTest, AnAdvertAlreadyPlayingIsNotStartedAgain) {
  const auto a1 = addAdvert("a1");
  session_->startAdvert(a1, 2);
  session_->startAdvert(a1, 5);
  EXPECT_EQ(takeEvents(), (Events{"break start", "start a1", "a1 impression", "a1 start"}));
  EXPECT_EQ(a1->start(), 2);
  EXPECT_EQ(a1->end(), 14);
}

TEST_F(LiveSessionTest, TheAdvertsElapsedTimeCountsFromLiveStartNotThePlayersClock) {
  EXPECT_EQ(session_->advertElapsedTime(500), 0);
  advance(5);
  addAdvert("a1");
  tag("a1", 1, 2, "S");
  advance(4);
  EXPECT_DOUBLE_EQ(session_->advertElapsedTime(1000), 4);
  session_->paused();
  advance(3);
  session_->resumed();
  EXPECT_DOUBLE_EQ(session_->advertElapsedTime(1000), 4);
}

TEST_F(LiveSessionTest, TimeoutsFollowTheTargetDuration) {
  const struct {
    std::int64_t targetDuration;
    double afterM, afterE;
  } cases[] = {{11, 5.5, 2.6}, {6, 3, 2.6}, {0, 5.5, 2.6}};
  for (const auto& c : cases) {
    session_->properties()->setTargetDuration(c.targetDuration);
    EXPECT_DOUBLE_EQ(session_->metadataTimeout(makeTag("a", 1, 2, "M")), c.afterM);
    EXPECT_DOUBLE_EQ(session_->metadataTimeout(nullptr), c.afterM);
    EXPECT_DOUBLE_EQ(session_->metadataTimeout(makeTag("a", 1, 2, "E")), c.afterE);
  }
}

TEST_F(LiveSessionTest, AWatchdogDoesNotKeepItsSessionAlive) {
  addAdvert("a1");
  tag("a1", 1, 2, "S");
  std::weak_ptr<KLLiveSession> weak = session_;
  session_.reset();
  EXPECT_TRUE(weak.expired());
  takeEvents();
  advance(30);
  EXPECT_TRUE(takeEvents().empty());
}

// Beacons really go out, each once, with the session's User-Agent and the impression's macros.
class LiveSessionBeaconTest : public LiveSessionTest {
 protected:
  void SetUp() override {
    LiveSessionTest::SetUp();
    server_.handle("/", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    waitForTransfers();
    server_.stop();
    LiveSessionTest::TearDown();
  }
  void waitForTransfers() {
    runUntil([] { return platform::HTTPSession::transfersInFlight() == 0; });
  }
  testing::LocalServer server_;
};

TEST_F(LiveSessionBeaconTest, EachBeaconOfAnAdvertIsSentOnce) {
  auto advert = makeAdvert("a1", 12, server_.url("/b"));
  advert->impressionMarker()->setTrackingEvents({std::make_shared<KLReport>(
      server_.url("/b/a1/impression?p=[CONTENTPLAYHEAD]&d=[KL:ACTUAL_DURATION]"),
      KREImpressionEvent)});
  addAdvert(advert);
  play("a1", 2,
       {{0, 1, "S"}, {3.1, 1, "M"}, {6.1, 2, "S"}, {6.2, 2, "S"}, {9.1, 2, "M"}, {11.9, 2, "E"}});
  advance(30);
  ASSERT_TRUE(runUntil([&] { return server_.requests().size() >= 6; }));
  waitForTransfers();

  const auto requests = server_.requests();
  std::vector<std::string> paths;
  for (const auto& r : requests) paths.push_back(r.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/b/a1/complete", "/b/a1/firstQuartile",
                                             "/b/a1/impression", "/b/a1/midpoint",
                                             "/b/a1/start", "/b/a1/thirdQuartile"}));
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("User-Agent"), "Live-UA/1") << r.path;
    if (r.path == "/b/a1/impression") {
      EXPECT_EQ(r.query, "p=00%3A00%3A00&d=00%3A00%3A12.000");
    }
  }
}

}  // namespace
}  // namespace kalvora
