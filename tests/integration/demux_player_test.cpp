// The demuxing player against HLS streams served from 127.0.0.1: readiness, tags at their times,
// the end of an on-demand stream, a live stream that appears late, bad streams, and stopping
// while the server is slow. The player plays in real time, so these tests take a few seconds
// each and wait for events with deadlines, never for fixed times.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kalvora/platform/Log.h"
#include "orvcore/OrvDemuxPlayer.h"
#include "support/LocalServer.h"
#include "tools/simulator/media/TsSegmentWriter.h"

namespace orvcore {
namespace {

using Clock = std::chrono::steady_clock;
using kalvora::simulator::Id3Cue;
using kalvora::simulator::makeTsSegment;
using kalvora::simulator::TsSegmentSpec;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Plays small generated HLS streams through the real player and compares what it tells its
// observer, and when, with the times written into the streams. The fixture starts a local server
// and registers a Recorder, which stores events from the player's thread under a mutex and wakes
// tests blocked in waitFor. playlist, segment and cue build the content, and the serve helpers
// publish it under matching names. A test serves content, calls handleUrl, waits for an event and
// then checks names, order and times. The server has to outlive the player that reads from it.
struct Event {
  std::string name;
  Clock::time_point at;
  std::string detail;  // a tag's KMID text
};

// Records what the player tells, with the time it was told.
class Recorder : public OrvPlayerEventObserver {
 public:
  void streamReadyToPlay(OrvPlayer&) override { add("ready"); }
  void onBufferingStateChanged(OrvPlayer& p) override {
    add(p.bufferingState() == OrvBufferingState::buffering ? "buffering" : "buffered");
  }
  void onPlaybackStateChanged(OrvPlayer& p) override {
    // The state goes into the name as its number. In the tests below 1 is playing, 2 paused, 3
    // failed and 4 ended.
    add("state " + std::to_string(static_cast<int>(p.playbackState())));
  }
  void onPlaybackEnded(OrvPlayer& p) override { add("ended", {}, &p); }
  void onOrvError(OrvPlayer&, std::int64_t code) override { add("error " + std::to_string(code)); }
  void onTimedMetadata(OrvPlayer& p, const std::vector<OrvMetadataItem>& items) override {
    std::string mid;
    for (const auto& item : items) {
      if (item.key == "KMID" && item.data && !item.data->empty()) {
        // The first byte of an ID3 text frame names its encoding and is left out. The check for
        // empty data above keeps begin() + 1 within range.
        mid.assign(item.data->begin() + 1, item.data->end());
      }
    }
    add("tag", mid, &p);
  }
  void willStop(OrvPlayer&) override { add("willStop"); }
  void onMuteStateChangeWithIsMuted(bool muted) override { add(muted ? "muted" : "unmuted"); }

  // Called on the player's thread after each event is recorded.
  std::function<void(OrvPlayer&, const std::string&)> then;

  // Returns true at once when the event is already in the list, so it cannot wait for a second
  // occurrence of the same name. It returns false when the limit passes.
  bool waitFor(const std::string& name, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return find(name) != nullptr; });
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Event& e : events()) out.push_back(e.name);
    return out;
  }
  std::vector<Event> named(const std::string& name) const {
    std::vector<Event> out;
    for (const Event& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

 private:
  void add(std::string name, std::string detail = {}, OrvPlayer* player = nullptr) {
    // name is moved into the list below, so the callback needs its own copy.
    const std::string copy = name;
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::move(name), Clock::now(), std::move(detail)});
      changed_.notify_all();
    }
    // Called after the lock is released: the callback may stop the player, which records willStop
    // and takes the same mutex again. It may also delete the player, so nothing here touches the
    // player afterwards. Of the events, just "tag" and "ended" pass a player and reach this call.
    if (player && then) then(*player, copy);
  }
  // The caller must hold mutex_. The pointer goes into events_ and may dangle once another event
  // is added.
  const Event* find(const std::string& name) const {
    for (const Event& e : events_) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Lists count segments of one second, numbered from first: playlist(0, 2, true) names seg0.ts and
// seg1.ts and closes the list. Without the end tag an HLS client takes the stream as live and
// loads the playlist again.
std::string playlist(int first, int count, bool ended) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                     std::to_string(first) + "\n";
  for (int i = first; i < first + count; ++i) {
    text += "#EXTINF:1.0,\nseg" + std::to_string(i) + ".ts\n";
  }
  if (ended) text += "#EXT-X-ENDLIST\n";
  return text;
}

// The index is also the start time in seconds, and cue times run on the same clock rather than
// from the start of the segment. A cue at 2.2 therefore belongs in segment(2).
std::string segment(int index, std::vector<Id3Cue> cues = {}) {
  TsSegmentSpec spec;
  spec.start = index;
  spec.duration = 1;
  spec.cues = std::move(cues);
  return makeTsSegment(spec);
}

Id3Cue cue(double time, const std::string& mid) {
  return {time, {{"KMID", mid}, {"KSEQ", "1:2"}, {"KTYP", "S"}}};
}

class DemuxPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start());
    OrvDemuxPlayer::Options options;
    // Few attempts and a short delay let a stream that never opens fail quickly.
    options.openAttempts = 3;
    options.retryDelay = 100ms;
    options.ioTimeout = 3000ms;
    player_ = std::make_unique<OrvDemuxPlayer>(options);
    player_->registerObserver(recorder_);
  }
  void TearDown() override {
    // The player goes first, so that its thread is no longer asking for data when the server
    // stops.
    player_.reset();
    server_.stop();
  }

  void serveSegments(const std::vector<std::string>& segments) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
      // Names follow the position in the vector, not the start time the segment was made with. The
      // discontinuity test relies on this.
      server_.serve("/seg" + std::to_string(i) + ".ts", 200, segments[i], "video/mp2t");
    }
  }
  void serveOnDemand(const std::vector<std::string>& segments) {
    server_.serve("/index.m3u8", 200, playlist(0, static_cast<int>(segments.size()), true),
                  "application/vnd.apple.mpegurl");
    serveSegments(segments);
  }

  kalvora::testing::LocalServer server_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::unique_ptr<OrvDemuxPlayer> player_;
};

TEST_F(DemuxPlayerTest, OnDemandStreamPlaysItsTagsOnTimeAndEnds) {
  serveOnDemand({segment(0, {cue(0.5, "first")}), segment(1), segment(2, {cue(2.2, "second")})});
  player_->handleUrl(server_.url("/index.m3u8"));
  ASSERT_TRUE(recorder_->waitFor("ready"));
  EXPECT_DOUBLE_EQ(player_->duration(), 3.0);
  // Playing is reported just after readiness, from the same thread: wait for it.
  ASSERT_TRUE(recorder_->waitFor("state 1"));
  EXPECT_EQ(player_->playbackState(), OrvPlaybackState::playing);
  EXPECT_EQ(player_->player().rate(), 1.0f);
  ASSERT_TRUE(recorder_->waitFor("ended"));

  const Clock::time_point ready = recorder_->named("ready").front().at;
  const auto tags = recorder_->named("tag");
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].detail, "first");
  EXPECT_EQ(tags[1].detail, "second");
  // Wall-clock times get a quarter of a second of tolerance. The playhead below is stream time and
  // is compared almost exactly.
  EXPECT_NEAR(secondsBetween(ready, tags[0].at), 0.5, 0.25);
  EXPECT_NEAR(secondsBetween(ready, tags[1].at), 2.2, 0.25);
  // The end is expected at 2.9 although the playlist adds up to 3.0.
  EXPECT_NEAR(secondsBetween(ready, recorder_->named("ended").front().at), 2.9, 0.25);
  EXPECT_NEAR(player_->currentTime(), 2.9, 1e-9);
  EXPECT_EQ(player_->playbackState(), OrvPlaybackState::ended);
  EXPECT_THAT(recorder_->names(),
              ElementsAre("ready", "state 1", "tag", "tag", "state 4", "ended"));

  player_->stop();
  // Checked without waiting: willStop must have been told by the time stop() returns.
  EXPECT_EQ(recorder_->names().back(), "willStop");
  EXPECT_EQ(player_->playbackState(), OrvPlaybackState::idle);
}

TEST_F(DemuxPlayerTest, LiveStreamThatAnswers404AtFirstStartsOnceItExists) {
  // The stream's clock starts with the test: a segment exists once its end has passed, and the
  // playlist answers 404 until two of them do.
  const Clock::time_point start = Clock::now();
  const std::vector<std::string> segments = {segment(0), segment(1, {cue(1.5, "live")}), segment(2),
                                             segment(3, {cue(3.2, "late")})};
  serveSegments(segments);
  server_.handle("/index.m3u8", [&](const httplib::Request&, httplib::Response& response) {
    // Two segments are added per second, up to four. After 0.9 s the count is 1 and the answer
    // 404, after 1.0 s it is 2 and the playlist appears, and from 2.0 s it is 4 and the list is
    // closed.
    const int available = std::min(4, static_cast<int>(secondsBetween(start, Clock::now()) * 2));
    if (available < 2) {
      response.status = 404;
      return;
    }
    response.set_content(playlist(0, available, available == 4), "application/vnd.apple.mpegurl");
  });
  // The fixture's three attempts, 100 ms apart, could be used up before the playlist appears after
  // a second. This player keeps the default number of attempts, and being a new object it needs
  // the recorder registered again.
  OrvDemuxPlayer::Options options;
  options.retryDelay = 300ms;
  player_ = std::make_unique<OrvDemuxPlayer>(options);
  player_->registerObserver(recorder_);
  player_->handleUrl(server_.url("/index.m3u8"));

  ASSERT_TRUE(recorder_->waitFor("ready"));
  // At least one 404 and the answer that opened the stream.
  EXPECT_GE(server_.requestCount("/index.m3u8"), 2u);
  // The playlist had no end tag when the stream was opened, so no length was known.
  EXPECT_DOUBLE_EQ(player_->duration(), 0.0);
  ASSERT_TRUE(recorder_->waitFor("ended"));
  const Clock::time_point ready = recorder_->named("ready").front().at;
  const auto tags = recorder_->named("tag");
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_NEAR(secondsBetween(ready, tags[0].at), 1.5, 0.25);
  EXPECT_NEAR(secondsBetween(ready, tags[1].at), 3.2, 0.25);
  EXPECT_THAT(recorder_->names(), Not(Contains("error 3")));
}

TEST_F(DemuxPlayerTest, StreamsThatCannotBeOpenedFail) {
  const std::string garbage(4000, 'x');
  struct Case {
    const char* name;
    std::function<void(kalvora::testing::LocalServer&)> serve;
    std::size_t playlistRequests;
  };
  // The last column is how often the playlist may be requested. A 404 is tried again until the
  // three attempts are used up, while an answer that arrives but cannot be played is final after
  // one.
  const std::vector<Case> cases = {
      {"404 for ever",
       [](kalvora::testing::LocalServer& s) { s.serve("/index.m3u8", 404, "not yet"); }, 3},
      {"not a playlist",
       [](kalvora::testing::LocalServer& s) { s.serve("/index.m3u8", 200, "hello"); }, 1},
      {"segments not TS",
       [&](kalvora::testing::LocalServer& s) {
         s.serve("/index.m3u8", 200, playlist(0, 2, true));
         s.serve("/seg0.ts", 200, garbage);
         s.serve("/seg1.ts", 200, garbage);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve(server_);
    // The server is shared by the cases, so the counts of the previous one must go before this
    // player starts.
    server_.clearRequests();
    auto recorder = std::make_shared<Recorder>();
    OrvDemuxPlayer::Options options;
    options.openAttempts = 3;
    options.retryDelay = 50ms;
    OrvDemuxPlayer player(options);
    player.registerObserver(recorder);
    player.handleUrl(server_.url("/index.m3u8"));
    ASSERT_TRUE(recorder->waitFor("error 3"));
    // The two threes are different things: the first is the playback state failed, the second the
    // code given to onOrvError. The state is told first.
    EXPECT_THAT(recorder->names(), ElementsAre("state 3", "error 3"));
    EXPECT_EQ(player.playbackState(), OrvPlaybackState::failed);
    EXPECT_EQ(server_.requestCount("/index.m3u8"), c.playlistRequests);
    player.stop();
    EXPECT_THAT(recorder->names(), ElementsAre("state 3", "error 3", "willStop"));
  }
}

TEST_F(DemuxPlayerTest, TagWhoseSizesLieIsSkippedAndTheRestPlays) {
  std::string lying = segment(0, {cue(0.3, "liar")});
  const std::size_t tag = lying.find("ID3\x04");
  ASSERT_NE(tag, std::string::npos);
  // The first frame's size, syncsafe, far beyond the tag.
  lying.replace(tag + 14, 4, "\x7f\x7f\x7f\x7f");
  serveOnDemand({lying, segment(1, {cue(1.4, "honest")})});
  std::vector<std::string> lines;
  std::mutex linesMutex;
  // The sink may be called on the player's thread, hence the mutex around lines.
  kalvora::platform::Log::setSink([&](std::string_view line) {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(line);
  });
  player_->handleUrl(server_.url("/index.m3u8"));
  ASSERT_TRUE(recorder_->waitFor("ended"));
  // Destroyed before the sink is removed and lines is read without the lock, so the player's
  // thread can no longer write to it.
  player_.reset();
  kalvora::platform::Log::setSink(nullptr);

  const auto tags = recorder_->named("tag");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].detail, "honest");
  EXPECT_THAT(lines, Contains(HasSubstr("skipped a timed ID3 tag at 0.3")));
}

TEST_F(DemuxPlayerTest, TruncatedSegmentEndsThePlaybackCleanly) {
  const std::string whole = segment(1, {cue(1.2, "cut")});
  serveOnDemand(
      {segment(0, {cue(0.2, "kept")}), whole.substr(0, whole.size() / 2 + 77), segment(2)});
  player_->handleUrl(server_.url("/index.m3u8"));
  ASSERT_TRUE(recorder_->waitFor("ended"));
  const auto tags = recorder_->named("tag");
  // At least one, because the tag in the cut segment may or may not survive. What matters is that
  // the one before it does.
  ASSERT_GE(tags.size(), 1u);
  EXPECT_EQ(tags[0].detail, "kept");
  EXPECT_THAT(recorder_->names(), Not(Contains("error 3")));
}

TEST_F(DemuxPlayerTest, TimestampJumpsAtADiscontinuityKeepThePace) {
  // A stitched advert: the third segment's timestamps jump a minute ahead, the fourth's back.
  std::string text = playlist(0, 2, false);
  text +=
      "#EXT-X-DISCONTINUITY\n#EXTINF:1.0,\nseg2.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:1.0,\n"
      "seg3.ts\n#EXT-X-ENDLIST\n";
  server_.serve("/index.m3u8", 200, text, "application/vnd.apple.mpegurl");
  serveSegments(
      {segment(0), segment(1), segment(60, {cue(60.5, "advert")}), segment(3, {cue(3.5, "back")})});
  player_->handleUrl(server_.url("/index.m3u8"));
  ASSERT_TRUE(recorder_->waitFor("ended", 15s));
  const Clock::time_point ready = recorder_->named("ready").front().at;
  const auto tags = recorder_->named("tag");
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_NEAR(secondsBetween(ready, tags[0].at), 2.5, 0.25);
  EXPECT_NEAR(secondsBetween(ready, tags[1].at), 3.5, 0.25);
  EXPECT_NEAR(secondsBetween(ready, recorder_->named("ended").front().at), 3.9, 0.25);
  EXPECT_NEAR(player_->currentTime(), 3.9, 1e-6);
}

TEST_F(DemuxPlayerTest, PausedPlayheadStandsStillAndResumes) {
  serveOnDemand({segment(0), segment(1, {cue(1.5, "after")})});
  player_->handleUrl(server_.url("/index.m3u8"));
  ASSERT_TRUE(recorder_->waitFor("ready"));
  player_->pause();
  ASSERT_TRUE(recorder_->waitFor("state 2"));
  EXPECT_EQ(player_->player().rate(), 0.0f);
  // Read after the pause has been reported, so the playhead should no longer move.
  const double pausedAt = player_->currentTime();
  // Long enough for the tag at 1.5 s had the playhead kept moving.
  EXPECT_FALSE(recorder_->waitFor("tag", 1800ms));
  EXPECT_EQ(player_->currentTime(), pausedAt);
  const Clock::time_point resumed = Clock::now();
  player_->play();
  ASSERT_TRUE(recorder_->waitFor("tag"));
  // What was left before the pause is what must pass after resuming: paused at 0.1, the tag is due
  // 1.4 s later.
  EXPECT_NEAR(secondsBetween(resumed, recorder_->named("tag").front().at), 1.5 - pausedAt, 0.25);
  EXPECT_EQ(player_->player().rate(), 1.0f);
  ASSERT_TRUE(recorder_->waitFor("ended"));
  // Whether the player reported playing before the pause reached its thread depends on timing.
  auto names = recorder_->names();
  if (names.size() > 1 && names[1] == "state 1") names.erase(names.begin() + 1);
  EXPECT_THAT(names, ElementsAre("ready", "state 2", "state 1", "tag", "state 4", "ended"));
}

TEST_F(DemuxPlayerTest, SeekOnDemandMovesThePlayheadAndItsTags) {
  serveOnDemand({segment(0, {cue(0.8, "skipped")}), segment(1), segment(2),
                 segment(3, {cue(3.4, "reached")})});
  player_->handleUrl(server_.url("/index.m3u8"));
  ASSERT_TRUE(recorder_->waitFor("ready"));
  const Clock::time_point seeked = Clock::now();
  player_->seekTo(3.0);
  // Waiting for the end gives the skipped tag at 0.8 time to show up if the seek had not dropped
  // it.
  ASSERT_TRUE(recorder_->waitFor("ended"));
  const auto tags = recorder_->named("tag");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].detail, "reached");
  // From 3.0 to the cue at 3.4 is 0.4 s. The playhead keeps stream time, so the end still reads
  // 3.9 and not 0.9.
  EXPECT_NEAR(secondsBetween(seeked, tags[0].at), 0.4, 0.25);
  EXPECT_NEAR(player_->currentTime(), 3.9, 1e-9);
}

TEST_F(DemuxPlayerTest, ASegmentThatArrivesLateMakesThePlayerBuffer) {
  serveOnDemand({segment(0), segment(1, {cue(1.2, "late")})});
  const std::string slow = segment(1, {cue(1.2, "late")});
  // Replaces the quick answer that serveOnDemand set up for this segment. The delay of 2.5 s
  // outlasts the one second of segment 0, so the player runs dry, but stays under the fixture's
  // ioTimeout of 3 s, so the request does not fail.
  server_.handle("/seg1.ts", [&, slow](const httplib::Request&, httplib::Response& response) {
    server_.pause(2500ms);
    response.set_content(slow, "video/mp2t");
  });
  player_->handleUrl(server_.url("/index.m3u8"));
  ASSERT_TRUE(recorder_->waitFor("ended"));
  EXPECT_THAT(recorder_->names(),
              ElementsAre("ready", "state 1", "buffering", "buffered", "tag", "state 4", "ended"));
  EXPECT_EQ(player_->bufferingState(), OrvBufferingState::ready);
}

TEST_F(DemuxPlayerTest, MuteChangesAreToldOnThePlayersThread) {
  serveOnDemand({segment(0)});
  player_->setMuted(true);  // before the stream: only remembered
  player_->handleUrl(server_.url("/index.m3u8"));
  ASSERT_TRUE(recorder_->waitFor("ready"));
  player_->setMuted(false);
  // Repeats the current value and must not be told a second time.
  player_->setMuted(false);
  ASSERT_TRUE(recorder_->waitFor("unmuted"));
  EXPECT_FALSE(player_->isMuted());
  ASSERT_TRUE(recorder_->waitFor("ended"));
  // Counted after the end, so a late duplicate would have had time to arrive.
  EXPECT_EQ(recorder_->named("unmuted").size(), 1u);
  EXPECT_TRUE(recorder_->named("muted").empty());
}

TEST_F(DemuxPlayerTest, AnObserverMayStopOrDestroyThePlayerFromItsCallback) {
  serveOnDemand({segment(0, {cue(0.2, "stop here")}), segment(1)});
  {
    SCOPED_TRACE("stop");
    auto recorder = std::make_shared<Recorder>();
    OrvDemuxPlayer player;
    // Runs on the player's thread, so stop() is called from inside the player's own callback and
    // must not wait for that thread to finish.
    recorder->then = [](OrvPlayer& p, const std::string& event) {
      if (event == "tag") p.stop();
    };
    player.registerObserver(recorder);
    player.handleUrl(server_.url("/index.m3u8"));
    ASSERT_TRUE(recorder->waitFor("willStop"));
    // Neither "state 4" nor "ended" follows: a stopped stream is not reported as played to its
    // end.
    EXPECT_THAT(recorder->names(), ElementsAre("ready", "state 1", "tag", "willStop"));
  }
  {
    SCOPED_TRACE("destroy");
    auto recorder = std::make_shared<Recorder>();
    // Owned by the callback from here on: only the player's thread touches it.
    auto* player = new OrvDemuxPlayer();
    std::promise<void> destroyed;
    recorder->then = [&destroyed](OrvPlayer& p, const std::string& event) {
      if (event != "tag") return;
      // Deletes through the base class reference, which needs a virtual destructor. The promise is
      // set afterwards, so the test goes on only once the destructor has returned.
      delete &p;
      destroyed.set_value();
    };
    player->registerObserver(recorder);
    player->handleUrl(server_.url("/index.m3u8"));
    // A limited wait, so that a destructor that blocks on its own thread fails the test instead of
    // hanging it.
    ASSERT_EQ(destroyed.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(recorder->waitFor("ended", 1500ms));
  }
}

TEST_F(DemuxPlayerTest, StopDuringASlowAnswerReturnsPromptly) {
  server_.handle("/index.m3u8", [&](const httplib::Request&, httplib::Response& response) {
    server_.pause(20s);
    response.set_content(playlist(0, 1, true), "application/vnd.apple.mpegurl");
  });
  player_->handleUrl(server_.url("/index.m3u8"));
  const Clock::time_point deadline = Clock::now() + 5s;
  // Waits until the server has the request, so that stop() interrupts an answer in progress and
  // not a connection still to be made.
  while (server_.requestCount("/index.m3u8") == 0 && Clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(server_.requestCount("/index.m3u8"), 1u);
  const Clock::time_point before = Clock::now();
  player_->stop();
  // Well below both the 20 s answer and the 3 s ioTimeout, so stop() cannot have waited for
  // either.
  EXPECT_LT(secondsBetween(before, Clock::now()), 1.0);
  // An opening cut short by stop() counts as no failure: neither a state nor an error is told.
  EXPECT_THAT(recorder_->names(), ElementsAre("willStop"));
}

}  // namespace
}  // namespace orvcore
