#include "integration/player/DemuxReader.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <string_view>

namespace orvcore {

namespace {

constexpr AVRational kTicks{1, 90000};

std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Answers that a live stream gives before its first segment exists, or while a server recovers.
bool mayChange(int code) {
  return code == AVERROR_HTTP_NOT_FOUND || code == AVERROR_HTTP_SERVER_ERROR;
}

// The protocols a stream of this URL may use: its own family, never another. Encrypted
// segments come through "crypto" on top of the same family.
const char* protocolsFor(std::string_view url) {
  if (url.starts_with("https://") || url.starts_with("http://")) {
    return "http,https,tcp,tls,crypto";
  }
  return "file,crypto";
}

}  // namespace

DemuxReader::DemuxReader(std::function<bool()> interrupted)
    : interrupted_(std::move(interrupted)) {}

DemuxReader::~DemuxReader() { avformat_close_input(&context_); }

int DemuxReader::interruptCallback(void* opaque) {
  auto* self = static_cast<DemuxReader*>(opaque);
  return self->interrupted_ && self->interrupted_() ? 1 : 0;
}

bool DemuxReader::open(const std::string& url, const Settings& settings,
                       const std::function<bool(std::chrono::milliseconds)>& wait,
                       std::string& error) {
  const int attempts = settings.openAttempts < 1 ? 1 : settings.openAttempts;
  for (int attempt = 1;; ++attempt) {
    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
      error = "out of memory";
      return false;
    }
    context->interrupt_callback = AVIOInterruptCB{&DemuxReader::interruptCallback, this};
    AVDictionary* options = nullptr;
    const std::string timeout = std::to_string(
        std::chrono::duration_cast<std::chrono::microseconds>(settings.ioTimeout).count());
    // rw_timeout bounds every read and reaches the segment requests as well; "timeout" is the
    // HTTP connection's own.
    av_dict_set(&options, "rw_timeout", timeout.c_str(), 0);
    av_dict_set(&options, "timeout", timeout.c_str(), 0);
    av_dict_set(&options, "protocol_whitelist", protocolsFor(url), 0);
    av_dict_set(&options, "format_whitelist", "hls,mpegts", 0);
    // The segments' probing would otherwise read seconds of a live stream before it can start.
    av_dict_set(&options, "analyzeduration", "200000", 0);
    // Fetching the next segment early means waiting for its answer inside the current read,
    // which would stall playback behind a slow server instead of using what has arrived.
    av_dict_set(&options, "http_multiple", "0", 0);
    int status = avformat_open_input(&context, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status >= 0) {
      context_ = context;
      break;
    }
    // A failed open frees the context itself.
    if (status == AVERROR_EXIT || (interrupted_ && interrupted_())) {
      error = "stopped while opening";
      return false;
    }
    if (!mayChange(status) || attempt >= attempts) {
      // Without the query, which may carry a viewer's token.
      error = "cannot open " + url.substr(0, url.find('?')) + ": " + averror(status) +
              " (attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) + ")";
      return false;
    }
    if (!wait(settings.retryDelay)) {
      error = "stopped while opening";
      return false;
    }
  }

  id3Streams_.assign(context_->nb_streams, false);
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    AVStream* stream = context_->streams[i];
    const AVCodecParameters* codec = stream->codecpar;
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO && videoStream_ < 0) {
      videoStream_ = static_cast<int>(i);
    } else if (codec->codec_id == AV_CODEC_ID_TIMED_ID3) {
      id3Streams_[i] = true;
    } else {
      stream->discard = AVDISCARD_ALL;
    }
  }
  if (videoStream_ < 0) {
    error = "the stream has no video";
    return false;
  }
  // An HLS stream knows its length only when its playlist is complete.
  live_ = context_->duration == AV_NOPTS_VALUE || context_->duration <= 0;
  duration_ = live_ ? 0 : static_cast<double>(context_->duration) / AV_TIME_BASE;
  return true;
}

DemuxReader::Result DemuxReader::read(DemuxedPacket& out, std::string& error) {
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    error = "out of memory";
    return Result::failed;
  }
  Result result = Result::failed;
  for (;;) {
    const int status = av_read_frame(context_, packet);
    if (status == AVERROR_EOF) {
      result = Result::end;
      break;
    }
    if (status == AVERROR_EXIT || (status < 0 && interrupted_ && interrupted_())) {
      result = Result::interrupted;
      break;
    }
    if (status < 0) {
      error = "cannot read the stream: " + averror(status);
      break;
    }
    const int index = packet->stream_index;
    const bool video = index == videoStream_;
    const bool id3 = index >= 0 && static_cast<std::size_t>(index) < id3Streams_.size() &&
                     id3Streams_[static_cast<std::size_t>(index)];
    const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if ((!video && !id3) || time == AV_NOPTS_VALUE) {
      av_packet_unref(packet);
      continue;
    }
    out.kind = video ? DemuxedPacket::Kind::video : DemuxedPacket::Kind::id3;
    out.pts = av_rescale_q(time, context_->streams[index]->time_base, kTicks);
    // Only the tags' bytes matter; a video packet is paced, not shown.
    if (id3) {
      out.data.assign(packet->data, packet->data + packet->size);
    } else {
      out.data.clear();
    }
    result = Result::packet;
    break;
  }
  av_packet_free(&packet);
  return result;
}

bool DemuxReader::seek(double seconds, std::int64_t origin, std::string& error) {
  if (live_) {
    error = "a live stream is not seekable";
    return false;
  }
  const auto offset = static_cast<std::int64_t>(seconds * AV_TIME_BASE);
  // This libavformat's HLS demuxer counts seek targets from the start of the playlist; a
  // demuxer that takes stream timestamps gets the absolute one.
  int status = av_seek_frame(context_, -1, offset, AVSEEK_FLAG_BACKWARD);
  if (status < 0) {
    status = av_seek_frame(context_, -1, av_rescale_q(origin, kTicks, AVRational{1, AV_TIME_BASE}) + offset,
                           AVSEEK_FLAG_BACKWARD);
  }
  if (status < 0) {
    error = "cannot seek to " + std::to_string(seconds) + " s: " + averror(status);
    return false;
  }
  return true;
}

}  // namespace orvcore
