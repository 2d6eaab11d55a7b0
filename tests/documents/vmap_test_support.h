// Builders of small VMAP documents in the service's form, shared by the VMAP parser, load and
// poll tests.
#pragma once

#include <string>

namespace kalvora::testing {

// A minimal inline VAST document with one linear advert of the given id and duration.
inline std::string vmapInlineVAST(const std::string& adId,
                                  const std::string& duration = "00:00:30") {
  return "<VAST version=\"3.0\"><Ad id=\"" + adId +
         "\"><InLine><AdSystem>S</AdSystem>"
         "<AdTitle>T</AdTitle><Error><![CDATA[http://127.0.0.1:1/err?c=[ERRORCODE]&ad=" +
         adId + "]]></Error><Creatives><Creative id=\"c-" + adId + "\"><Linear><Duration>" +
         duration + "</Duration></Linear></Creative></Creatives></InLine></Ad></VAST>";
}

// One vmap:AdBreak with a kalvora:AdBreak duration (left out when empty) and, unless vast is
// empty, an inline VAST document.
inline std::string vmapBreak(const std::string& offset, const std::string& duration,
                             const std::string& vast) {
  std::string text = "<vmap:AdBreak timeOffset=\"" + offset + "\" breakType=\"linear\">";
  if (!duration.empty()) {
    text += "<vmap:Extensions><vmap:Extension type=\"kalvora\"><kalvora:AdBreak duration=\"" +
            duration + "\"/></vmap:Extension></vmap:Extensions>";
  }
  if (!vast.empty()) {
    text += "<vmap:AdSource id=\"s\">\n  <vmap:VASTAdData>\n    " + vast +
            "\n  </vmap:VASTAdData>\n</vmap:AdSource>";
  }
  return text + "</vmap:AdBreak>\n";
}

// The attributes of kalvora:Stream for an on-demand or start-over stream.
inline std::string vmapURLStream(const std::string& duration = "01:00:00.000",
                                 const std::string& domain = "127.0.0.1:8080",
                                 const std::string& suffix = "/vod/master.m3u8?s=1") {
  return "duration=\"" + duration + "\" urlDomain=\"" + domain + "\" urlSuffix=\"" + suffix + "\"";
}

inline std::string vmapDocument(const std::string& streamAttributes, const std::string& breaks) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<vmap:VMAP xmlns:vmap=\"http://www.iab.net/videosuite/vmap\" version=\"1.0\">\n"
         "<vmap:Extensions><vmap:Extension type=\"kalvora\"><kalvora:Stream " +
         streamAttributes + "/></vmap:Extension></vmap:Extensions>\n" + breaks + "</vmap:VMAP>\n";
}

}  // namespace kalvora::testing
