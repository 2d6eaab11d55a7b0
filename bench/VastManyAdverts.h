// VastManyAdverts: a VAST document of many small inline adverts, the shape that stresses the
// model's memory most (little text per advert, many model objects). Shared by the memory bench
// and its generator mode, which writes the document for measuring the command-line tool.
#pragma once

#include <cstddef>
#include <string>

namespace kalvora::bench {

// About 330 bytes per advert: one impression, a linear of 15 s with one media file.
inline std::string manyAdvertsDocument(std::size_t adverts) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VAST version=\"3.0\">\n";
  doc.reserve(doc.size() + adverts * 340 + 16);
  for (std::size_t i = 0; i < adverts; ++i) {
    const std::string n = std::to_string(i + 1);
    doc += "<Ad id=\"ad-" + n + "\"><InLine><AdSystem>Loopback</AdSystem><AdTitle>Spot " + n +
           "</AdTitle><Impression><![CDATA[http://ads.test/imp?ad=" + n +
           "]]></Impression><Creatives><Creative id=\"cr-" + n +
           "\"><Linear><Duration>00:00:15</Duration><MediaFiles>"
           "<MediaFile type=\"video/mp4\" bitrate=\"800\">http://cdn.test/media/" +
           n + ".mp4</MediaFile></MediaFiles></Linear></Creative></Creatives></InLine></Ad>\n";
  }
  doc += "</VAST>\n";
  return doc;
}

}  // namespace kalvora::bench
