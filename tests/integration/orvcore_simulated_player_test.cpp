/*
 * Plays scripted streams through the simulated player under a manual clock and compares what its
 * observers hear, as text, with the exact calls expected. The fixture's create() pairs a new
 * player with a new recorder, and open() also loads the stream and discards the opening calls.
 * Commands change the player's state at once, but the observer calls they cause wait for a later
 * main-loop turn, so a test has to run the loop or advance the clock before it looks at them. The
 * recorder also notes calls made off the main thread, which the fixture checks before it lets a
 * recorder go.
 */
#include "orvcore/OrvSimulatedPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kalvora/platform/Log.h"
#include "kalvora/platform/RunLoop.h"
#include "support/MainLoopFixture.h"

namespace orvcore {
namespace {

// Writes every call as "what t=<virtual seconds> pos=<playhead>", with enough digits to show a
// timer that fires a nanosecond early.
class Recorder : public OrvPlayerEventObserver {
 public:
  // `now` gives the virtual time to write down.
  explicit Recorder(std::function<double()> now) : now_(std::move(now)) {}

  void streamReadyToPlay(OrvPlayer& p) override { note(p, "ready"); }
  // The rate is read inside the call, which shows whether it changed before or after the observers
  // were told.
  void onBufferingStateChanged(OrvPlayer& p) override {
    note(p, "buffering " + std::to_string(static_cast<int>(p.bufferingState())) +
                " rate=" + number(p.player().rate()));
  }
  void onPlaybackStateChanged(OrvPlayer& p) override {
    note(p, "state " + std::to_string(static_cast<int>(p.playbackState())));
  }
  void onPlaybackStalled(OrvPlayer& p) override { note(p, "stalled"); }
  void onPlaybackEnded(OrvPlayer& p) override { note(p, "ended"); }
  void onOrvError(OrvPlayer& p, std::int64_t code) override {
    note(p, "error " + std::to_string(code));
  }
  // This call brings no player, so it bypasses note(): the entry has no time or playhead, and its
  // thread is not checked.
  void onMuteStateChangeWithIsMuted(bool muted) override {
    calls.push_back(muted ? "muted" : "unmuted");
  }
  void onTimedMetadata(OrvPlayer& p, const std::vector<OrvMetadataItem>& items) override {
    std::string text = "tag";
    for (const auto& item : items) {
      text += " " + item.key.value_or("?") + "=";
      // Skips the text-encoding byte that id3Text puts in front. The check for empty data keeps
      // `begin() + 1` from stepping past the end.
      if (item.data && !item.data->empty()) text.append(item.data->begin() + 1, item.data->end());
    }
    note(p, text);
  }
  void onHandledResignActive(OrvPlayer& p) override { note(p, "resign"); }
  void onHandledDidBecomeActive(OrvPlayer& p) override { note(p, "active"); }
  void willStop(OrvPlayer& p) override { note(p, "willStop"); }

  static std::string number(double value) {
    std::ostringstream out;
    // The default of 6 digits would print 9.999999999 as 10 and hide an early timer; 12 digits
    // show it in full.
    out.precision(12);
    out << value;
    return out.str();
  }

  std::vector<std::string> calls;
  // Once set it stays set, so a single stray call is still visible when checkThreads() looks
  // later.
  bool offMainThread = false;

 private:
  void note(OrvPlayer& p, const std::string& what) {
    if (!kalvora::platform::RunLoop::onMainThread()) offMainThread = true;
    // The playhead is read during the call, so a position that changes between two calls of the
    // same turn shows up, as it does when the player stops.
    calls.push_back(what + " t=" + number(now_()) + " pos=" + number(p.currentTime()));
  }
  std::function<double()> now_;
};

class OrvSimulatedPlayerTest : public kalvora::testing::ManualClockTest {
 protected:
  using Calls = std::vector<std::string>;

  // The threads are checked while the recorder still exists, and the player is released while the
  // clock and loop of the base fixture are still up.
  void TearDown() override {
    checkThreads();
    player_.reset();
    ManualClockTest::TearDown();
  }

  // A new player and recorder whose times count from now (t=0), so cases of a table can follow
  // one another on the same clock.
  OrvSimulatedPlayer& create(OrvSimulatedStream stream = {}) {
    // The previous recorder is about to be replaced, and its off-thread flag would be lost with
    // it.
    checkThreads();
    // Captured by value as the zero point. If an earlier case left the clock at 2.5, a stream that
    // takes 1 second to open is ready at 3.5 and is written down as t=1.
    const double start = elapsedSeconds();
    recorder_ = std::make_shared<Recorder>([this, start] { return elapsedSeconds() - start; });
    player_ = std::make_shared<OrvSimulatedPlayer>(std::move(stream));
    player_->registerObserver(recorder_);
    return *player_;
  }
  void checkThreads() {
    // There is no recorder before the first create().
    if (recorder_) {
      EXPECT_FALSE(recorder_->offMainThread);
    }
  }
  // Opens the stream at t=0 and lets it become ready; what the recorder heard so far is dropped.
  OrvSimulatedPlayer& open(OrvSimulatedStream stream) {
    // No stream is set for the URL below, so the one given to the constructor is opened. It needs
    // an opening time of 0: runUntilIdle() does not move the clock, and with a longer opening the
    // ready calls would land in the test's own list.
    create(std::move(stream));
    player_->handleUrl("https://cdn.example/master.m3u8");
    runUntilIdle();
    recorder_->calls.clear();
    return *player_;
  }
  // The calls recorded since the last look.
  Calls take() { return std::exchange(recorder_->calls, {}); }

  static OrvSimulatedEvent tag(double position, const std::string& mediaId) {
    return OrvSimulatedEvent::tag(position, {OrvMetadataItem::id3Text("KMID", mediaId)});
  }

  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<OrvSimulatedPlayer> player_;
};

TEST_F(OrvSimulatedPlayerTest, OpensOnALaterTurnNeverInsideHandleUrl) {
  struct Case {
    const char* name;
    // The braces below fill in duration, opening time, failsToOpen and events. {60, 2.5, false,
    // {}} is a stream of 60 seconds that is ready after 2.5; a duration of 0 makes it live.
    OrvSimulatedStream stream;
    bool pauseFirst;
    Calls expected;
  };
  // In the expected text, state 1 is playing, 2 paused, 3 failed and 4 ended, with 0 for idle.
  // Buffering 2 means the playhead is held and buffering 1 that it may move. Errors are 2 for
  // recoverable and 3 for fatal.
  const std::vector<Case> cases = {
      {"next turn",
       {60, 0, false, {}},
       false,
       {"ready t=0 pos=0", "buffering 1 rate=1 t=0 pos=0", "state 1 t=0 pos=0"}},
      {"slow opening",
       {60, 2.5, false, {}},
       false,
       {"ready t=2.5 pos=0", "buffering 1 rate=1 t=2.5 pos=0", "state 1 t=2.5 pos=0"}},
      {"paused before ready",
       {0, 1, false, {}},
       true,
       {"ready t=1 pos=0", "buffering 1 rate=0 t=1 pos=0", "state 2 t=1 pos=0"}},
      {"fails to open",
       {60, 1, true, {tag(0, "never")}},
       false,
       {"error 3 t=1 pos=0", "state 3 t=1 pos=0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& player = create();
    player.setStream("https://cdn.example/a.m3u8", c.stream);

    player.handleUrl("https://cdn.example/a.m3u8");
    // A pause before the stream is open must be remembered: it then becomes ready with rate 0 and
    // goes straight to paused, without passing through playing.
    if (c.pauseFirst) player.pause();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(player.url(), "https://cdn.example/a.m3u8");
    EXPECT_EQ(player.duration(), 0);  // not known before the stream is open
    if (c.stream.openingTime > 0) {
      // Stops a millisecond short, at 2.499 for an opening time of 2.5, to show that nothing is
      // told early; the next step lands on the moment itself.
      advance(c.stream.openingTime - 0.001);
      EXPECT_TRUE(take().empty());
      advance(0.001);
    } else {
      runUntilIdle();
    }
    EXPECT_EQ(take(), c.expected);
    // A stream that failed to open never learns its length, so the 60 in its script must not show.
    EXPECT_EQ(player.duration(), c.stream.failsToOpen ? 0 : c.stream.duration);
  }
}

TEST_F(OrvSimulatedPlayerTest, TagsArriveAtTheirTimesAndNotWhenSeekedOver) {
  // The script is out of order on purpose: tags are delivered by position, and the two at 10 keep
  // the order in which they were listed.
  auto& player = open({60,
                       0,
                       false,
                       {tag(20, "c"), tag(5, "a"), tag(10, "b1"),
                        OrvSimulatedEvent::tag(10, {OrvMetadataItem::id3Text("KMID", "b2"),
                                                    OrvMetadataItem::id3Text("KSEQ", "1:4")}),
                        tag(30, "d")}});
  advance(12);
  EXPECT_EQ(take(), (Calls{"tag KMID=a t=5 pos=5", "tag KMID=b1 t=10 pos=10",
                           "tag KMID=b2 KSEQ=1:4 t=10 pos=10"}));

  player.seekTo(25);  // over the tag at 20
  EXPECT_EQ(player.currentTime(), 25);
  advance(10);
  // The seek happened at t=12, so the tag at 30 is 5 seconds away and comes at t=17. The one at 20
  // was jumped over and stays silent.
  EXPECT_EQ(take(), (Calls{"tag KMID=d t=17 pos=30"}));

  // The clock stands at 22 and the playhead at 35. A tag exactly on the seek target counts as
  // reached, so "c" comes at t=22, before the playhead moves on.
  player.seekTo(20);  // back onto a tag: the playhead reaches it again
  advance(0.5);
  EXPECT_EQ(take(), (Calls{"tag KMID=c t=22 pos=20"}));
}

TEST_F(OrvSimulatedPlayerTest, BufferingHoldsThePlayheadAndReportsBothChanges) {
  auto& player = open({0, 0, false, {OrvSimulatedEvent::buffering(10, 3), tag(11, "after")}});
  advance(11);
  // The observers hear state 2 while the rate still shows the player was moving.
  EXPECT_EQ(take(), (Calls{"buffering 2 rate=1 t=10 pos=10"}));
  EXPECT_EQ(player.bufferingState(), OrvBufferingState::buffering);
  EXPECT_EQ(player.player().rate(), 0.0f);
  // Buffering is separate from the playback state, so no state call is expected on either side of
  // it.
  EXPECT_EQ(player.playbackState(), OrvPlaybackState::playing);
  EXPECT_EQ(player.currentTime(), 10);

  advance(3);
  // The 3 seconds of buffering shift all that follows: the playhead leaves 10 at t=13 and reaches
  // the tag at 11 at t=14. By the time the end is reported the rate is back at 1.
  EXPECT_EQ(take(), (Calls{"buffering 1 rate=1 t=13 pos=10", "tag KMID=after t=14 pos=11"}));
  EXPECT_EQ(player.player().rate(), 1.0f);
}

TEST_F(OrvSimulatedPlayerTest, StallsAndErrorsAndWhatAFatalOneStops) {
  struct Case {
    const char* name;
    OrvSimulatedEvent event;
    Calls expected;
    OrvPlaybackState after;
  };
  // A stall or a recoverable error is just reported: the playhead keeps moving and the tag at 6
  // comes at t=6. A fatal error reports the error first and then the failed state, and the tag is
  // never reached.
  const std::vector<Case> cases = {
      {"stall",
       OrvSimulatedEvent::stall(4),
       {"stalled t=4 pos=4", "tag KMID=next t=6 pos=6"},
       OrvPlaybackState::playing},
      {"recoverable error",
       OrvSimulatedEvent::error(4, kOrvErrorRecoverable),
       {"error 2 t=4 pos=4", "tag KMID=next t=6 pos=6"},
       OrvPlaybackState::playing},
      {"fatal error",
       OrvSimulatedEvent::error(4, kOrvErrorFatal),
       {"error 3 t=4 pos=4", "state 3 t=4 pos=4"},
       OrvPlaybackState::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& player = open({60, 0, false, {c.event, tag(6, "next")}});
    advance(10);
    EXPECT_EQ(take(), c.expected);
    EXPECT_EQ(player.playbackState(), c.after);
    if (c.after == OrvPlaybackState::failed) {
      EXPECT_EQ(player.currentTime(), 4);
      EXPECT_EQ(player.player().rate(), 0.0f);
    }
  }
}

TEST_F(OrvSimulatedPlayerTest, AVodStreamEndsAtItsDurationALiveOneNever) {
  // A tag exactly at the duration is still delivered, ahead of the end; one past it is not,
  // however long the clock runs.
  auto& vod = open({30, 0, false, {tag(30, "last"), tag(31, "beyond")}});
  advance(40);
  EXPECT_EQ(take(),
            (Calls{"tag KMID=last t=30 pos=30", "ended t=30 pos=30", "state 4 t=30 pos=30"}));
  EXPECT_EQ(vod.playbackState(), OrvPlaybackState::ended);
  EXPECT_EQ(vod.currentTime(), 30);
  EXPECT_EQ(vod.player().rate(), 0.0f);
  vod.play();  // nothing to play at the end
  vod.seekTo(100);
  runUntilIdle();
  EXPECT_TRUE(take().empty());
  vod.seekTo(10);  // off the end: paused there
  runUntilIdle();
  EXPECT_EQ(take(), (Calls{"state 2 t=40 pos=10"}));

  // open() replaces the player, so `vod` refers to a destroyed object from here on.
  auto& live = open({0, 0, false, {tag(1000, "late")}});
  advance(2000);
  EXPECT_EQ(take(), (Calls{"tag KMID=late t=1000 pos=1000"}));
  EXPECT_EQ(live.currentTime(), 2000);
  EXPECT_EQ(live.playbackState(), OrvPlaybackState::playing);
}

TEST_F(OrvSimulatedPlayerTest, PauseFreezesTheClockOfThePlayheadAndPlayResumesIt) {
  auto& player = open({60, 0, false, {tag(6, "a")}});
  advance(5);
  // Playhead and rate freeze inside pause() itself, while the observers hear of it when the clock
  // is next advanced, still at t=5.
  player.pause();
  EXPECT_EQ(player.currentTime(), 5);
  EXPECT_EQ(player.player().rate(), 0.0f);
  advance(10);
  EXPECT_EQ(player.currentTime(), 5);
  EXPECT_EQ(take(), (Calls{"state 2 t=5 pos=5"}));

  player.pause();  // already paused: nothing to tell
  player.play();
  EXPECT_TRUE(take().empty());  // told on a later turn
  advance(1);
  // The 10 paused seconds count for the clock but not for the playhead: it resumes from 5 at t=15
  // and reaches the tag at 6 one second later.
  EXPECT_EQ(take(), (Calls{"state 1 t=15 pos=5", "tag KMID=a t=16 pos=6"}));
}

TEST_F(OrvSimulatedPlayerTest, TheRateSetsTheSpeedAndZeroPauses) {
  auto& player = open({0, 0, false, {tag(10, "a")}});
  player.player().setRate(2.0f);
  EXPECT_EQ(player.player().rate(), 2.0f);
  advance(5);
  // At double speed the playhead covers 10 seconds of stream in 5 of the clock.
  EXPECT_EQ(take(), (Calls{"tag KMID=a t=5 pos=10"}));
  player.player().setRate(-1.0f);  // refused
  EXPECT_EQ(player.player().rate(), 2.0f);
  player.player().setRate(0.0f);
  EXPECT_EQ(player.playbackState(), OrvPlaybackState::paused);
  EXPECT_EQ(player.player().rate(), 0.0f);
  advance(1);
  EXPECT_EQ(player.currentTime(), 10);
}

// Positions that no nanosecond hits exactly, at a speed that magnifies each nanosecond a
// hundred-thousandfold: every tag still comes once, with the playhead exactly on it.
TEST_F(OrvSimulatedPlayerTest, AwkwardPositionsAtHighSpeedAreEachDeliveredOnce) {
  std::vector<OrvSimulatedEvent> events;
  std::vector<double> positions;
  for (int i = 1; i <= 300; ++i) {
    positions.push_back(i / 3.0 + 0.0123);
    events.push_back(tag(positions.back(), "t"));
  }
  // Keeps the raw doubles, because the Recorder's 12-digit text would hide small differences.
  class Positions : public OrvPlayerEventObserver {
   public:
    void onTimedMetadata(OrvPlayer& p, const std::vector<OrvMetadataItem>&) override {
      seen.push_back(p.currentTime());
    }
    std::vector<double> seen;
  };
  auto& player = open({0, 0, false, events});
  auto positionsSeen = std::make_shared<Positions>();
  player.registerObserver(positionsSeen);
  player.player().setRate(100000.0f);
  // The last position is 100.0123, reached after about 0.001 seconds at this speed, so 0.002
  // covers them all. One nanosecond moves the playhead by 0.0001, so the exact comparison below
  // holds only if the playhead is put on the tag's own position during the call.
  advance(0.002);
  EXPECT_EQ(positionsSeen->seen, positions);
}

TEST_F(OrvSimulatedPlayerTest, StopTellsWillStopOnALaterTurnThenTheStreamIsClosed) {
  auto& player = open({60, 0, false, {tag(8, "never")}});
  advance(5);
  player.stop();
  EXPECT_EQ(player.playbackState(), OrvPlaybackState::idle);
  EXPECT_TRUE(take().empty());
  runUntilIdle();
  // The playhead still stands where it stopped while the observers clean up.
  EXPECT_EQ(take(), (Calls{"willStop t=5 pos=5", "state 0 t=5 pos=0"}));
  EXPECT_EQ(player.currentTime(), 0);
  EXPECT_EQ(player.url(), "");
  // Playing on would have passed the tag at 8; a stopped stream must leave no timer behind for it.
  advance(10);
  EXPECT_TRUE(take().empty());
}

TEST_F(OrvSimulatedPlayerTest, MuteLifecycleAndGoneObservers) {
  auto& player = open({});
  auto passer = std::make_shared<Recorder>([] { return 0.0; });
  player.registerObserver(passer);
  player.setMuted(true);
  player.setMuted(true);  // no change, nothing to tell
  player.resignActive();
  player.becomeActive();
  // The player holds observers weakly, so the calls already waiting must cope with one that no
  // longer exists.
  passer.reset();  // goes away before it would be told
  player.setMuted(false);
  EXPECT_TRUE(take().empty());
  runUntilIdle();
  // The calls keep the order of the commands and the value each had when given: "muted" is still
  // told although the player is already unmuted by then.
  EXPECT_EQ(take(), (Calls{"muted", "resign t=0 pos=0", "active t=0 pos=0", "unmuted"}));
  EXPECT_FALSE(player.isMuted());
}

TEST_F(OrvSimulatedPlayerTest, ScriptsWithoutNumbersAreCleanedUpAndLogged) {
  std::vector<std::string> log;
  kalvora::platform::Log::setSink([&](std::string_view line) { log.emplace_back(line); });
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Positions that are not finite drop their event, -5 becomes 0, and the opening time of -1
  // counts as none. All of this together must produce a single log line.
  auto& player = create({nan,
                         -1,
                         false,
                         {tag(nan, "dropped"), tag(-5, "at zero"),
                          OrvSimulatedEvent::buffering(std::numeric_limits<double>::infinity(), 1),
                          OrvSimulatedEvent::buffering(2, nan), tag(3, "on time")}});
  player.handleUrl("https://cdn.example/bad.m3u8");
  // The sink refers to the local `log`, so it is removed before an ASSERT can leave the test.
  kalvora::platform::Log::setSink(nullptr);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("[OrvCore] ERROR "), std::string::npos) << log[0];
  advance(4);
  // A length that is no number counts as 0: the stream is live, the buffering takes no time.
  EXPECT_EQ(take(), (Calls{"ready t=0 pos=0", "buffering 1 rate=1 t=0 pos=0", "state 1 t=0 pos=0",
                           "tag KMID=at zero t=0 pos=0", "buffering 2 rate=1 t=2 pos=2",
                           "buffering 1 rate=1 t=2 pos=2", "tag KMID=on time t=3 pos=3"}));
  EXPECT_EQ(player.duration(), 0);
}

TEST_F(OrvSimulatedPlayerTest, APlayerThatGoesAwayFiresNothing) {
  open({60, 0, false, {tag(1, "a")}});
  // Leaves a call waiting on the main loop besides the timer for the tag, so the player is
  // destroyed with both kinds of work pending.
  player_->setMuted(true);
  player_.reset();
  advance(5);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(mainLoop().timerCount(), 0u);
}

// Commands from another thread while the main loop runs: ThreadSanitizer watches the state, and
// every observer call must still come on the main thread.
TEST_F(OrvSimulatedPlayerTest, CommandsFromAnotherThread) {
  std::vector<OrvSimulatedEvent> events;
  for (int i = 1; i <= 200; ++i) events.push_back(tag(i * 0.5, "t"));
  auto& player = open({0, 0, false, events});
  std::atomic<bool> done{false};
  std::thread commander([&] {
    for (int i = 0; i < 200; ++i) {
      if (i % 2 == 0)
        player.pause();
      else
        player.play();
      player.seekTo(i * 0.25);
      player.player().setRate(i % 3 == 0 ? 1.0f : 2.0f);
      (void)player.currentTime();
      player.setMuted(i % 2 == 0);
    }
    // Set last, so the main thread keeps running the loop for as long as commands may still
    // arrive, and the join afterwards has next to nothing to wait for.
    done = true;
  });
  while (!done) advance(0.1);
  commander.join();
  // Lets calls still waiting from the last commands come through. How the threads interleave
  // differs from run to run, so the test asks just that something was heard; TearDown() checks the
  // thread.
  advance(1);
  EXPECT_FALSE(recorder_->calls.empty());
}

}  // namespace
}  // namespace orvcore
