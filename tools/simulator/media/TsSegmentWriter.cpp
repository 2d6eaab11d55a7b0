/*
 * Builds one MPEG transport-stream segment in memory with FFmpeg: a small looping test picture as
 * video, with timed ID3 tags in a data stream beside it. The pictures are encoded once, on the
 * first call, and then shared read-only, so that later segments only need muxing. makeTsSegment
 * fetches them; muxSegment then turns seconds into 90 kHz ticks, merges tags and pictures in time
 * order and collects the muxer's output in a string. A failure at either stage comes back as an
 * empty segment with a reason in words.
 */
#include "tools/simulator/media/TsSegmentWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace kalvora::simulator {

namespace {

// Width and height must stay even, as the 4:2:0 chroma planes have half of each.
constexpr int kWidth = 64;
constexpr int kHeight = 36;
constexpr int kFramesPerSecond = 10;
constexpr std::int64_t kTicksPerSecond = 90000;
// 9000 ticks, the same tenth of a second as StreamPlan's frame. The two must change together, or
// planned segments no longer hold whole pictures.
constexpr std::int64_t kTicksPerFrame = kTicksPerSecond / kFramesPerSecond;
// Real streams do not start their clock at 0; ten seconds keeps every timestamp well clear of
// the muxer's PCR delay as well.
constexpr std::int64_t kTimestampOffset = 10 * kTicksPerSecond;
// Distinct pictures in the loop: one second of a bar sweeping across the frame.
constexpr int kPictureCount = kFramesPerSecond;

std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Deleters for unique_ptr. FFmpeg's free functions take the pointer's address and null it, which
// here touches only the deleter's own copy.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The encoded pictures, made once per process. Every picture is intra-coded, so any of them may
// open a segment and every segment starts on a keyframe whatever its start and length.
struct EncodedVideo {
  // Not empty when encoding failed; the other members must not be used then.
  std::string error;
  // Owned here and freed by the destructor; muxSegment copies it into each segment's video stream.
  AVCodecParameters* parameters = nullptr;
  std::vector<std::string> pictures;

  ~EncodedVideo() { avcodec_parameters_free(&parameters); }
};

// Draws a white bar on a dark vertical gradient. The bar is 6 columns wide: picture 0 has it at
// columns 0 to 5, picture 9 at 57 to 62.
void drawPicture(AVFrame& frame, int index) {
  const int barLeft = index * kWidth / kPictureCount;
  const int barWidth = kWidth / kPictureCount;
  for (int y = 0; y < kHeight; ++y) {
    // Rows lie linesize bytes apart, which may be more than the width because FFmpeg pads them.
    std::uint8_t* row = frame.data[0] + y * frame.linesize[0];
    for (int x = 0; x < kWidth; ++x) {
      row[x] = (x >= barLeft && x < barLeft + barWidth) ? 235 : static_cast<std::uint8_t>(16 + y);
    }
  }
  // The value 128 in both chroma planes means no colour.
  for (int plane = 1; plane < 3; ++plane) {
    for (int y = 0; y < kHeight / 2; ++y) {
      std::memset(frame.data[plane] + y * frame.linesize[plane], 128, kWidth / 2);
    }
  }
}

// Fills in the pictures and then the parameters, or sets the error and stops. The encoder is
// drained after each frame and once more after the flush.
void encodeVideo(EncodedVideo& out) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!codec) {
    out.error = "no MPEG-2 video encoder in this FFmpeg";
    return;
  }
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!context || !frame || !packet) {
    out.error = "out of memory";
    return;
  }
  context->width = kWidth;
  context->height = kHeight;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = AVRational{1, kFramesPerSecond};
  context->framerate = AVRational{kFramesPerSecond, 1};
  context->gop_size = 0;  // intra only
  context->max_b_frames = 0;
  // A fixed quantiser: the pictures are a test pattern, and small packets keep streams cheap.
  context->flags |= AV_CODEC_FLAG_QSCALE;
  // The encoder expects this quality in lambda units, hence the factor.
  context->global_quality = FF_QP2LAMBDA * 12;
  context->thread_count = 1;
  // Bit-exact output carries no encoder version, so the bytes do not change with FFmpeg builds.
  context->flags |= AV_CODEC_FLAG_BITEXACT;
  int status = avcodec_open2(context.get(), codec, nullptr);
  if (status < 0) {
    out.error = "cannot open the MPEG-2 video encoder: " + averror(status);
    return;
  }
  frame->format = context->pix_fmt;
  frame->width = kWidth;
  frame->height = kHeight;
  if ((status = av_frame_get_buffer(frame.get(), 0)) < 0) {
    out.error = "cannot allocate a picture: " + averror(status);
    return;
  }
  // Takes every packet that is ready. EAGAIN means that the encoder wants another frame and
  // AVERROR_EOF that the flush is complete, so both end the loop as a success.
  const auto drain = [&]() -> bool {
    for (;;) {
      const int received = avcodec_receive_packet(context.get(), packet.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
      if (received < 0) {
        out.error = "encoding failed: " + averror(received);
        return false;
      }
      // The bytes are copied, because the packet is released and used again.
      out.pictures.emplace_back(reinterpret_cast<const char*>(packet->data),
                                static_cast<std::size_t>(packet->size));
      av_packet_unref(packet.get());
    }
  };
  for (int i = 0; i < kPictureCount; ++i) {
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame one of its own before it is drawn over.
    if ((status = av_frame_make_writable(frame.get())) < 0) {
      out.error = "cannot write a picture: " + averror(status);
      return;
    }
    drawPicture(*frame, i);
    frame->pts = i;
    if ((status = avcodec_send_frame(context.get(), frame.get())) < 0) {
      out.error = "encoding failed: " + averror(status);
      return;
    }
    if (!drain()) return;
  }
  // A null frame starts the flush, which makes the encoder give out whatever it held back.
  avcodec_send_frame(context.get(), nullptr);
  if (!drain()) return;
  // muxSegment picks pictures by an index modulo kPictureCount, so exactly that many must exist.
  if (out.pictures.size() != static_cast<std::size_t>(kPictureCount)) {
    out.error = "the encoder gave " + std::to_string(out.pictures.size()) + " pictures, not " +
                std::to_string(kPictureCount);
    return;
  }
  out.parameters = avcodec_parameters_alloc();
  if (!out.parameters || avcodec_parameters_from_context(out.parameters, context.get()) < 0) {
    out.error = "cannot copy the encoder's parameters";
  }
}

// call_once makes concurrent first callers wait until the pictures are complete. A failure stays
// in the error member, and encoding is not tried again.
const EncodedVideo& encodedVideo() {
  static EncodedVideo video;
  static std::once_flag once;
  std::call_once(once, [] { encodeVideo(video); });
  return video;
}

// The muxer writes into this through its I/O context.
int appendToString(void* opaque, std::uint8_t* data, int size) {
  // The opaque pointer is the string given to avio_alloc_context. Returning the full size reports
  // that everything was written.
  static_cast<std::string*>(opaque)->append(reinterpret_cast<const char*>(data),
                                            static_cast<std::size_t>(size));
  return size;
}

// avformat_free_context leaves a caller's own I/O context alone, so that is freed first. Its
// buffer needs a separate call, and is reached through pb because FFmpeg may have replaced the one
// first allocated.
struct MuxerFree {
  void operator()(AVFormatContext* c) const {
    if (c->pb) {
      av_freep(&c->pb->buffer);
      avio_context_free(&c->pb);
    }
    avformat_free_context(c);
  }
};

// Rounds to the nearest tick: 0.1 gives 9000. The upper limit of 4294967296 ticks is about 47721
// seconds, above the 43200 that StreamPlan allows.
std::optional<std::int64_t> ticksAt(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  const double ticks = std::round(seconds * static_cast<double>(kTicksPerSecond));
  // Far below the 33-bit wrap of transport-stream timestamps, which nothing here handles.
  if (ticks < 0 || ticks > static_cast<double>(std::int64_t{1} << 32)) return std::nullopt;
  return static_cast<std::int64_t>(ticks);
}

std::string muxSegment(const TsSegmentSpec& spec, const EncodedVideo& video, std::string& error) {
  const std::optional<std::int64_t> start = ticksAt(spec.start);
  const std::optional<std::int64_t> length = ticksAt(spec.duration);
  if (!start || !length || *length <= 0) {
    error = "a segment needs a finite start of 0 or more and a positive duration";
    return {};
  }
  std::vector<std::pair<std::int64_t, std::string>> tags;
  for (const Id3Cue& cue : spec.cues) {
    const std::optional<std::int64_t> at = ticksAt(cue.time);
    if (!at) {
      error = "a cue needs a finite time of 0 or more";
      return {};
    }
    // Tags get the same offset as the pictures; without it they would come ten seconds early.
    tags.emplace_back(*at + kTimestampOffset, makeId3Tag(cue.frames));
  }
  // Stable, so that cues at the same time keep their order: in a segment of one frame, an advert's
  // "S" stays ahead of its "E".
  std::stable_sort(tags.begin(), tags.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  AVFormatContext* raw = nullptr;
  int status = avformat_alloc_output_context2(&raw, nullptr, "mpegts", nullptr);
  if (status < 0 || !raw) {
    error = "no transport-stream muxer: " + averror(status);
    return {};
  }
  std::unique_ptr<AVFormatContext, MuxerFree> muxer(raw);
  muxer->flags |= AVFMT_FLAG_BITEXACT;

  std::string bytes;
  constexpr int kBufferSize = 64 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) {
    error = "out of memory";
    return {};
  }
  muxer->pb = avio_alloc_context(buffer, kBufferSize, 1, &bytes, nullptr, appendToString, nullptr);
  if (!muxer->pb) {
    // Nothing else owns the buffer until the I/O context exists; from then on MuxerFree frees it.
    av_free(buffer);
    error = "out of memory";
    return {};
  }

  AVStream* videoStream = avformat_new_stream(muxer.get(), nullptr);
  AVStream* dataStream = avformat_new_stream(muxer.get(), nullptr);
  if (!videoStream || !dataStream ||
      avcodec_parameters_copy(videoStream->codecpar, video.parameters) < 0) {
    error = "cannot add the segment's streams";
    return {};
  }
  videoStream->time_base = AVRational{1, static_cast<int>(kTicksPerSecond)};
  dataStream->time_base = AVRational{1, static_cast<int>(kTicksPerSecond)};
  // No encoder stands behind this stream, so its parameters are set by hand. They must be in place
  // before the header is written.
  dataStream->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  dataStream->codecpar->codec_id = AV_CODEC_ID_TIMED_ID3;

  AVDictionary* options = nullptr;
  // Timestamps as given (the muxer would otherwise add its own delay to them), and each
  // segment's first packets flagged as a discontinuity: every segment is muxed on its own, so
  // its continuity counters cannot follow on from the previous segment's.
  av_dict_set(&options, "mpegts_copyts", "1", 0);
  av_dict_set(&options, "mpegts_flags", "+initial_discontinuity", 0);
  // Tables once at the segment's start, where a player that joins needs them, rather than at
  // every other picture of this low frame rate.
  av_dict_set(&options, "pat_period", "10", 0);
  av_dict_set(&options, "sdt_period", "10", 0);
  status = avformat_write_header(muxer.get(), &options);
  // The muxer takes out the options it knows and leaves the rest, so the dictionary is freed
  // before the status is looked at, on failure too.
  av_dict_free(&options);
  if (status < 0) {
    error = "the transport-stream muxer refused the streams: " + averror(status);
    return {};
  }

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!packet) {
    error = "out of memory";
    return {};
  }
  // Copies the payload into a new packet buffer and hands it to the muxer, which takes the buffer
  // over and leaves the packet blank. That is why one packet can serve all calls.
  const auto write = [&](int streamIndex, std::int64_t pts, const std::string& payload,
                         bool key) -> bool {
    if (payload.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
      error = "a packet is too large";
      return false;
    }
    if ((status = av_new_packet(packet.get(), static_cast<int>(payload.size()))) < 0) {
      error = "out of memory";
      return false;
    }
    std::memcpy(packet->data, payload.data(), payload.size());
    packet->stream_index = streamIndex;
    packet->pts = pts;
    // Without B-frames the decoding order is the display order, so both timestamps are equal.
    packet->dts = pts;
    if (key) packet->flags |= AV_PKT_FLAG_KEY;
    // The interleaving writer puts tags and pictures in timestamp order across the streams.
    if ((status = av_interleaved_write_frame(muxer.get(), packet.get())) < 0) {
      error = "the transport-stream muxer refused a packet: " + averror(status);
      return false;
    }
    return true;
  };

  // A length of 2.5 seconds is 225000 ticks and gives 25 pictures; a very short one still gets
  // one.
  const std::int64_t frameCount =
      std::max<std::int64_t>(1, (*length + kTicksPerFrame / 2) / kTicksPerFrame);
  // Pictures follow the stream's timeline, so a segment continues the loop where the previous
  // one left off.
  const std::int64_t firstFrame = (*start + kTicksPerFrame / 2) / kTicksPerFrame;
  std::size_t nextTag = 0;
  for (std::int64_t i = 0; i < frameCount; ++i) {
    const std::int64_t pts = *start + i * kTicksPerFrame + kTimestampOffset;
    // Tags due at or before a picture go in ahead of it, so a cue at the segment's start precedes
    // the first picture.
    while (nextTag < tags.size() && tags[nextTag].first <= pts) {
      if (!write(dataStream->index, tags[nextTag].first, tags[nextTag].second, true)) return {};
      ++nextTag;
    }
    // A segment that starts at 2.5 seconds has 25 as its first frame and opens with picture 5.
    const auto picture = static_cast<std::size_t>((firstFrame + i) % kPictureCount);
    if (!write(videoStream->index, pts, video.pictures[picture], true)) return {};
  }
  // Cues later than the last picture still belong to this segment and are written after it.
  for (; nextTag < tags.size(); ++nextTag) {
    if (!write(dataStream->index, tags[nextTag].first, tags[nextTag].second, true)) return {};
  }
  if ((status = av_write_trailer(muxer.get())) < 0) {
    error = "the transport-stream muxer failed to finish: " + averror(status);
    return {};
  }
  // Moves what is left in the I/O buffer into the string, which is complete only then.
  avio_flush(muxer->pb);
  return bytes;
}

// Writes 28 bits, seven to a byte with the top bit clear, as ID3 sizes require: 257 becomes 0, 0,
// 2, 1. Higher bits are dropped.
void putSyncsafe(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 21) & 0x7f));
  out.push_back(static_cast<char>((value >> 14) & 0x7f));
  out.push_back(static_cast<char>((value >> 7) & 0x7f));
  out.push_back(static_cast<char>(value & 0x7f));
}

// Big-endian with all eight bits of each byte in use: 257 becomes 0, 0, 1, 1.
void putPlain(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xff));
  out.push_back(static_cast<char>((value >> 16) & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
  out.push_back(static_cast<char>(value & 0xff));
}

}  // namespace

// An empty result means failure. The error pointer may be null; otherwise it receives the reason,
// or an empty string on success, so an old message does not linger.
std::string makeTsSegment(const TsSegmentSpec& spec, std::string* error) {
  std::string reason;
  const EncodedVideo& video = encodedVideo();
  std::string bytes;
  if (!video.error.empty()) {
    reason = video.error;
  } else {
    bytes = muxSegment(spec, video, reason);
  }
  if (bytes.empty() && reason.empty()) reason = "the muxer wrote nothing";
  if (error) *error = bytes.empty() ? reason : std::string();
  return bytes;
}

// Puts the frames together first, because the tag header in front of them states their total size.
// A major version other than 3 gives a version 4 tag; the two differ here in the version byte and
// in how frame sizes are written.
std::string makeId3Tag(const std::vector<Id3TextFrame>& frames, int majorVersion) {
  const bool v24 = majorVersion != 3;
  std::string body;
  for (const Id3TextFrame& frame : frames) {
    // A frame identifier is four characters; shorter ones are padded so the tag stays readable.
    std::string id = frame.id.substr(0, 4);
    id.resize(4, ' ');
    body += id;
    // One more than the text, for the encoding byte in front of it: "2.5" gives 4. The ten bytes
    // of the frame header are not counted.
    const auto size = static_cast<std::uint32_t>(frame.text.size() + 1);
    if (v24) {
      putSyncsafe(body, size);
    } else {
      putPlain(body, size);
    }
    body.append(2, '\0');  // frame flags
    // The text encoding, which in ID3v2.4 is UTF-8 for this value.
    body.push_back('\x03');
    body += frame.text;
  }
  std::string tag = "ID3";
  tag.push_back(static_cast<char>(v24 ? 4 : 3));
  tag.push_back('\0');  // revision
  tag.push_back('\0');  // flags
  // The tag's size is syncsafe in both versions, unlike the frame sizes, and leaves out the ten
  // bytes of the tag header.
  putSyncsafe(tag, static_cast<std::uint32_t>(body.size()));
  return tag + body;
}

}  // namespace kalvora::simulator
