// The play harness's runner: virtual time, the simulated player, timers before actions,
// transfers in zero virtual time and repeatable output, against the simulator on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/KRTimedMetadata.h"
#include "kalvora/platform/Clock.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"
#include "model/KLReport.h"
#include "reporting/KLReportingParams.h"
#include "reporting/KLReportsDelegate.h"
#include "reporting/KLReportsManager.h"
#include "tools/cli/play/PlayRunner.h"
#include "tools/cli/play/TimelineFormat.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// What the test saw, in order, with the virtual time it saw it at.
struct Sightings {
  // Guards both fields below while add() runs. The tests read seen directly, without the lock,
  // once play() has returned.
  std::mutex mutex;
  std::vector<std::pair<double, std::string>> seen;
  // Empty until the first add(), so times count from the first thing seen and not from the start
  // of the run. The expected lists begin at 0 because the scripts post their first notification at
  // 0 s.
  std::optional<platform::Clock::SteadyTime> origin;

  void add(std::string what) {
    // The time is read before the lock is taken, so waiting for the mutex cannot shift it.
    const auto now = platform::clock().steadyNow();
    std::lock_guard<std::mutex> guard(mutex);
    if (!origin) origin = now;
    seen.emplace_back(platform::durationToSeconds(now - *origin), std::move(what));
  }
};

class PlayRunnerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no test runs without its simulator.
  void SetUp() override { ASSERT_TRUE(simulator_.start(0)); }
  void TearDown() override {
    // The observers were added under `this` and hold references to locals of the test body, which
    // are gone by now. Removing them here keeps a later test's notifications from reaching those
    // dead locals.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    simulator_.stop();
  }

  PlayResult play(const std::string& scriptText, std::uint64_t seed = 1,
                  const std::string& scenario = "live") {
    PlayScriptError error;
    auto script = PlayScript::parse(scriptText, error);
    // EXPECT and not ASSERT, because an ASSERT can only return from a void function. A script that
    // fails to parse is reported here and replaced below by an empty one, so the caller still gets
    // a result.
    EXPECT_TRUE(script) << error.text();
    PlayRequest request;
    request.kind = &playStreamKinds().front();
    request.url = platform::URL::fromString(simulator_.masterURL(scenario));
    request.script = script ? *script : PlayScript{};
    request.seed = seed;
    PlayRunner runner(std::move(request));
    PlayResult result = runner.run();
    // Every test that goes through play() needs a stream that loads. The test of a failed load
    // therefore builds its request itself.
    EXPECT_TRUE(result.loaded) << result.load.dump();
    return result;
  }

  // Calls `then` (on the main thread) whenever the player posts the notification.
  void whenPlayerPosts(std::string_view name, std::function<void()> then) {
    // `then` moves into the observer and lives as long as it does. What it captures by reference
    // must outlast the run.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, std::string(name), nullptr,
        [then = std::move(then)](const platform::Notification&) { then(); });
  }

  // Every player notification goes into the sightings, with the playhead it carried.
  void watchPlayer(Sightings& sightings) {
    for (const std::string_view name : kKlPlayerNotifications) {
      platform::NotificationCenter::defaultCenter().addObserver(
          this, std::string(name), nullptr, [&sightings](const platform::Notification& n) {
            std::string what = n.name;
            // The playhead is added only when the notification carries one, which gives
            // "KlPlaybackStartedNotification 5.0" but a bare "KlPlaybackPausedNotification".
            if (const auto playhead = playheadOf(n)) what += " " + Json(*playhead).dump();
            sightings.add(std::move(what));
          });
    }
  }

  static std::vector<Json> entriesOfKind(const PlayResult& result, const std::string& kind) {
    // The entries are copied in timeline order, so an index into the result is the position among
    // entries of that kind.
    std::vector<Json> found;
    for (const auto& entry : result.timeline) {
      if (entry["kind"] == kind) found.push_back(entry);
    }
    return found;
  }

  simulator::AdServiceSimulator simulator_;
};

TEST_F(PlayRunnerTest, ThePlayheadMovesWithVirtualTimeOnlyWhilePlaying) {
  Sightings sightings;
  watchPlayer(sightings);
  const PlayResult result = play(
      "at 0 start 5\n"
      "at 10 pause\n"
      "at 20 resume\n"
      "at 25 seek 100\n"
      "at 30 stall\n"
      "at 40 continue\n"
      "at 45 end completed\n"
      "at 50 stop\n");
  // 5 + 10 played, paused 10 s, 5 more, jump to 100, 5 more, stalled 10 s, 5 more, ended.
  EXPECT_DOUBLE_EQ(result.final["playhead"].get<double>(), 110.0);
  // Six sightings for eight actions: neither the seek at 25 s nor the stop at 50 s shows up here.
  // The resume carries 15.0, which is the start at 5 plus the 10 s played before the pause, so the
  // paused 10 s added nothing.
  const std::vector<std::pair<double, std::string>> expected = {
      {0, "KlPlaybackStartedNotification 5.0"},   {10, "KlPlaybackPausedNotification"},
      {20, "KlPlaybackResumedNotification 15.0"}, {30, "KlPlaybackStalledNotification"},
      {40, "KlPlaybackContinuedNotification"},    {45, "KlPlaybackEndedNotification"},
  };
  EXPECT_EQ(sightings.seen, expected);

  const auto actions = entriesOfKind(result, "action");
  ASSERT_EQ(actions.size(), 8u);
  // These objects are ordered_json, which keeps its keys in sequence, so this comparison also
  // fixes the order of the fields. Script lines are counted from 1.
  EXPECT_EQ(actions.front(),
            Json::parse(R"({"t":0.0,"kind":"action","line":1,"action":"start 5"})"));
  // Index 3 is the fourth script line: start, pause, resume, seek.
  EXPECT_EQ(actions[3]["t"], 25.0);
  EXPECT_EQ(actions[3]["action"], "seek 100");
}

TEST_F(PlayRunnerTest, TimersDueByAnActionsTimeFireBeforeItInOrderOfDueTime) {
  Sightings sightings;
  whenPlayerPosts(KlPlaybackStartedNotification, [&] { sightings.add("start"); });
  whenPlayerPosts(KlPlaybackPausedNotification, [&] {
    sightings.add("pause");
    auto& loop = platform::RunLoop::main();
    // Scheduled at 2 s, this one is due at 5 s, after the script's stop at 4 s, so it must not
    // appear among the sightings. It comes first to show that due time decides the order, not the
    // order of scheduling.
    loop.scheduleTimer(3, false, [&](platform::Timer&) { sightings.add("timer of 3 s"); });
    loop.scheduleTimer(1, false, [&](platform::Timer&) { sightings.add("timer of 1 s"); });
    loop.scheduleTimer(0.5, true, [&](platform::Timer&) { sightings.add("tick"); });
  });
  whenPlayerPosts(KlPlaybackVolumeChangedNotification, [&] { sightings.add("mute"); });
  play("at 0 start\nat 2 pause\nat 4 mute\nat 4 stop\n");
  // The ticks fall at 2.5, 3, 3.5 and 4 s. At 3 s the one-shot timer, scheduled before the
  // repeating one, comes first. At 4 s the tick is due at the same time as the mute and still
  // fires ahead of it.
  const std::vector<std::pair<double, std::string>> expected = {
      {0, "start"}, {2, "pause"},  {2.5, "tick"}, {3, "timer of 1 s"},
      {3, "tick"},  {3.5, "tick"}, {4, "tick"},   {4, "mute"},
  };
  EXPECT_EQ(sightings.seen, expected);
}

TEST_F(PlayRunnerTest, EachId3ActionPostsOneFreshRecordWithTheFramesGiven) {
  std::vector<std::shared_ptr<KRTimedMetadata>> records;
  std::size_t notifications = 0;
  platform::NotificationCenter::defaultCenter().addObserver(
      this, std::string(KlTimedMetadataNotification), nullptr,
      [&](const platform::Notification& n) {
        // Counted before the record is looked for, so the "id3 none" action, which posts a
        // notification without a record, is counted too: three notifications, two records.
        ++notifications;
        // Keeping the shared pointers holds both records alive, so different addresses below
        // really mean two objects and not one address used twice.
        if (auto record = metadataOf(n)) records.push_back(record);
      });
  play(
      "at 0 start\n"
      "at 1 id3 KMID=3001 KSEQ=2:4 KTYP=M KDUR=7.5\n"
      "at 2 id3 KTYP=E\n"
      "at 3 id3 none\n");
  EXPECT_EQ(notifications, 3u);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0], records[1]);
  EXPECT_EQ(records[0]->mediaId(), "3001");
  EXPECT_EQ(records[0]->segmentNumber(), 2);
  EXPECT_EQ(records[0]->segmentCount(), 4);
  EXPECT_EQ(records[0]->type(), "M");
  EXPECT_DOUBLE_EQ(records[0]->offset(), 7.5);
  // The second action gave only KTYP, so the other fields must be at their empty values. The first
  // record's "3001", 2:4 and 7.5 must not carry over.
  EXPECT_EQ(records[1]->mediaId(), "");
  EXPECT_EQ(records[1]->segmentNumber(), 0);
  EXPECT_EQ(records[1]->segmentCount(), 0);
  EXPECT_EQ(records[1]->type(), "E");
  EXPECT_DOUBLE_EQ(records[1]->offset(), 0);
}

// Reports the virtual time at which each beacon's answer arrived.
class AnswerTimes final : public KLReportsDelegate {
 public:
  explicit AnswerTimes(Sightings& sightings) : sightings_(sightings) {}
  std::int64_t timeout() override { return 5; }
  void reportDidSendSuccessfully(const std::shared_ptr<KLReport>& report) override {
    sightings_.add("answered " + report->identifier());
  }
  void report(const std::shared_ptr<KLReport>& report, platform::ErrorPtr) override {
    // A failure gets its own wording, so it shows up as a mismatch in the expected list and cannot
    // pass for an answer.
    sightings_.add("failed " + report->identifier());
  }

 private:
  Sightings& sightings_;
};

TEST_F(PlayRunnerTest, BeaconsAreRecordedAsSentAndTakeNoVirtualTime) {
  // The answer is held back 200 ms of real time, while the mute follows the pause by only 1 ms of
  // virtual time. If a transfer used up virtual time, the answer would be seen after the mute.
  simulator_.setFault(simulator::Route::Beacon,
                      simulator::Fault::delayed(std::chrono::milliseconds(200)));
  Sightings sightings;
  auto delegate = std::make_shared<AnswerTimes>(sightings);
  KLReportsManager::sharedReportsManager().setDelegate(delegate);
  const std::string beacon = simulator_.baseURL() + "/beacon/test/impression?cb=[CACHEBUSTING]";
  whenPlayerPosts(KlPlaybackStartedNotification, [&] { sightings.add("start"); });
  whenPlayerPosts(KlPlaybackPausedNotification, [&] {
    auto report = std::make_shared<KLReport>(beacon, KREImpressionEvent);
    report->setIdentifier("advert-1");
    KLReportsManager::sharedReportsManager().sendReport(report, KLReportingParams());
  });
  whenPlayerPosts(KlPlaybackVolumeChangedNotification, [&] { sightings.add("mute"); });
  const PlayResult result = play("at 0 start\nat 1 pause\nat 1.001 mute\n");
  // The manager is shared by the whole process, so the delegate is taken out again before later
  // tests use it.
  KLReportsManager::sharedReportsManager().setDelegate({});

  const std::vector<std::pair<double, std::string>> expected = {
      {0, "start"}, {1, "answered advert-1"}, {1.001, "mute"}};
  ASSERT_EQ(sightings.seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Compared with a tolerance because 1.001 s has no exact binary form, unlike the times in the
    // tests that compare with EXPECT_EQ.
    EXPECT_NEAR(sightings.seen[i].first, expected[i].first, 1e-9);
    EXPECT_EQ(sightings.seen[i].second, expected[i].second);
  }
  const auto beacons = entriesOfKind(result, "beacon");
  ASSERT_EQ(beacons.size(), 1u);
  EXPECT_EQ(beacons[0]["t"], 1.0);
  EXPECT_EQ(beacons[0]["type"], "impression");
  EXPECT_EQ(beacons[0]["advert"], "advert-1");
  const std::string sent = beacons[0]["url"];
  const auto recorded = simulator_.requestsMatching("/beacon/test/impression");
  ASSERT_EQ(recorded.size(), 1u);
  // The timeline must hold the URL as it went over the wire, so it is rebuilt here from what the
  // simulator received. The next check shows that the macro had been replaced by then.
  EXPECT_EQ(sent, simulator_.baseURL() + recorded[0].path + "?" + recorded[0].query);
  EXPECT_EQ(sent.find("[CACHEBUSTING]"), std::string::npos);
}

TEST_F(PlayRunnerTest, BeaconsHeldBackWhileSuppressedAreListedWhenReleasedNotSent) {
  whenPlayerPosts(KlPlaybackPausedNotification, [&] {
    auto report = std::make_shared<KLReport>(simulator_.baseURL() + "/beacon/held", KREPauseEvent);
    report->setIdentifier("advert-1");
    KLReportsManager::sharedReportsManager().sendReport(report, KLReportingParams());
  });
  // The pause at 2 s sends its report while suppression is on. The first "suppress off" hands the
  // held report over in its action entry, and the second finds nothing left to hand over.
  const PlayResult result =
      play("at 0 start\nat 1 suppress on\nat 2 pause\nat 3 suppress off\nat 4 suppress off\n");
  EXPECT_TRUE(entriesOfKind(result, "beacon").empty());
  EXPECT_TRUE(simulator_.requestsMatching("/beacon/").empty());
  const auto actions = entriesOfKind(result, "action");
  ASSERT_EQ(actions.size(), 5u);
  EXPECT_EQ(actions[3]["released"], Json::parse(R"([{"type":"pause","advert":"advert-1"}])"));
  EXPECT_FALSE(actions[4].contains("released")) << "the list is handed out once";
}

TEST_F(PlayRunnerTest, TheSameSeedGivesTheSameBytesAndAnotherSeedOtherCacheBusters) {
  // A stream without analytics, so that nothing in the run depends on the session id that the
  // simulator draws for each load.
  simulator_.addScenario(simulator::Scenario::withDefaultMaster("quiet", false, false));
  whenPlayerPosts(KlPlaybackPausedNotification, [&] {
    auto report = std::make_shared<KLReport>(
        simulator_.baseURL() + "/beacon/seeded?cb=[CACHEBUSTING]", KREStartEvent);
    KLReportsManager::sharedReportsManager().sendReport(report, KLReportingParams());
  });
  const std::string script = "at 0 start\nat 3 pause\nat 7.25 resume\nat 9 mute\n";
  // Joins the JSON and the text form, so one comparison covers both kinds of output byte for byte.
  const auto text = [](const PlayResult& result) {
    std::ostringstream out;
    TimelineFormat::printText(out, result);
    return TimelineFormat::toJSON(result).dump() + "\n" + out.str();
  };
  // The three runs share one simulator and one observer. The beacon URL contains the simulator's
  // base URL, so runs against different simulators could differ for that reason alone.
  const std::string first = text(play(script, 7, "quiet"));
  const std::string again = text(play(script, 7, "quiet"));
  const std::string other = text(play(script, 8, "quiet"));
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // Makes sure the beacon is in the output at all. Otherwise the runs could match without any
  // cache buster having been drawn.
  EXPECT_NE(first.find("/beacon/seeded?cb="), std::string::npos) << first;
}

TEST_F(PlayRunnerTest, AFailedLoadRunsNothing) {
  Sightings sightings;
  watchPlayer(sightings);
  simulator_.setFault(simulator::Route::Master, simulator::Fault::withStatus(404));
  PlayScriptError error;
  PlayRequest request;
  request.kind = &playStreamKinds().front();
  request.url = platform::URL::fromString(simulator_.masterURL("live"));
  request.script = *PlayScript::parse("at 0 start\n", error);
  const PlayResult result = PlayRunner(std::move(request)).run();
  EXPECT_FALSE(result.loaded);
  EXPECT_EQ(result.load["outcome"], "failed");
  EXPECT_TRUE(result.timeline.empty());
  EXPECT_TRUE(sightings.seen.empty());
  // Virtual time must be switched off again even when the load fails, or code that runs later in
  // this process would find a clock that no longer moves by itself.
  EXPECT_FALSE(platform::clock().isManual());
}

}  // namespace
}  // namespace kalvora::cli
