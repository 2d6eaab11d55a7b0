// StreamDocuments: the fixed texts that the simulator serves for the stream itself.
//
// The default master playlist template (several variants, an audio rendition and an I-frame
// stream, all with relative URIs, plus the service's tags), the master playlist of a generated
// stream, the short live media playlist that
// every variant and rendition answers, a small transport-stream segment, and an HTML error page
// for the "wrong content" fault. Pure functions, safe from any thread.
#pragma once

#include <string>

namespace kalvora::simulator {

inline constexpr const char* kPlaylistContentType = "application/vnd.apple.mpegurl";
inline constexpr const char* kXMLContentType = "application/xml";

// A master playlist template with the placeholders {{BASE}}, {{SCENARIO}} and {{SESSION}}; the
// analytics tag and the pause tag are included as asked.
std::string defaultMasterTemplate(bool analyticsTag, bool pauseTag);
// The master playlist template of a generated stream: its one variant, stream.m3u8, keeps the
// session id, so that the stream's timeline follows the session.
std::string streamMasterTemplate(bool analyticsTag);
// A live media playlist of three six-second segments with relative URIs.
std::string mediaPlaylist();
// A few transport-stream null packets: enough for a player to accept a segment.
std::string transportStreamSegment();
std::string htmlErrorPage();

}  // namespace kalvora::simulator
