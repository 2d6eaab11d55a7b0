/*
 * Builds advert documents as text, from the inside out: simulatedAd writes one Ad element,
 * simulatedVASTDocument numbers and wraps a list of them, and simulatedVMAP puts one such VAST
 * document into each break of a stream. Times come in as whole seconds and go out as clock texts.
 * Filling has two stages: the $ markers are replaced here, while the {{...}} placeholders stay in
 * the result for a later render. No state is kept between calls.
 */
#include "tools/simulator/SimulatedDocuments.h"

#include <cstdio>
#include <string_view>

namespace kalvora::simulator {

namespace {

// The search resumes behind the inserted value, so a value that itself holds the marker is not
// replaced again and the loop ends.
void replaceAll(std::string& text, std::string_view marker, const std::string& value) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

std::string vmapTime(int seconds) { return clockTime(seconds) + ".000"; }

}  // namespace

// Minutes wrap at 60 but hours do not wrap at a day: 3725 gives 3725 / 3600 = 1, 62 % 60 = 2 and
// 5, so "01:02:05", while 360000 gives "100:00:00".
std::string clockTime(int seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

std::string simulatedAd(const SimulatedAd& ad, int sequence) {
  // The parser reads no CDATA, so the URLs are plain element text with "&" escaped. $N, $MEDIA,
  // $SEQUENCE and $DURATION are filled below; the {{...}} placeholders are filled per request.
  std::string text = R"(  <Ad id="sim-ad-$N_KL_$MEDIA" sequence="$SEQUENCE">
    <InLine>
      <AdSystem>Kalvora Simulator</AdSystem>
      <AdTitle>Simulated advert $N</AdTitle>
      <Error>{{BASE}}/beacon/{{SCENARIO}}/error?ad=sim-ad-$N&amp;session={{SESSION}}&amp;code=[ERRORCODE]</Error>
      <Impression id="impression-$N">{{BASE}}/beacon/{{SCENARIO}}/impression?ad=sim-ad-$N&amp;session={{SESSION}}&amp;cb=[CACHEBUSTING]</Impression>
      <Creatives>
        <Creative id="sim-creative-$N" AdID="sim-ad-$N" sequence="1">
          <Linear>
            <Duration>$DURATION</Duration>
            <TrackingEvents>
              <Tracking event="start">{{BASE}}/beacon/{{SCENARIO}}/start?ad=sim-ad-$N&amp;session={{SESSION}}&amp;cb=[CACHEBUSTING]</Tracking>
              <Tracking event="firstQuartile">{{BASE}}/beacon/{{SCENARIO}}/firstQuartile?ad=sim-ad-$N&amp;session={{SESSION}}&amp;cb=[CACHEBUSTING]</Tracking>
              <Tracking event="midpoint">{{BASE}}/beacon/{{SCENARIO}}/midpoint?ad=sim-ad-$N&amp;session={{SESSION}}&amp;cb=[CACHEBUSTING]</Tracking>
              <Tracking event="thirdQuartile">{{BASE}}/beacon/{{SCENARIO}}/thirdQuartile?ad=sim-ad-$N&amp;session={{SESSION}}&amp;cb=[CACHEBUSTING]</Tracking>
              <Tracking event="complete">{{BASE}}/beacon/{{SCENARIO}}/complete?ad=sim-ad-$N&amp;session={{SESSION}}&amp;cb=[CACHEBUSTING]</Tracking>
            </TrackingEvents>
            <VideoClicks>
              <ClickThrough>{{BASE}}/beacon/{{SCENARIO}}/landing?ad=sim-ad-$N&amp;session={{SESSION}}</ClickThrough>
              <ClickTracking>{{BASE}}/beacon/{{SCENARIO}}/click?ad=sim-ad-$N&amp;session={{SESSION}}</ClickTracking>
            </VideoClicks>
            <MediaFiles>
              <MediaFile id="sim-media-$N" delivery="progressive" type="video/mp4" bitrate="800" width="640" height="360">{{BASE}}/creatives/sim-ad-$N.mp4</MediaFile>
            </MediaFiles>
          </Linear>
        </Creative>
      </Creatives>
    </InLine>
  </Ad>
)";
  replaceAll(text, "$MEDIA", std::to_string(ad.media));
  replaceAll(text, "$SEQUENCE", std::to_string(sequence));
  replaceAll(text, "$DURATION", clockTime(ad.seconds));
  // The label goes in last, so a "$MEDIA" or "$DURATION" inside it stays as written. It is
  // inserted without escaping into attributes, element text and URLs, so it must be text that is
  // valid in all three.
  replaceAll(text, "$N", ad.label);
  return text;
}

std::string simulatedVASTDocument(const std::vector<SimulatedAd>& ads) {
  // simulatedVMAP cuts the XML declaration off by its length, so a change to this first line must
  // be made there as well.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VAST version=\"3.0\">\n";
  // Sequence numbers start at 1 and follow the order of the list; an empty list gives a VAST
  // element without adverts.
  int sequence = 1;
  for (const SimulatedAd& ad : ads) text += simulatedAd(ad, sequence++);
  return text + "</VAST>\n";
}

// The stream attributes land unescaped inside the stream tag, so the caller passes them complete,
// with their quotes and escapes.
std::string simulatedVMAP(int streamSeconds, const std::string& streamAttributes,
                          const std::vector<SimulatedBreak>& breaks) {
  // Only the elements that the library's VMAP reader takes or passes over: its stream and break
  // extensions, and each break's VAST inline in vmap:VASTAdData written without attributes.
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<vmap:VMAP xmlns:vmap=\"http://www.iab.net/videosuite/vmap\" "
      "xmlns:kalvora=\"http://www.example.com/kalvora/vmap\" version=\"1.0\">\n"
      "  <vmap:Extensions>\n"
      "    <vmap:Extension type=\"kalvora\">\n"
      "      <kalvora:Stream duration=\"" +
      vmapTime(streamSeconds) + "\" " + streamAttributes +
      "/>\n"
      "    </vmap:Extension>\n"
      "  </vmap:Extensions>\n";
  int number = 1;
  for (const SimulatedBreak& adBreak : breaks) {
    const std::string id = "break-" + std::to_string(number++);
    // An XML declaration may stand only at the very start of a document, so it is removed from the
    // VAST before nesting. A first break at offset 600 becomes timeOffset "00:10:00.000" with
    // breakId "break-1" and the source id "break-1-ads".
    text += "  <vmap:AdBreak timeOffset=\"" + vmapTime(adBreak.offset) +
            "\" breakType=\"linear\" breakId=\"" + id +
            "\">\n"
            "    <vmap:Extensions>\n"
            "      <vmap:Extension type=\"kalvora\">\n"
            "        <kalvora:AdBreak duration=\"" +
            vmapTime(adBreak.seconds) +
            "\"/>\n"
            "      </vmap:Extension>\n"
            "    </vmap:Extensions>\n"
            "    <vmap:AdSource id=\"" +
            id +
            "-ads\" allowMultipleAds=\"true\" followRedirects=\"true\">\n"
            "      <vmap:VASTAdData>\n" +
            simulatedVASTDocument(adBreak.ads)
                .substr(std::string_view("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n").size()) +
            "      </vmap:VASTAdData>\n"
            "    </vmap:AdSource>\n"
            "  </vmap:AdBreak>\n";
  }
  return text + "</vmap:VMAP>\n";
}

}  // namespace kalvora::simulator
