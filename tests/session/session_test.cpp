/*
 * Checks the state that sessions keep for a player: buffering, source, current advert, the break
 * list and the durations drawn from it. Most cases build a session directly, change it through its
 * setters and read it back through its accessors, with no server or run loop. The break list is
 * tested both under concurrent writers and through each kind of change at its ends. The stream
 * cases then give several session kinds the same breaks and compare their answers. Only the live
 * duration case swaps the process-wide clock, and it must put it back before it ends.
 */
#include "session/KLSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "kalvora/KRStream.h"
#include "kalvora/platform/Clock.h"
#include "kalvora/platform/Date.h"
#include "kalvora/platform/RunLoop.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "session/KLLivePauseSession.h"
#include "session/KLLiveSession.h"
#include "session/KLNonLinearSession.h"
#include "session/KLVLiveSession.h"

namespace kalvora {
namespace {

using platform::URL;

// Sets the times alone, in seconds; there is no identifier and no advert, so pre-roll and
// post-roll answers rest on start, end and duration.
std::shared_ptr<KLAdBreak> adBreak(double start, double end) {
  auto result = std::make_shared<KLAdBreak>();
  result->setStart(start);
  result->setEnd(end);
  return result;
}

TEST(KLSession, BufferingFollowsStallAndContinue) {
  KLSession session;
  session.stalled();
  EXPECT_TRUE(session.isBuffering());
  session.continued();
  EXPECT_FALSE(session.isBuffering());
}

TEST(KLSession, FailoverReplacesTheSourceButNotThePlayerUrl) {
  KLNonLinearSession session;
  session.setSource(URL::fromString("http://service.example/vod"));
  session.setPlayerUrl("http://cdn.example/vod/master.m3u8");
  // From here source() gives the backup, while streamSource() still gives the player URL set
  // above.
  session.setSourceAsFailover(*URL::fromString("http://backup.example/vod.m3u8"));
  EXPECT_TRUE(session.isFailover());
  EXPECT_EQ(session.source()->absoluteString(), "http://backup.example/vod.m3u8");
  EXPECT_EQ(session.streamSource()->absoluteString(), "http://cdn.example/vod/master.m3u8");
}

TEST(KLSession, CurrentAdvertIsGoneWithItsBreak) {
  KLSession session;
  auto advert = std::make_shared<KLAdvert>();
  session.setCurrentAdvert(advert);
  EXPECT_TRUE(session.isInAnAdvert());
  // The test held the only owning pointer, so this destroys the advert. The session must refer to
  // it without owning it, or the advert would outlive its break.
  advert.reset();
  EXPECT_FALSE(session.isInAnAdvert());
  EXPECT_EQ(session.currentAdvert(), nullptr);
}

TEST(KLSession, BreakListAccessorsAreAtomic) {
  KLNonLinearSession session;
  std::vector<std::thread> writers;
  // Four writers append 500 breaks each, so 2000 must remain if no append is lost. Nothing removes
  // breaks meanwhile, so a snapshot taken after a thread's own append can't be empty. The timeline
  // is read only to add a concurrent reader.
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&session] {
      for (int i = 0; i < 500; ++i) {
        session.appendAdBreak(std::make_shared<KLAdBreak>());
        auto snapshot = session.adBreakArray();
        (void)session.timeline();
        EXPECT_FALSE(snapshot.empty());
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(session.adBreakCount(), 2000u);
  session.removeLastAdBreak();
  EXPECT_EQ(session.adBreakArray().size(), 1999u);
}

TEST(KLSession, FirstAndLastBreakFollowEveryChangeOfTheList) {
  KLNonLinearSession session;
  const auto a = std::make_shared<KLAdBreak>();
  const auto b = std::make_shared<KLAdBreak>();
  const auto c = std::make_shared<KLAdBreak>();
  const auto ends = [&session] {
    return std::make_pair(session.firstAdBreak(), session.lastAdBreak());
  };
  using Ends = std::pair<std::shared_ptr<KLAdBreak>, std::shared_ptr<KLAdBreak>>;
  EXPECT_EQ(ends(), Ends(nullptr, nullptr));
  session.appendAdBreak(a);
  EXPECT_EQ(ends(), Ends(a, a));
  session.appendAdBreak(b);
  EXPECT_EQ(ends(), Ends(a, b));
  // Replaces the whole list: the first break changes from a to c while the last stays b.
  session.setAdBreakArray({c, b});
  EXPECT_EQ(ends(), Ends(c, b));
  session.removeLastAdBreak();
  EXPECT_EQ(ends(), Ends(c, c));
  // Takes out c, the last one left. The pairs made by ends() are temporaries, so at the end only
  // the local pointer may still count towards c.
  session.removeLastAdBreak();
  EXPECT_EQ(ends(), Ends(nullptr, nullptr));
  session.appendAdBreak(b);
  EXPECT_EQ(ends(), Ends(b, b));
  session.removeAllAdBreaks();
  EXPECT_EQ(ends(), Ends(nullptr, nullptr));
  // The session no longer holds a break it dropped.
  EXPECT_EQ(c.use_count(), 1);
}

TEST(KRStream, EachKindAnswersForItself) {
  auto live = std::make_shared<KLLiveSession>();
  auto vod = std::make_shared<KLNonLinearSession>();
  auto vlive = std::make_shared<KLVLiveSession>();
  auto livePause = std::make_shared<KLLivePauseSession>();
  const std::vector<std::pair<std::shared_ptr<KRStream>, std::int64_t>> kinds = {
      {live, 1}, {vod, 0}, {vlive, 2}, {livePause, 3}};
  for (const auto& [stream, mode] : kinds) {
    EXPECT_EQ(stream->streamIdentifier(), "0");
    EXPECT_EQ(stream->playbackMode(), mode);
    EXPECT_EQ(std::dynamic_pointer_cast<KLSession>(stream)->playbackMode(), mode);
    EXPECT_FALSE(stream->isFailover());
    EXPECT_FALSE(stream->streamSource());
  }
  EXPECT_EQ(live->adBreakCount(), 1u);  // the one live break
  EXPECT_FALSE(live->timeline());
  EXPECT_FALSE(live->adBreaks());
  EXPECT_EQ(vod->timeline()->size(), 0u);

  // Pre-roll at 0 and a break ending at the stream's end.
  for (const auto& session : {std::static_pointer_cast<KLNonLinearSession>(vod),
                              std::static_pointer_cast<KLNonLinearSession>(vlive),
                              std::static_pointer_cast<KLNonLinearSession>(livePause)}) {
    session->appendAdBreak(adBreak(0, 30));
    session->appendAdBreak(adBreak(3570, 3600));
    session->setDuration(3600);
  }
  // The same two breaks give three answers: both rolls for mode 0, only the pre-roll for mode 2
  // and neither for mode 3.
  EXPECT_TRUE(vod->hasPrerollAdBreak());
  EXPECT_TRUE(vod->hasPostrollAdBreak());
  EXPECT_TRUE(vlive->hasPrerollAdBreak());
  EXPECT_FALSE(vlive->hasPostrollAdBreak());
  EXPECT_FALSE(livePause->hasPrerollAdBreak());
  EXPECT_FALSE(livePause->hasPostrollAdBreak());
  EXPECT_EQ(vod->streamDuration(), 3600);
  EXPECT_EQ(vod->timeline()->size(), 2u);
  EXPECT_EQ(vod->adBreaks()->size(), 2u);

  // A pre-roll needs a start of exactly 0 and a length.
  KLNonLinearSession late;
  late.appendAdBreak(adBreak(0.5, 30));
  EXPECT_FALSE(late.hasPrerollAdBreak());
  KLNonLinearSession empty;
  // Starts at 0 but has no length, so it is no pre-roll; its end still matches the 0 passed to
  // hasPostRoll.
  empty.appendAdBreak(adBreak(0, 0));
  EXPECT_FALSE(empty.hasPrerollAdBreak());
  EXPECT_TRUE(empty.hasPostRoll(0));
}

TEST(KRStream, LiveDurationGrowsFromLiveStart) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::setClock(clock);
  KLLiveSession live;
  EXPECT_EQ(live.streamDuration(), 0);
  live.setLiveStart(platform::now());
  clock->advance(std::chrono::seconds(42));
  EXPECT_DOUBLE_EQ(live.streamDuration(), 42);
  // The expectations above don't abort on failure, so this is reached even then and later tests
  // don't inherit the stopped clock.
  platform::setClock(nullptr);
}

TEST(KRStream, LivePauseWindowCountsFromTheFirstWindow) {
  KLLivePauseSession session;
  EXPECT_FALSE(session.streamStart());
  EXPECT_EQ(session.streamWindowStart(), 0);
  EXPECT_EQ(session.streamDuration(), 0);
  // Any fixed date would do, as only the offsets from it are compared.
  const auto noon = platform::Date(std::chrono::hours(500000));
  session.setPdtInitial(noon);
  session.setPdtStart(platform::addSeconds(noon, 300));
  session.setPdtEnd(platform::addSeconds(noon, 2100));
  // The window runs from 300 to 2100 seconds after the initial date, so its size is 1800, while
  // the stream's duration counts from that date and is 2100.
  session.setDuration(1800);
  EXPECT_EQ(session.streamStart(), noon);
  EXPECT_DOUBLE_EQ(session.streamWindowStart(), 300);
  EXPECT_DOUBLE_EQ(session.streamWindowEnd(), 2100);
  EXPECT_DOUBLE_EQ(session.streamDuration(), 2100);
  EXPECT_DOUBLE_EQ(session.streamWindowSize(), 1800);
}

}  // namespace
}  // namespace kalvora
