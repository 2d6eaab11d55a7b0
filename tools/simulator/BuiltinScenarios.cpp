#include "tools/simulator/BuiltinScenarios.h"

#include "tools/simulator/StreamDocuments.h"

#include <cstdio>

namespace kalvora::simulator {

namespace {

std::string duration(int seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

Scenario live(std::string name) {
  Scenario scenario = Scenario::withDefaultMaster(std::move(name), true, false);
  scenario.description = "Live stream with two VAST polls of one advert each";
  for (int advert = 1; advert <= 2; ++advert) {
    scenario.analytics.push_back({"vast-" + std::to_string(advert) + ".xml",
                                  TextTemplate::literal(simulatedVAST(advert, 15)),
                                  kXMLContentType});
  }
  return scenario;
}

}  // namespace

std::string simulatedVAST(int advert, int seconds) {
  const std::string id = "sim-ad-" + std::to_string(advert);
  const std::string media = std::to_string(1000 + advert);
  // The parser reads no CDATA, so the URLs are plain element text with "&" escaped.
  const std::string beacon = "{{BASE}}/beacon/{{SCENARIO}}/";
  const std::string common = "ad=" + id + "&amp;session={{SESSION}}";
  auto tracking = [&](const char* event) {
    return std::string("              <Tracking event=\"") + event + "\">" + beacon + event + "?" +
           common + "&amp;cb=[CACHEBUSTING]</Tracking>\n";
  };
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<VAST version=\"3.0\">\n"
      "  <Ad id=\"" + id + "_KL_" + media + "\" sequence=\"1\">\n"
      "    <InLine>\n"
      "      <AdSystem>Kalvora Simulator</AdSystem>\n"
      "      <AdTitle>Simulated advert " + std::to_string(advert) + "</AdTitle>\n"
      "      <Error>" + beacon + "error?" + common + "&amp;code=[ERRORCODE]</Error>\n"
      "      <Impression id=\"impression-" + std::to_string(advert) + "\">" + beacon +
      "impression?" + common + "&amp;cb=[CACHEBUSTING]</Impression>\n"
      "      <Creatives>\n"
      "        <Creative id=\"sim-creative-" + std::to_string(advert) + "\" AdID=\"" + id +
      "\" sequence=\"1\">\n"
      "          <Linear>\n"
      "            <Duration>" + duration(seconds) + "</Duration>\n"
      "            <TrackingEvents>\n";
  for (const char* event : {"start", "firstQuartile", "midpoint", "thirdQuartile", "complete"}) {
    text += tracking(event);
  }
  text +=
      "            </TrackingEvents>\n"
      "            <VideoClicks>\n"
      "              <ClickThrough>" + beacon + "landing?" + common + "</ClickThrough>\n"
      "              <ClickTracking>" + beacon + "click?" + common + "</ClickTracking>\n"
      "            </VideoClicks>\n"
      "            <MediaFiles>\n"
      "              <MediaFile id=\"sim-media-" + std::to_string(advert) +
      "\" delivery=\"progressive\" type=\"video/mp4\" bitrate=\"800\" width=\"640\" "
      "height=\"360\">{{BASE}}/creatives/" + id + ".mp4</MediaFile>\n"
      "            </MediaFiles>\n"
      "          </Linear>\n"
      "        </Creative>\n"
      "      </Creatives>\n"
      "    </InLine>\n"
      "  </Ad>\n"
      "</VAST>\n";
  return text;
}

std::vector<Scenario> builtinScenarios() {
  std::vector<Scenario> scenarios;

  scenarios.push_back(live("live"));

  Scenario livePause = Scenario::withDefaultMaster("live-pause", true, true);
  livePause.description = "Live-pause stream: master with the analytics and the pause tags";
  scenarios.push_back(std::move(livePause));

  Scenario noAnalytics = Scenario::withDefaultMaster("no-analytics", false, false);
  noAnalytics.description = "Master playlist without the analytics tag";
  scenarios.push_back(std::move(noAnalytics));

  Scenario notMaster = Scenario::withDefaultMaster("not-master", true, false);
  notMaster.description = "A media playlist where the master playlist belongs";
  notMaster.master = TextTemplate::literal(mediaPlaylist());
  scenarios.push_back(std::move(notMaster));

  Scenario gzip = live("gzip");
  gzip.description = "As live, with gzip-compressed documents";
  gzip.gzip = true;
  scenarios.push_back(std::move(gzip));

  Scenario emptyVAST = Scenario::withDefaultMaster("empty-vast", true, false);
  emptyVAST.description = "The analytics URL answers an empty VAST document";
  emptyVAST.analytics.push_back({"inline", TextTemplate::literal("<VAST/>"), kXMLContentType});
  scenarios.push_back(std::move(emptyVAST));

  return scenarios;
}

}  // namespace kalvora::simulator
