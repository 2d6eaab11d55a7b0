// The stream generator's transport-stream segments, read back with libavformat's demuxer, and
// its ID3 tags byte by byte.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tools/simulator/media/TsSegmentWriter.h"

namespace kalvora::simulator {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;

// One packet as the demuxer returned it. The pts counts in the transport stream's 90 kHz clock, so
// 90000 is one second. The data is a copy, because libavformat's own buffer is released after each
// read.
struct DemuxedPacket {
  AVMediaType type;
  std::int64_t pts;
  bool key;
  std::string data;
};

// The result of demux(). Packets of different streams stay mixed in the order they were read, and
// of() picks out one media type without changing that order. An empty error means that the segment
// could be opened and its streams identified.
struct Demuxed {
  std::string error;
  std::vector<AVCodecID> codecs;
  std::vector<DemuxedPacket> packets;

  std::vector<DemuxedPacket> of(AVMediaType type) const {
    std::vector<DemuxedPacket> out;
    std::copy_if(packets.begin(), packets.end(), std::back_inserter(out),
                 [&](const DemuxedPacket& p) { return p.type == type; });
    return out;
  }
};

// The read position in a segment. It points at the caller's string without copying it, so the
// string has to outlive the demuxing.
struct Reader {
  const std::string* bytes;
  std::size_t offset = 0;
};

// Read callback for libavformat. It hands out at most the size asked for and reports the end with
// AVERROR_EOF, not with 0. Asked for 4096 bytes at a time, a string of 5000 gives 4096, then 904,
// then the end.
int readFromString(void* opaque, std::uint8_t* buffer, int size) {
  auto* reader = static_cast<Reader*>(opaque);
  const std::size_t left = reader->bytes->size() - reader->offset;
  if (left == 0) return AVERROR_EOF;
  const std::size_t n = std::min(left, static_cast<std::size_t>(size));
  std::memcpy(buffer, reader->bytes->data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

// Demuxes a segment held in memory with the transport-stream demuxer, as a player would.
Demuxed demux(const std::string& bytes) {
  Demuxed out;
  Reader reader{&bytes};
  constexpr int kBufferSize = 4096;
  // The buffer must come from av_malloc, since libavformat may free it and put another in its
  // place. That is why the cleanup frees io->buffer and not this pointer.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  AVIOContext* io =
      avio_alloc_context(buffer, kBufferSize, 0, &reader, readFromString, nullptr, nullptr);
  AVFormatContext* context = avformat_alloc_context();
  context->pb = io;
  // The format is named, so nothing depends on probing. On failure avformat_open_input frees the
  // context itself, which is why only the other branch closes it.
  if (avformat_open_input(&context, nullptr, av_find_input_format("mpegts"), nullptr) < 0) {
    out.error = "cannot open";
  } else {
    if (avformat_find_stream_info(context, nullptr) < 0) out.error = "no stream info";
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      out.codecs.push_back(context->streams[i]->codecpar->codec_id);
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
      const AVStream* stream = context->streams[packet->stream_index];
      out.packets.push_back({stream->codecpar->codec_type, packet->pts,
                             (packet->flags & AV_PKT_FLAG_KEY) != 0,
                             std::string(reinterpret_cast<const char*>(packet->data),
                                         static_cast<std::size_t>(packet->size))});
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // Closing the input leaves a caller-supplied pb alone, so the I/O context and its buffer are
    // freed separately afterwards, on both branches.
    avformat_close_input(&context);
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return out;
}

const std::vector<Id3TextFrame> kStartFrames = {
    {"KMID", "advert-1"}, {"KSEQ", "1:4"}, {"KTYP", "S"}, {"KDUR", "30.0"}};
const std::vector<Id3TextFrame> kMidFrames = {{"KMID", "advert-1"}, {"KSEQ", "2:4"}, {"KTYP", "M"}};

// Builds the segment from 6 s to 8 s with two cues and checks that frames and tags come back at
// the right times. Cue times are on the stream's timeline, so the one at 7.5 lies 1.5 s into the
// segment: 1.5 * 90000 = 135000 ticks after the first frame.
TEST(TsSegmentWriterTest, SegmentCarriesVideoAndTheTagsAtTheirTimes) {
  TsSegmentSpec spec;
  spec.start = 6;
  spec.duration = 2;
  spec.cues = {{6.0, kStartFrames}, {7.5, kMidFrames}};
  // Starts with a text so that the later check for an empty error proves that success clears it.
  std::string error = "unset";
  const std::string bytes = makeTsSegment(spec, &error);
  ASSERT_THAT(bytes, Not(IsEmpty())) << error;
  EXPECT_THAT(error, IsEmpty());
  // A transport stream consists of packets of 188 bytes, so a whole segment leaves no remainder.
  EXPECT_EQ(bytes.size() % 188, 0u);

  const Demuxed demuxed = demux(bytes);
  ASSERT_THAT(demuxed.error, IsEmpty());
  EXPECT_THAT(demuxed.codecs,
              ::testing::UnorderedElementsAre(AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_TIMED_ID3));

  const auto video = demuxed.of(AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(video.size(), 20u);  // 2 s at 10 fps
  // Absolute timestamps: the stream's time plus a fixed offset, never the segment's own zero.
  const std::int64_t first = video.front().pts;
  EXPECT_GT(first, 6 * 90000);
  for (std::size_t i = 0; i < video.size(); ++i) {
    // At 10 frames a second, neighbouring frames are 90000 / 10 = 9000 ticks apart.
    EXPECT_EQ(video[i].pts, first + static_cast<std::int64_t>(i) * 9000) << i;
  }
  EXPECT_TRUE(video.front().key);

  const auto tags = demuxed.of(AVMEDIA_TYPE_DATA);
  ASSERT_EQ(tags.size(), 2u);
  const std::vector<std::string> expected = {makeId3Tag(kStartFrames), makeId3Tag(kMidFrames)};
  const std::vector<std::int64_t> offsets = {0, 135000};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tags[i].pts - first, offsets[i]);
    // The demuxer hands the tag on without its first five bytes ("ID3", version, revision).
    ASSERT_GE(expected[i].size(), 5u);
    EXPECT_EQ(tags[i].data, expected[i].substr(5));
  }
}

// The last frame of the first segment stands at 0.9 s and the first frame of the second at 1.0 s,
// so the step across the boundary is the usual 9000 ticks. The second must open with a keyframe to
// be decodable without the first.
TEST(TsSegmentWriterTest, ConsecutiveSegmentsContinueTheTimelineAndEachStartsOnAKeyframe) {
  TsSegmentSpec one;
  one.start = 0;
  one.duration = 1;
  TsSegmentSpec two = one;
  two.start = 1;
  const Demuxed a = demux(makeTsSegment(one));
  const Demuxed b = demux(makeTsSegment(two));
  const auto videoA = a.of(AVMEDIA_TYPE_VIDEO);
  const auto videoB = b.of(AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(videoA.size(), 10u);
  ASSERT_EQ(videoB.size(), 10u);
  EXPECT_EQ(videoB.front().pts, videoA.back().pts + 9000);
  EXPECT_TRUE(videoB.front().key);
  EXPECT_THAT(a.of(AVMEDIA_TYPE_DATA), IsEmpty());
}

TEST(TsSegmentWriterTest, SameSpecGivesTheSameBytes) {
  TsSegmentSpec spec;
  spec.start = 3600;
  spec.duration = 4;
  spec.cues = {{3601.25, kStartFrames}};
  const std::string first = makeTsSegment(spec);
  // Without this, two failed calls would both return an empty string and count as equal.
  ASSERT_THAT(first, Not(IsEmpty()));
  EXPECT_EQ(makeTsSegment(spec), first);
}

// Each row spoils one value. NaN deserves its own row because every ordering comparison with it is
// false, so a plain range check can let it through. A refusal means an empty result together with
// an error text.
TEST(TsSegmentWriterTest, RefusesSpecsWithoutATimeline) {
  struct Case {
    const char* name;
    double start;
    double duration;
    double cue;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{"zero duration", 0, 0, 0}, Case{"negative start", -1, 1, 0},
                        Case{"infinite duration", 0, std::numeric_limits<double>::infinity(), 0},
                        Case{"cue without a time", 0, 1, nan}}) {
    SCOPED_TRACE(c.name);
    TsSegmentSpec spec;
    spec.start = c.start;
    spec.duration = c.duration;
    spec.cues = {{c.cue, kMidFrames}};
    std::string error;
    EXPECT_THAT(makeTsSegment(spec, &error), IsEmpty());
    EXPECT_THAT(error, Not(IsEmpty()));
  }
}

// Builds the same two frames as version 4 and version 3 tags and checks them at fixed offsets.
// Syncsafe coding keeps seven bits per byte: 201 = 1 * 128 + 73, hence 01 49.
TEST(TsSegmentWriterTest, Id3TagsUseTheSizeCodingOfTheirVersion) {
  // 200 bytes of text: a frame size of 201, which syncsafe coding writes as 0x01 0x49 and plain
  // coding as 0x00 0xc9.
  const std::vector<Id3TextFrame> frames = {{"KMID", std::string(200, 'a')}, {"KTYP", "S"}};
  struct Case {
    int version;
    std::string firstFrameSize;
  };
  for (const Case& c :
       {Case{4, std::string("\x00\x00\x01\x49", 4)}, Case{3, std::string("\x00\x00\x00\xc9", 4)}}) {
    SCOPED_TRACE(c.version);
    const std::string tag = makeId3Tag(frames, c.version);
    // Each frame has a 10-byte header, then one encoding byte and its text: 1 + 200 for the first
    // and 1 + 1 for the second. That makes 223, and the tag's own header adds 10 more.
    const std::size_t bodySize = (10 + 201) + (10 + 2);
    ASSERT_EQ(tag.size(), 10 + bodySize);
    EXPECT_EQ(tag.substr(0, 6), std::string("ID3") + static_cast<char>(c.version) + '\0' + '\0');
    // The tag size is syncsafe in both versions: 223 = 0x01 0x5f.
    EXPECT_EQ(tag.substr(6, 4), std::string("\x00\x00\x01\x5f", 4));
    EXPECT_EQ(tag.substr(10, 4), "KMID");
    EXPECT_EQ(tag.substr(14, 4), c.firstFrameSize);
    // Two flag bytes, both zero, then the encoding byte, where 3 stands for UTF-8.
    EXPECT_EQ(tag.substr(18, 3), std::string("\x00\x00\x03", 3));
    // The second frame starts after the tag header and the whole first frame: 10 + 10 + 201 = 221.
    EXPECT_EQ(tag.substr(221, 4), "KTYP");
    EXPECT_EQ(tag.substr(tag.size() - 2), "\x03S");
  }
}

}  // namespace
}  // namespace kalvora::simulator
