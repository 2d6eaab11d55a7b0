// TsSegmentWriter: generates the MPEG transport-stream segments of the simulator's HLS streams:
// a small generated video and, at given times, timed ID3 tags on a data stream of their own
// (codec "timed ID3"), as an ad-insertion service marks its advert segments.
//
// Segments are made in memory with libavformat's TS muxer, deterministically (the same spec
// gives the same bytes), and fast: the video frames are encoded once and reused. Timestamps are
// absolute, so consecutive segments of one stream follow each other without a discontinuity.
// Any thread; each call stands alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvora::simulator {

// One ID3 text frame: a four-character identifier ("KMID") and its text.
struct Id3TextFrame {
  std::string id;
  std::string text;
};

// A tag at `time`, seconds on the stream's timeline (not the segment's).
struct Id3Cue {
  double time = 0;
  std::vector<Id3TextFrame> frames;
};

struct TsSegmentSpec {
  double start = 0;     // seconds on the stream's timeline of the segment's first frame
  double duration = 2;  // seconds
  std::vector<Id3Cue> cues;  // each inside [start, start + duration)
};

// The bytes of one segment; empty with `error` set when libavformat refuses (never expected).
std::string makeTsSegment(const TsSegmentSpec& spec, std::string* error = nullptr);

// An ID3 tag of text frames (version 2.4 by default, or 2.3), text-encoding byte 3 (UTF-8).
std::string makeId3Tag(const std::vector<Id3TextFrame>& frames, int majorVersion = 4);

}  // namespace kalvora::simulator
