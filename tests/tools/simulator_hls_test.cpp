// The simulator's generated HLS streams: the live window as time passes, the ID3 cues of the
// advert segments read the way the library reads them, the on-demand playlist laid out by its
// VMAP and played through FFmpeg's own HLS reader, and the segments it refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "documents/KLVASTParser.h"
#include "documents/KLVMAPParser.h"
#include "kalvora/KRTimedMetadata.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "session/KLLiveSession.h"
#include "session/KLNonLinearSession.h"
#include "session/LiveSessionTestFixture.h"
#include "tools/simulator/AdServiceSimulator.h"
#include "tools/simulator/BuiltinScenarios.h"
#include "tools/simulator/HlsStreams.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/SimulatedDocuments.h"
#include "tools/simulator/media/StreamPlan.h"

namespace kalvora::simulator {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A cue as the player hands it to the library: its frames by identifier, and its time.
struct Cue {
  double time = 0;
  std::map<std::string, std::string> frames;
};

std::vector<Cue> cuesOf(const PlannedSegment& segment) {
  std::vector<Cue> cues;
  for (const Id3Cue& cue : segment.cues) {
    Cue entry{cue.time, {}};
    for (const Id3TextFrame& frame : cue.frames) entry.frames[frame.id] = frame.text;
    cues.push_back(std::move(entry));
  }
  return cues;
}

// The tag as the live session reads it (the adapter fills the record frame by frame).
std::shared_ptr<KRTimedMetadata> tagOf(const Cue& cue) {
  auto tag = std::make_shared<KRTimedMetadata>();
  tag->setMediaId(cue.frames.at("KMID"));
  EXPECT_TRUE(tag->setSequenceFromString(cue.frames.at("KSEQ")));
  tag->setType(cue.frames.at("KTYP"));
  return tag;
}

std::shared_ptr<const Scenario> builtin(const std::string& name) {
  for (Scenario& scenario : builtinScenarios()) {
    if (scenario.name == name) return std::make_shared<const Scenario>(std::move(scenario));
  }
  ADD_FAILURE() << "no built-in " << name;
  return nullptr;
}

// The adverts of a VAST text as the library's parser makes them for a live break.
KLAdBreak::AdvertList parsedAdverts(const std::string& vast) {
  auto adBreak = std::make_shared<KLAdBreak>();
  adBreak->setRawVAST(vast);
  KLVASTParser parser(std::make_shared<KLLiveSession>(), std::nullopt);
  EXPECT_TRUE(parser.parseDataInBreak(adBreak));
  return adBreak->advertArray();
}

TEST(StreamPlanTest, LiveCuesNameTheVASTAdvertsSegmentBySegment) {
  const auto scenario = builtin("live-stream");
  ASSERT_TRUE(scenario && scenario->stream);
  const StreamPlan plan = StreamPlan::live(*scenario->stream, HlsStreams::liveAdverts(*scenario));

  // What the live session will match the tags with: the klAdId and length of each advert.
  const auto adverts =
      parsedAdverts(scenario->analytics.front().body.render({"http://h", "live-stream", "S"}));
  ASSERT_EQ(adverts.size(), 2u);

  struct Expected {
    std::int64_t sequence;
    std::vector<std::string> cues;  // "KMID KSEQ KTYP KDUR @time"
  };
  const std::string first = adverts[0]->klAdId();
  const std::string second = adverts[1]->klAdId();
  const Expected expected[] = {
      {2, {}},
      {3, {first + " 1:3 S 3 @3"}},
      {4, {first + " 2:3 M 3 @4"}},
      {5, {first + " 3:3 M 3 @5", first + " 3:3 E 3 @5.9"}},
      {6, {second + " 1:4 S 4 @6"}},
      {7, {second + " 2:4 M 4 @7"}},
      {8, {second + " 3:4 M 4 @8"}},
      {9, {second + " 4:4 M 4 @9", second + " 4:4 E 4 @9.9"}},
      {10, {}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.sequence);
    const auto segment = plan.segment(e.sequence);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->startMilliseconds, e.sequence * 1000);
    EXPECT_EQ(segment->milliseconds, 1000);
    std::vector<std::string> cues;
    for (const Cue& cue : cuesOf(*segment)) {
      char time[16];
      std::snprintf(time, sizeof time, "%g", cue.time);
      cues.push_back(cue.frames.at("KMID") + " " + cue.frames.at("KSEQ") + " " +
                     cue.frames.at("KTYP") + " " + cue.frames.at("KDUR") + " @" + time);
    }
    EXPECT_THAT(cues, ElementsAreArray(e.cues));
  }
  EXPECT_EQ(adverts[0]->end(), 3);
  EXPECT_EQ(adverts[1]->end(), 4);
}

// The tags of a whole break, in stream order, as the library judges them one after the other:
// every advert begins at its first tag and ends at its last, and each tag follows the one before.
TEST(StreamPlanTest, LiveTagsFollowEachOtherAsTheLiveSessionExpects) {
  struct Case {
    const char* name;
    double segmentSeconds;
    std::vector<DocumentAd> ads;
    std::vector<std::int64_t> segmentsPerAd;
    std::int64_t lastSegmentMilliseconds;  // of the last advert
  };
  const Case cases[] = {
      {"whole segments", 1, {{"a_KL_1", "1", 3000}, {"b_KL_2", "2", 2000}}, {3, 2}, 1000},
      {"one-segment advert", 2, {{"a_KL_1", "1", 2000}, {"b_KL_2", "2", 1500}}, {1, 1}, 1500},
      {"a shorter last segment", 1, {{"a_KL_1", "1", 2500}}, {3}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamDescription stream;
    stream.segmentSeconds = c.segmentSeconds;
    stream.breakAt = 2.5;  // not on a boundary: the break waits for the next segment
    const StreamPlan plan = StreamPlan::live(stream, c.ads);
    const std::int64_t breakSegment = c.segmentSeconds == 1 ? 3 : 2;
    ASSERT_TRUE(plan.segment(breakSegment - 1));
    EXPECT_THAT(plan.segment(breakSegment - 1)->cues, IsEmpty());

    std::vector<std::shared_ptr<KRTimedMetadata>> tags;
    std::vector<std::int64_t> segmentsPerAd;
    std::int64_t sequence = breakSegment;
    std::int64_t lastSegmentMilliseconds = 0;
    for (const DocumentAd& ad : c.ads) {
      std::int64_t count = 0;
      for (;; ++sequence) {
        const auto segment = plan.segment(sequence);
        ASSERT_TRUE(segment);
        const auto cues = cuesOf(*segment);
        if (cues.empty() || cues.front().frames.at("KMID") != ad.mediaId) break;
        ++count;
        lastSegmentMilliseconds = segment->milliseconds;
        // Each advert segment is tagged where it begins.
        EXPECT_DOUBLE_EQ(cues.front().time, segment->startMilliseconds / 1000.0);
        for (const Cue& cue : cues) tags.push_back(tagOf(cue));
      }
      segmentsPerAd.push_back(count);
    }
    EXPECT_EQ(segmentsPerAd, c.segmentsPerAd);
    EXPECT_EQ(lastSegmentMilliseconds, c.lastSegmentMilliseconds);
    EXPECT_THAT(plan.segment(sequence)->cues, IsEmpty());

    std::shared_ptr<KRTimedMetadata> previous;
    std::vector<std::string> starts;
    std::vector<std::string> ends;
    for (const auto& tag : tags) {
      EXPECT_TRUE(tag->isLikelyToBeInExpectedSequence(previous)) << tag->mediaId();
      EXPECT_FALSE(tag->isDuplicateMeta(previous)) << tag->mediaId();
      if (tag->isFirstMetaDataTag()) starts.push_back(tag->mediaId());
      if (tag->isLastMetaDataTag()) ends.push_back(tag->mediaId());
      previous = tag;
    }
    std::vector<std::string> ids;
    for (const DocumentAd& ad : c.ads) ids.push_back(ad.mediaId);
    EXPECT_EQ(starts, ids);
    EXPECT_EQ(ends, ids);
    EXPECT_TRUE(tags.back()->isLastMetaDataTag());
  }
}

// The live-stream scenario's tags played into a live session at their stream times: each advert
// runs from its first segment to the end of its last, every beacon once, and the break closes
// with its last advert.
class PlannedTagsTest : public LiveSessionTest {};

TEST_F(PlannedTagsTest, ALiveSessionPlaysEveryAdvertFromItsFirstSegmentToTheEndOfItsLast) {
  const auto scenario = builtin("live-stream");
  ASSERT_TRUE(scenario && scenario->stream);
  const std::vector<DocumentAd> ads = HlsStreams::liveAdverts(*scenario);
  const StreamPlan plan = StreamPlan::live(*scenario->stream, ads);
  for (const DocumentAd& ad : ads) addAdvert(ad.mediaId, ad.milliseconds / 1000.0);

  std::vector<std::string> log;  // "<time> <event>"
  for (std::int64_t sequence = 0; sequence < 12; ++sequence) {
    for (const Cue& cue : cuesOf(*plan.segment(sequence))) {
      advance(cue.time - elapsedSeconds());
      auto tag = tagOf(cue);
      tag->setTimestamp(platform::now());
      session_->handleTimedMetaData(tag);
      char time[16];
      std::snprintf(time, sizeof time, "%g", cue.time);
      for (const std::string& event : takeEvents()) log.push_back(std::string(time) + " " + event);
    }
  }
  advance(30);
  EXPECT_THAT(takeEvents(), IsEmpty());
  EXPECT_THAT(log, ElementsAre("3 break start", "3 start 7001", "3 7001 impression", "3 7001 start",
                               "4 7001 firstQuartile", "5 7001 midpoint", "5.9 7001 thirdQuartile",
                               "5.9 7001 complete", "5.9 end 7001", "6 start 7002",
                               "6 7002 impression", "6 7002 start", "7 7002 firstQuartile",
                               "8 7002 midpoint", "9 7002 thirdQuartile", "9.9 7002 complete",
                               "9.9 end 7002", "9.9 break end"));
}

TEST(StreamPlanTest, OnDemandBreaksSitWhereTheVMAPPutsThem) {
  struct Case {
    const char* name;
    DocumentTimeline timeline;
    std::optional<double> contentSeconds;
    std::vector<std::pair<std::int64_t, std::int64_t>> breaks;  // expected [start, end) in ms
    std::int64_t total;
  };
  const DocumentAd twoSeconds{"a_KL_1", "1", 2000};
  const Case cases[] = {
      {"pre-roll and mid-roll",
       {10000, {{0, 2000, {twoSeconds}}, {5000, 4000, {twoSeconds, twoSeconds}}}},
       std::nullopt,
       {{0, 2000}, {5000, 9000}},
       10000},
      {"a break that would overlap the one before follows it",
       {8000, {{0, 2000, {twoSeconds}}, {0, 2000, {twoSeconds}}}},
       std::nullopt,
       {{0, 2000}, {2000, 4000}},
       8000},
      {"no stream duration: the content plus the breaks",
       {0, {{3000, 1500, {}}}},
       4.0,
       {{3000, 4500}},
       5500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamDescription stream;
    stream.contentSeconds = c.contentSeconds;
    const StreamPlan plan = StreamPlan::onDemand(stream, c.timeline);
    ASSERT_FALSE(plan.isLive());
    std::vector<std::int64_t> boundaries;
    std::int64_t end = 0;
    for (std::int64_t i = 0; i < plan.plannedSegments(); ++i) {
      const auto segment = plan.segment(i);
      EXPECT_EQ(segment->startMilliseconds, end) << "gap or overlap before segment " << i;
      EXPECT_THAT(segment->cues, IsEmpty());
      boundaries.push_back(segment->startMilliseconds);
      end = segment->startMilliseconds + segment->milliseconds;
    }
    boundaries.push_back(end);
    EXPECT_EQ(end, c.total);
    for (const auto& [start, stop] : c.breaks) {
      EXPECT_THAT(boundaries, ::testing::Contains(start));
      EXPECT_THAT(boundaries, ::testing::Contains(stop));
    }
    EXPECT_FALSE(plan.segment(plan.plannedSegments()));
  }
}

// The simulator with a clock the test moves.
class SimulatorHlsTest : public ::testing::Test {
 protected:
  SimulatorHlsTest() : simulator_(options()) {}

  void SetUp() override { ASSERT_TRUE(simulator_.start()); }

  AdServiceSimulator::Options options() {
    AdServiceSimulator::Options options;
    options.now = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed_.load()));
    };
    return options;
  }

  void setTime(double seconds) { elapsed_ = static_cast<std::int64_t>(seconds * 1000); }

  httplib::Result get(const std::string& path) const {
    httplib::Client client("127.0.0.1", simulator_.port());
    client.set_url_encode(false);
    client.set_read_timeout(std::chrono::seconds(10));
    return client.Get(path);
  }

  // The segment names of a media playlist and its media sequence.
  static std::pair<std::int64_t, std::vector<std::string>> window(const std::string& playlist) {
    std::int64_t sequence = -1;
    std::vector<std::string> names;
    std::istringstream lines(playlist);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) sequence = std::stoll(line.substr(22));
      if (!line.empty() && line[0] != '#') names.push_back(line);
    }
    return {sequence, names};
  }

  std::atomic<std::int64_t> elapsed_{1'000'000};
  AdServiceSimulator simulator_;
};

TEST_F(SimulatorHlsTest, TheLiveWindowSlidesWithTimeOnEachSessionsOwnTimeline) {
  // The master playlist leads the player to the stream of its session.
  auto master = get("/live/live-stream/master.m3u8;jsessionid=P1");
  ASSERT_TRUE(master);
  EXPECT_THAT(master->body, HasSubstr("\nstream.m3u8;jsessionid=P1\n"));

  struct Step {
    double seconds;  // since the session's first playlist request
    std::int64_t sequence;
    std::vector<std::string> names;
  };
  const Step steps[] = {
      {0, 0, {"seg-0.ts?session=P1"}},
      {2.5, 0, {"seg-0.ts?session=P1", "seg-1.ts?session=P1", "seg-2.ts?session=P1"}},
      {10.2,
       5,
       {"seg-5.ts?session=P1", "seg-6.ts?session=P1", "seg-7.ts?session=P1", "seg-8.ts?session=P1",
        "seg-9.ts?session=P1", "seg-10.ts?session=P1"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.seconds);
    setTime(1000 + step.seconds);
    auto playlist = get("/live/live-stream/stream.m3u8;jsessionid=P1");
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->status, 200);
    EXPECT_THAT(playlist->body, HasSubstr("#EXT-X-TARGETDURATION:1\n"));
    EXPECT_THAT(playlist->body, ::testing::Not(HasSubstr("#EXT-X-ENDLIST")));
    EXPECT_EQ(window(playlist->body), std::make_pair(step.sequence, step.names));
  }
  // A session that comes later starts at the beginning of its own timeline.
  auto other = get("/live/live-stream/stream.m3u8;jsessionid=P2");
  EXPECT_EQ(window(other->body).first, 0);
  EXPECT_THAT(window(other->body).second, ElementsAre("seg-0.ts?session=P2"));

  // A segment is there once it has begun on its session's timeline, not before.
  EXPECT_EQ(get("/live/live-stream/seg-10.ts?session=P1")->status, 200);
  EXPECT_EQ(get("/live/live-stream/seg-11.ts?session=P1")->status, 404);
  EXPECT_EQ(get("/live/live-stream/seg-1.ts?session=P2")->status, 404);
}

TEST_F(SimulatorHlsTest, SegmentsItDoesNotHaveAnswer404) {
  setTime(1000);
  ASSERT_EQ(get("/live/live-stream/stream.m3u8;jsessionid=P1")->status, 200);
  const char* paths[] = {
      "/live/live-stream/seg-99999.ts?session=P1",    // not begun
      "/live/live-stream/seg-0.ts?session=NEVER",     // a session without a timeline
      "/live/live-stream/seg-x.ts?session=P1",        // not a number
      "/live/live-stream/seg--1.ts?session=P1",       // negative
      "/live/live-stream/seg-0.ts.ts?session=P1",     // another name
      "/live/live-stream/other/seg-0.ts?session=P1",  // another folder
      "/live/vod-stream/seg-14.ts",                   // past the on-demand end
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto answer = get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }
  EXPECT_EQ(get("/live/live-stream/seg-0.ts?session=P1")->status, 200);
  EXPECT_EQ(get("/live/vod-stream/seg-13.ts")->status, 200);
  EXPECT_EQ(get("/live/live-stream/seg-0.ts?session=bad%20id")->status, 400);
}

TEST_F(SimulatorHlsTest, ConcurrentRequestsForNewSegmentsGetTheSameBytes) {
  constexpr int kThreads = 4;
  constexpr int kSegments = 14;
  std::vector<std::vector<std::string>> bodies(kThreads, std::vector<std::string>(kSegments));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSegments; ++i) {
        // Each thread walks the stream from another place, so that first requests collide.
        const int n = (i + t * 3) % kSegments;
        if (auto answer = get("/live/vod-stream/seg-" + std::to_string(n) + ".ts")) {
          if (answer->status == 200) bodies[t][n] = answer->body;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int n = 0; n < kSegments; ++n) {
    SCOPED_TRACE(n);
    ASSERT_FALSE(bodies[0][n].empty());
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(bodies[t][n], bodies[0][n]);
  }
}

// Reads a transport-stream segment from memory with libavformat.
struct DemuxedSegment {
  std::vector<std::int64_t> videoPts;
  std::vector<std::pair<std::int64_t, std::string>> id3;  // pts and payload
};

struct MemoryReader {
  const std::string* bytes;
  std::size_t offset = 0;
};

int readMemory(void* opaque, std::uint8_t* buffer, int size) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  const std::size_t n = std::min(reader->bytes->size() - reader->offset, std::size_t(size));
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, reader->bytes->data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

// Packets of every stream of an opened input, in the time base of 90 kHz.
void readPackets(AVFormatContext* input, DemuxedSegment& out) {
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(input, packet) >= 0) {
    const AVStream* stream = input->streams[packet->stream_index];
    const std::int64_t pts = av_rescale_q(packet->pts, stream->time_base, AVRational{1, 90000});
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) out.videoPts.push_back(pts);
    if (stream->codecpar->codec_id == AV_CODEC_ID_TIMED_ID3) {
      out.id3.emplace_back(pts, std::string(reinterpret_cast<const char*>(packet->data),
                                            static_cast<std::size_t>(packet->size)));
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
}

DemuxedSegment demux(const std::string& bytes) {
  DemuxedSegment out;
  MemoryReader reader{&bytes};
  constexpr int kBuffer = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &reader, readMemory, nullptr, nullptr);
  AVFormatContext* input = avformat_alloc_context();
  input->pb = io;
  if (avformat_open_input(&input, nullptr, av_find_input_format("mpegts"), nullptr) == 0) {
    avformat_find_stream_info(input, nullptr);
    readPackets(input, out);
    avformat_close_input(&input);
  } else {
    ADD_FAILURE() << "libavformat does not read the segment";
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return out;
}

// The text frames of an ID3 v2.4 tag, without their encoding byte. This libavformat's
// transport-stream demuxer hands a tag on without its first five bytes ("ID3", version and
// revision); they are put back.
std::map<std::string, std::string> id3Frames(std::string tag) {
  if (!tag.starts_with("ID3")) tag = std::string("ID3\x04\x00", 5) + tag;
  std::map<std::string, std::string> frames;
  if (tag.size() < 10 || tag.compare(0, 3, "ID3") != 0) return frames;
  auto syncsafe = [&](std::size_t at) {
    std::size_t value = 0;
    for (int i = 0; i < 4; ++i)
      value = value << 7 | (static_cast<unsigned char>(tag[at + i]) & 0x7f);
    return value;
  };
  const std::size_t end = std::min(tag.size(), 10 + syncsafe(6));
  for (std::size_t at = 10; at + 10 <= end;) {
    const std::size_t size = syncsafe(at + 4);
    if (size == 0 || at + 10 + size > end) break;
    frames[tag.substr(at, 4)] = tag.substr(at + 11, size - 1);
    at += 10 + size;
  }
  return frames;
}

TEST_F(SimulatorHlsTest, AnAdvertSegmentCarriesItsTagsOnItsFirstAndLastFrames) {
  setTime(1000);
  ASSERT_EQ(get("/live/live-stream/stream.m3u8;jsessionid=P1")->status, 200);
  setTime(1010);
  auto segment = get("/live/live-stream/seg-5.ts?session=P1");  // the first advert's last
  ASSERT_TRUE(segment);
  ASSERT_EQ(segment->status, 200);
  EXPECT_EQ(segment->get_header_value("Content-Type"), "video/mp2t");
  // Generated once: the cached bytes are the same.
  EXPECT_EQ(get("/live/live-stream/seg-5.ts?session=P1")->body, segment->body);

  const DemuxedSegment demuxed = demux(segment->body);
  ASSERT_EQ(demuxed.videoPts.size(), 10u);  // one second of the generated video
  ASSERT_EQ(demuxed.id3.size(), 2u);
  EXPECT_EQ(demuxed.id3[0].first, demuxed.videoPts.front());
  EXPECT_EQ(demuxed.id3[1].first, demuxed.videoPts.back());
  using Frames = std::map<std::string, std::string>;
  EXPECT_EQ(id3Frames(demuxed.id3[0].second),
            (Frames{{"KMID", "7001"}, {"KSEQ", "3:3"}, {"KTYP", "M"}, {"KDUR", "3"}}));
  EXPECT_EQ(id3Frames(demuxed.id3[1].second),
            (Frames{{"KMID", "7001"}, {"KSEQ", "3:3"}, {"KTYP", "E"}, {"KDUR", "3"}}));

  // Content segments carry none.
  EXPECT_THAT(demux(get("/live/live-stream/seg-2.ts?session=P1")->body).id3, IsEmpty());
}

// FFmpeg's own HLS reader plays the on-demand stream from the player URL that the library
// derives from the VMAP: one continuous timeline, as long as the VMAP says, with the breaks
// starting and ending on segment boundaries.
TEST_F(SimulatorHlsTest, TheOnDemandStreamPlaysTheVMAPTimeline) {
  auto vmap = get("/vmap/vod-stream");
  ASSERT_TRUE(vmap);
  ASSERT_EQ(vmap->status, 200);
  auto session = std::make_shared<KLNonLinearSession>();
  KLVMAPParser parser(session, 0);
  ASSERT_TRUE(parser.parseVMAPData(vmap->body));
  const std::string playerUrl = "http://" + session->hostnode() + session->suffix();
  const auto breaks = session->adBreakArray();
  ASSERT_EQ(breaks.size(), 2u);
  EXPECT_EQ(breaks[0]->start(), 0);
  EXPECT_EQ(breaks[1]->start(), 6);

  auto playlist = get(playerUrl.substr(playerUrl.find('/', 7)));
  ASSERT_TRUE(playlist);
  EXPECT_THAT(playlist->body, HasSubstr("#EXT-X-PLAYLIST-TYPE:VOD\n"));
  EXPECT_THAT(playlist->body, ::testing::EndsWith("#EXT-X-ENDLIST\n"));
  std::vector<double> boundaries{0};
  std::istringstream lines(playlist->body);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#EXTINF:"))
      boundaries.push_back(boundaries.back() + std::stod(line.substr(8)));
  }
  EXPECT_DOUBLE_EQ(boundaries.back(), session->duration());
  for (const auto& adBreak : breaks) {
    EXPECT_THAT(boundaries, ::testing::Contains(adBreak->start()));
    EXPECT_THAT(boundaries, ::testing::Contains(adBreak->end()));
  }

  AVFormatContext* input = nullptr;
  ASSERT_EQ(avformat_open_input(&input, playerUrl.c_str(), nullptr, nullptr), 0);
  DemuxedSegment played;
  readPackets(input, played);
  avformat_close_input(&input);
  ASSERT_EQ(played.videoPts.size(), 140u);  // 14 s at ten frames a second
  for (std::size_t i = 1; i < played.videoPts.size(); ++i) {
    ASSERT_EQ(played.videoPts[i] - played.videoPts[i - 1], 9000) << "frame " << i;
  }
  EXPECT_THAT(played.id3, IsEmpty());
}

// A folder of scenario folders that removes itself.
class TempScenarios {
 public:
  TempScenarios()
      : root_(std::filesystem::temp_directory_path() /
              ("simulator-hls-test-" + std::to_string(::getpid()))) {}
  ~TempScenarios() { std::filesystem::remove_all(root_); }
  std::filesystem::path add(const std::string& name, const std::string& scenarioJSON) {
    std::filesystem::create_directories(root_ / name);
    std::ofstream(root_ / name / "scenario.json") << scenarioJSON;
    return root_ / name;
  }

 private:
  std::filesystem::path root_;
};

TEST(ScenarioStreamTest, ScenarioFilesDescribeTheirStream) {
  TempScenarios folder;
  std::string error;
  const auto dir = folder.add("file-stream", R"({
    "stream": {"segmentSeconds": 2, "windowSegments": 3, "breakAt": 6},
    "analytics": ["vast.xml"]
  })");
  std::ofstream(dir / "vast.xml") << simulatedVASTDocument({{"x", 9001, 4}});
  const auto loaded = ScenarioLoader::loadScenario(dir, error);
  ASSERT_TRUE(loaded) << error;
  ASSERT_TRUE(loaded->stream);
  EXPECT_EQ(loaded->stream->segmentSeconds, 2);
  EXPECT_EQ(loaded->stream->windowSegments, 3);
  EXPECT_THAT(loaded->master.render({"B", "file-stream", "ID"}),
              HasSubstr("\nstream.m3u8;jsessionid=ID\n"));
  const StreamPlan plan = StreamPlan::live(*loaded->stream, HlsStreams::liveAdverts(*loaded));
  EXPECT_EQ(plan.targetDuration(), 2);
  EXPECT_EQ(cuesOf(*plan.segment(3)).front().frames.at("KSEQ"), "1:2");
  EXPECT_EQ(cuesOf(*plan.segment(3)).front().frames.at("KMID"), "9001");

  const std::pair<const char*, const char*> refused[] = {
      {R"({"stream": {"segmentSeconds": 0}})", "\"segmentSeconds\" must be a number"},
      {R"({"stream": {"windowSegments": 0}})", "\"windowSegments\" must be a whole number"},
      {R"({"stream": {"breakAt": "soon"}})", "\"breakAt\" must be a number"},
      {R"({"stream": {"length": 3}})", "unknown key \"length\" in \"stream\""},
      {R"({"stream": 3})", "\"stream\" must be an object"},
      {R"({"stream": {}, "pauseTag": true})", "\"pauseTag\" does not go with \"stream\""},
  };
  for (const auto& [json, message] : refused) {
    SCOPED_TRACE(json);
    error.clear();
    EXPECT_FALSE(ScenarioLoader::loadScenario(folder.add("bad", json), error));
    EXPECT_THAT(error, HasSubstr(message));
  }
}

}  // namespace
}  // namespace kalvora::simulator
