/*
 * Supplies the stream's texts as string constants, put together in code only where a tag is
 * optional or, for the segment, where bytes are computed. The two master playlists are templates:
 * their {{...}} placeholders must be filled through TextTemplate before a player can use them. The
 * media playlist, the segment and the error page hold no placeholders and can be sent as they are.
 */
#include "tools/simulator/StreamDocuments.h"

namespace kalvora::simulator {

std::string defaultMasterTemplate(bool analyticsTag, bool pauseTag) {
  std::string text =
      "#EXTM3U\n"
      "#EXT-X-VERSION:4\n"
      "#EXT-X-INDEPENDENT-SEGMENTS\n";
  if (analyticsTag) {
    text +=
        "#EXT-X-KALVORA-ANALYTICS-URL:\"{{BASE}}/analytics/{{SCENARIO}};jsessionid={{SESSION}}\"\n";
  }
  // The two tags are independent of each other, and both carry the session id as a path parameter,
  // so later requests to those URLs can be tied to the session.
  if (pauseTag) {
    text += "#EXT-X-KALVORA-PAUSE:\"{{BASE}}/pause/{{SCENARIO}};jsessionid={{SESSION}}\"\n";
  }
  text +=
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"en\",NAME=\"English\",DEFAULT=YES,"
      "AUTOSELECT=YES,URI=\"audio/en.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",LANGUAGE=\"en\",NAME=\"English CC\","
      "INSTREAM-ID=\"CC1\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,AVERAGE-BANDWIDTH=750000,RESOLUTION=640x360,"
      "CODECS=\"avc1.4d401e,mp4a.40.2\",AUDIO=\"aac\",CLOSED-CAPTIONS=\"cc\"\n"
      "video/360p.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2400000,AVERAGE-BANDWIDTH=2200000,RESOLUTION=1280x720,"
      "CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"aac\",CLOSED-CAPTIONS=\"cc\"\n"
      "video/720p.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5000000,AVERAGE-BANDWIDTH=4600000,RESOLUTION=1920x1080,"
      "CODECS=\"avc1.640028,mp4a.40.2\",AUDIO=\"aac\",CLOSED-CAPTIONS=\"cc\"\n"
      "video/1080p.m3u8\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=200000,RESOLUTION=640x360,CODECS=\"avc1.4d401e\","
      "URI=\"video/360p-iframes.m3u8\"\n";
  return text;
}

// The variant's URI is relative, so a player resolves it against the URL it loaded the master
// from.
std::string streamMasterTemplate(bool analyticsTag) {
  std::string text =
      "#EXTM3U\n"
      "#EXT-X-VERSION:3\n"
      "#EXT-X-INDEPENDENT-SEGMENTS\n";
  if (analyticsTag) {
    text +=
        "#EXT-X-KALVORA-ANALYTICS-URL:\"{{BASE}}/analytics/{{SCENARIO}};jsessionid={{SESSION}}\"\n";
  }
  // No CODECS attribute: HLS has no codec text for the generated MPEG-2 video, and a wrong one
  // would make a player refuse the variant.
  text +=
      "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=64x36\n"
      "stream.m3u8;jsessionid={{SESSION}}\n";
  return text;
}

// There is no EXT-X-ENDLIST, which is what makes a player treat the list as live. The sequence
// number is fixed at 0, so each reload shows the same three segments.
std::string mediaPlaylist() {
  return "#EXTM3U\n"
         "#EXT-X-VERSION:4\n"
         "#EXT-X-TARGETDURATION:6\n"
         "#EXT-X-MEDIA-SEQUENCE:0\n"
         "#EXTINF:6.000,\n"
         "segment-0.ts\n"
         "#EXTINF:6.000,\n"
         "segment-1.ts\n"
         "#EXTINF:6.000,\n"
         "segment-2.ts\n";
}

std::string transportStreamSegment() {
  // Null packets (PID 0x1FFF) carry nothing, which is all a placeholder segment needs.
  constexpr int kPacketSize = 188;
  constexpr int kPackets = 4;
  std::string segment;
  segment.reserve(kPacketSize * kPackets);
  for (int packet = 0; packet < kPackets; ++packet) {
    // Every transport-stream packet starts with the sync byte 0x47. The next two bytes hold the
    // 13-bit PID in their low bits, here 0x1FFF.
    segment += '\x47';
    segment += '\x1F';
    segment += '\xFF';
    // The high half, 1, means payload only and not scrambled; the low half is the 4-bit continuity
    // counter, so packet 3 gets 0x13.
    segment += static_cast<char>(0x10 | (packet & 0x0F));
    // Stuffing brings the 4 header bytes up to 188, so the segment comes to 4 * 188 = 752 bytes.
    segment.append(kPacketSize - 4, '\xFF');
  }
  return segment;
}

// The 503 is only text in the page; the function sets no response status.
std::string htmlErrorPage() {
  return "<!DOCTYPE html>\n"
         "<html><head><title>503 Service Unavailable</title></head>\n"
         "<body><h1>Service Unavailable</h1><p>The stream is not available right now.</p></body>"
         "</html>\n";
}

}  // namespace kalvora::simulator
