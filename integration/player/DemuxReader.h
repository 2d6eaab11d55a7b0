// DemuxReader: opens an HLS stream (or a transport stream) with libavformat and hands out its
// video packets and timed-ID3 packets without decoding them, timestamps on a 90 kHz clock.
//
// Every blocking call polls `interrupted` (libavformat's interrupt callback) and returns
// promptly once it answers true, and no single read waits longer than the I/O time-out. Only
// the protocols of the URL's own family may be opened (a remote playlist cannot name local
// files), and only the HLS and transport-stream demuxers probe what arrives.
//
// One thread at a time (the player's reader thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVFormatContext;

namespace orvcore {

struct DemuxedPacket {
  enum class Kind { video, id3 };
  Kind kind = Kind::video;
  std::int64_t pts = 0;  // 90 kHz
  std::vector<std::uint8_t> data;
  // The player's seek generation when the packet was read.
  std::uint64_t generation = 0;
};

class DemuxReader {
 public:
  struct Settings {
    int openAttempts = 10;  // for answers that may change: 404 and server errors
    std::chrono::milliseconds retryDelay{500};
    std::chrono::milliseconds ioTimeout{5000};
  };
  enum class Result { packet, end, failed, interrupted };

  explicit DemuxReader(std::function<bool()> interrupted);
  ~DemuxReader();
  DemuxReader(const DemuxReader&) = delete;
  DemuxReader& operator=(const DemuxReader&) = delete;

  // `wait` sleeps between attempts and answers false when the wait was cut short (stop).
  bool open(const std::string& url, const Settings& settings,
            const std::function<bool(std::chrono::milliseconds)>& wait, std::string& error);
  Result read(DemuxedPacket& out, std::string& error);
  // Seconds from the stream's first video timestamp `origin` (90 kHz); false when refused.
  bool seek(double seconds, std::int64_t origin, std::string& error);

  // Seconds; 0 for a live stream.
  double duration() const { return duration_; }
  bool isLive() const { return live_; }

 private:
  static int interruptCallback(void* opaque);

  std::function<bool()> interrupted_;
  AVFormatContext* context_ = nullptr;
  int videoStream_ = -1;
  std::vector<bool> id3Streams_;
  double duration_ = 0;
  bool live_ = false;
};

}  // namespace orvcore
