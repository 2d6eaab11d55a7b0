/*
 * Builds the simulator's ready-made scenarios as plain values. Each builder starts from a default
 * master playlist or a generated stream, sets a description and attaches documents: `analytics`
 * holds the poll answers in the order they are pushed, `vmap` the answer to a load. Placeholders
 * such as {{HOST}} and {{SESSION}} are still in the text at this point, so a document is not tied
 * to a port or a session. builtinScenarios() gathers the results into a new list on each call.
 */
#include "tools/simulator/BuiltinScenarios.h"

#include <string_view>
#include <utility>

#include "tools/simulator/SimulatedDocuments.h"
#include "tools/simulator/StreamDocuments.h"

namespace kalvora::simulator {

namespace {

ScenarioDocument xml(std::string name, const std::string& text) {
  return {std::move(name), TextTemplate::literal(text), kXMLContentType};
}

Scenario live(std::string name) {
  // The two flags ask for the analytics tag and the pause tag in the master playlist; livePause()
  // sets both, onDemand() neither.
  Scenario scenario = Scenario::withDefaultMaster(std::move(name), true, false);
  scenario.description = "Live stream with two VAST polls of one advert each";
  for (int advert = 1; advert <= 2; ++advert) {
    scenario.analytics.push_back(
        xml("vast-" + std::to_string(advert) + ".xml", simulatedVAST(advert, 15)));
  }
  return scenario;
}

// Shared by liveBreak() and liveFlaky(), so both serve the same break of 15 + 15 = 30 s. It is
// built during static initialization, so builtinScenarios() must not be called from a static
// initializer of another source file, which could run first.
const std::vector<SimulatedAd> kLiveBreakAds = {{"1", 1001, 15}, {"2", 1002, 15}};

Scenario liveBreak() {
  Scenario scenario = Scenario::withDefaultMaster("live-break", true, false);
  scenario.description =
      "Live stream whose every poll answers one break of two 15 s adverts (media 1001 and 1002)";
  scenario.analytics.push_back(xml("vast-break.xml", simulatedVASTDocument(kLiveBreakAds)));
  return scenario;
}

Scenario liveFlaky() {
  Scenario scenario = Scenario::withDefaultMaster("live-flaky", true, false);
  scenario.description =
      "Live stream whose polls fail (503, an empty body, an HTML page) before the break arrives";
  // Polls are answered in list order: the first gets the 503, the second the empty body, the third
  // the HTML page, the fourth and later ones the break. Only the 503 carries a Retry-After of its
  // own.
  ScenarioDocument unavailable{"failure", {}, {}};
  unavailable.fault = Fault::withStatus(503);
  unavailable.retryAfter = std::optional<std::string>("5");
  ScenarioDocument empty{"failure", {}, {}};
  empty.fault = Fault::noBody();
  ScenarioDocument html{"failure", {}, {}};
  html.fault = Fault::htmlPage();
  scenario.analytics = {std::move(unavailable), std::move(empty), std::move(html),
                        xml("vast-break.xml", simulatedVASTDocument(kLiveBreakAds))};
  return scenario;
}

// The stream element of an on-demand or start-over VMAP: the player (and the start-over's second
// request) goes to this scenario's master playlist, keeping the session.
std::string playbackAttributes(std::string_view scenario) {
  return "urlDomain=\"{{HOST}}\" urlSuffix=\"/live/" + std::string(scenario) +
         "/master.m3u8;jsessionid={{SESSION}}\"";
}

// The length of 30 s is the sum of the two 15 s adverts, so change them together. A break uses two
// media numbers: breakAt(600, "vod-mid", 3003) holds vod-mid-1 with 3003 and vod-mid-2 with 3004,
// so the next break starts at 3005.
SimulatedBreak breakAt(int offset, const std::string& label, int firstMedia) {
  return {offset, 30, {{label + "-1", firstMedia, 15}, {label + "-2", firstMedia + 1, 15}}};
}

Scenario onDemand() {
  Scenario scenario = Scenario::withDefaultMaster("vod", false, false);
  scenario.description =
      "On-demand stream of 30 minutes: a pre-roll, a mid-roll at 10:00 and a post-roll";
  // The 1800 s include the adverts: the post-roll starts at 1770 and its 30 s end exactly at 1800.
  scenario.vmap =
      xml("vmap.xml", simulatedVMAP(1800, playbackAttributes("vod"),
                                    {breakAt(0, "vod-pre", 3001), breakAt(600, "vod-mid", 3003),
                                     breakAt(1770, "vod-post", 3005)}));
  return scenario;
}

Scenario startOver() {
  Scenario scenario = Scenario::withDefaultMaster("start-over", true, false);
  scenario.description =
      "Start-over view of a live stream: a break at 5:00, then polls that add one at 20:00 and "
      "one at 30:00 (each poll repeats the break before)";
  const std::string attributes = playbackAttributes("start-over");
  scenario.vmap = xml("vmap.xml", simulatedVMAP(1200, attributes, {breakAt(300, "so-1", 4001)}));
  // Each length reaches past the newest break: 1500 s covers the one from 1200 to 1230, 2100 s the
  // one from 1800 to 1830. The repeated so-2 keeps its offset, label and media numbers, so it is
  // the same break in both documents; so-1 is gone from the second.
  scenario.analytics = {
      xml("vmap-poll-1.xml",
          simulatedVMAP(1500, attributes,
                        {breakAt(300, "so-1", 4001), breakAt(1200, "so-2", 4003)})),
      xml("vmap-poll-2.xml",
          simulatedVMAP(2100, attributes,
                        {breakAt(1200, "so-2", 4003), breakAt(1800, "so-3", 4005)})),
  };
  return scenario;
}

// A live-pause window of 30 minutes whose start moves on by `minutes` (local device time, as the
// library reads these dates).
std::string window(int minutes) {
  // Takes 0 to 29 minutes: the hour is fixed at 12, so 30 would write an end of 12:60. window(5)
  // runs from 12:05 to 12:35, and within that range the end needs no padding.
  const std::string start =
      "2026-01-01T12:" + std::string(minutes < 10 ? "0" : "") + std::to_string(minutes) + ":00.000";
  const std::string end = "2026-01-01T12:" + std::to_string(30 + minutes) + ":00.000";
  return "pdtstart=\"" + start + "\" pdtend=\"" + end + "\"";
}

Scenario livePause() {
  Scenario scenario = Scenario::withDefaultMaster("live-pause", true, true);
  scenario.description =
      "Live-pause stream: master with the analytics and the pause tags; VMAP polls whose 30-minute "
      "window moves on five minutes a poll, each adding a break";
  scenario.analytics = {
      xml("vmap-poll-1.xml", simulatedVMAP(1800, window(0), {breakAt(300, "lp-1", 5001)})),
      xml("vmap-poll-2.xml",
          simulatedVMAP(1800, window(5), {breakAt(300, "lp-1", 5001), breakAt(900, "lp-2", 5003)})),
      xml("vmap-poll-3.xml",
          simulatedVMAP(1800, window(10),
                        {breakAt(900, "lp-2", 5003), breakAt(1500, "lp-3", 5005)})),
  };
  return scenario;
}

// Stream seconds at which the live-stream break begins.
constexpr int kLiveStreamBreakAt = 3;

Scenario liveStream() {
  Scenario scenario = Scenario::withStream("live-stream", true, {1, 6, kLiveStreamBreakAt});
  scenario.description =
      "Live HLS stream of one-second segments; at 0:03 a break of two adverts (media 7001, 3 s, "
      "and 7002, 4 s) whose segments carry the service's ID3 tags; every poll answers their VAST";
  scenario.analytics.push_back(
      xml("vast-break.xml", simulatedVASTDocument({{"ls-1", 7001, 3}, {"ls-2", 7002, 4}})));
  return scenario;
}

Scenario onDemandStream() {
  constexpr int kContentSeconds = 8;
  StreamDescription stream{1, 6, 0, kContentSeconds};
  Scenario scenario = Scenario::withStream("vod-stream", false, stream);
  scenario.description =
      "On-demand HLS stream of 14 s: a 2 s pre-roll, 4 s of content, a mid-roll of two 2 s "
      "adverts at 0:06, then 4 s of content";
  // Offsets count along the whole timeline, adverts included: 2 s of pre-roll and 4 s of content
  // put the mid-roll at 6. The total below is 8 + 2 + 4 = 14 s.
  const SimulatedBreak preRoll{0, 2, {{"vs-pre-1", 8001, 2}}};
  const SimulatedBreak midRoll{6, 4, {{"vs-mid-1", 8002, 2}, {"vs-mid-2", 8003, 2}}};
  // playbackAttributes() does not fit here because it names master.m3u8, while this VMAP sends the
  // player straight to stream.m3u8.
  const std::string attributes =
      "urlDomain=\"{{HOST}}\" urlSuffix=\"/live/vod-stream/stream.m3u8;jsessionid={{SESSION}}\"";
  scenario.vmap = xml("vmap.xml", simulatedVMAP(kContentSeconds + preRoll.seconds + midRoll.seconds,
                                                attributes, {preRoll, midRoll}));
  return scenario;
}

}  // namespace

std::string simulatedVAST(int advert, int seconds) {
  // simulatedVAST(2, 15) gives identifier "2" and media 1002, the same advert as the second entry
  // of kLiveBreakAds.
  return simulatedVASTDocument({{std::to_string(advert), 1000 + advert, seconds}});
}

std::vector<Scenario> builtinScenarios() {
  std::vector<Scenario> scenarios;

  scenarios.push_back(live("live"));
  scenarios.push_back(liveBreak());
  scenarios.push_back(liveFlaky());
  scenarios.push_back(livePause());

  Scenario noAnalytics = Scenario::withDefaultMaster("no-analytics", false, false);
  noAnalytics.description = "Master playlist without the analytics tag";
  scenarios.push_back(std::move(noAnalytics));

  Scenario notMaster = Scenario::withDefaultMaster("not-master", true, false);
  notMaster.description = "A media playlist where the master playlist belongs";
  // Replaces the whole default master, so the analytics tag asked for above goes with it.
  notMaster.master = TextTemplate::literal(mediaPlaylist());
  scenarios.push_back(std::move(notMaster));

  Scenario gzip = live("gzip");
  gzip.description = "As live, with gzip-compressed documents";
  gzip.gzip = true;
  scenarios.push_back(std::move(gzip));

  Scenario emptyVAST = Scenario::withDefaultMaster("empty-vast", true, false);
  emptyVAST.description = "The analytics URL answers an empty VAST document";
  // A well-formed document without an advert, unlike the second poll of live-flaky, which has no
  // body at all.
  emptyVAST.analytics.push_back(xml("inline", "<VAST/>"));
  scenarios.push_back(std::move(emptyVAST));

  scenarios.push_back(onDemand());
  scenarios.push_back(startOver());
  scenarios.push_back(liveStream());
  scenarios.push_back(onDemandStream());

  return scenarios;
}

}  // namespace kalvora::simulator
