#include "tools/simulator/BuiltinScenarios.h"

#include <cstdio>
#include <string_view>

#include "tools/simulator/StreamDocuments.h"

namespace kalvora::simulator {

namespace {

std::string duration(int seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

void replaceAll(std::string& text, std::string_view marker, const std::string& value) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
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
  // The parser reads no CDATA, so the URLs are plain element text with "&" escaped. $N, $MEDIA
  // and $DURATION are filled below; the {{...}} placeholders are filled per request.
  std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<VAST version="3.0">
  <Ad id="sim-ad-$N_KL_$MEDIA" sequence="1">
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
</VAST>
)";
  replaceAll(text, "$MEDIA", std::to_string(1000 + advert));
  replaceAll(text, "$DURATION", duration(seconds));
  replaceAll(text, "$N", std::to_string(advert));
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
