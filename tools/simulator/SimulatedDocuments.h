// SimulatedDocuments: the VAST and VMAP documents of the built-in scenarios.
//
// Every advert is linear, with an error URL, an impression, the five quartile beacons (start to
// complete), a click-through and a click tracker, all pointing at the simulator's own beacon
// sink ({{BASE}}/beacon/{{SCENARIO}}/<event>?ad=...&session={{SESSION}}), so a test can see
// every beacon the library sends in the request log. The VMAP documents carry the service's
// stream and break elements and each break's VAST inline. The texts are templates (TextTemplate.h)
// with URLs as plain element text, "&" escaped. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace kalvora::simulator {

struct SimulatedAd {
  std::string label;  // the Ad id is "sim-ad-<label>_KL_<media>"
  int media = 0;      // the media identifier (klAdId) that the stream's timed metadata names
  int seconds = 15;   // the linear duration
};

struct SimulatedBreak {
  int offset = 0;    // timeOffset, seconds into the stream
  int seconds = 30;  // the break's duration
  std::vector<SimulatedAd> ads;
};

// "HH:MM:SS", and with ".000" for the VMAP elements.
std::string clockTime(int seconds);

// One <Ad> element.
std::string simulatedAd(const SimulatedAd& ad, int sequence);
// A VAST 3.0 document of the adverts, in order.
std::string simulatedVASTDocument(const std::vector<SimulatedAd>& ads);

// A VMAP document whose stream element has the duration and the attributes given as written
// (urlDomain and urlSuffix, or pdtstart and pdtend), and one break per entry with its VAST inline.
std::string simulatedVMAP(int streamSeconds, const std::string& streamAttributes,
                          const std::vector<SimulatedBreak>& breaks);

}  // namespace kalvora::simulator
