// Wall time of scripted sessions played by the play harness in virtual time against the
// ad-service simulator on 127.0.0.1: a three-hour live session with a hundred ad breaks, and a
// two-hour on-demand stream with a break every ten minutes. Every poll and beacon is a real HTTP
// exchange, every timer fires, and nothing waits for virtual time to pass. Each runs with its
// adverts' beacons and without them (the argument), which tells what the beacons' HTTP costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "kalvora/platform/Log.h"
#include "tools/cli/play/PlayRunner.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace {

using kalvora::cli::PlayRequest;
using kalvora::cli::PlayRunner;
using kalvora::cli::PlayScript;
using kalvora::cli::PlayScriptError;
namespace simulator = kalvora::simulator;

constexpr int kBreaks = 100;
constexpr int kAdvertsPerBreak = 2;
constexpr int kSessionSeconds = 3 * 60 * 60;
// Break b starts at kFirstBreak + b * kBreakEvery; polls come every kBreakEvery seconds from the
// start of playback, so each break's adverts are known a minute before its first tag.
constexpr int kFirstBreak = 60;
constexpr int kBreakEvery = 105;
// Each advert: two segments of six seconds, tagged S, M and E every three seconds.
constexpr int kAdvertSeconds = 12;

std::string advertId(int adBreak, int advert) {
  return std::to_string(100000 + adBreak * 10 + advert);
}

// The on-demand stream: two hours, a 30-second break of two 15-second adverts every ten minutes
// from the start (the first one a pre-roll).
constexpr int kOnDemandSeconds = 2 * 60 * 60;
constexpr int kOnDemandBreakEvery = 10 * 60;
constexpr int kOnDemandAdvertSeconds = 15;

std::string clockTime(int seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

std::string vastOfBreak(int adBreak, bool withBeacons, int advertSeconds = kAdvertSeconds) {
  std::string vast = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VAST version=\"3.0\">\n";
  for (int advert = 1; advert <= kAdvertsPerBreak; ++advert) {
    const std::string name = "b" + std::to_string(adBreak) + "a" + std::to_string(advert);
    const std::string beacon = "{{BASE}}/beacon/bench/";
    const std::string query = "?ad=" + name + "&amp;cb=[CACHEBUSTING]";
    vast += "<Ad id=\"" + name + "_KL_" + advertId(adBreak, advert) + "\" sequence=\"" +
            std::to_string(advert) + "\"><InLine><AdSystem>bench</AdSystem><AdTitle>" + name +
            "</AdTitle>";
    if (withBeacons) vast += "<Impression>" + beacon + "impression" + query + "</Impression>";
    vast += "<Creatives><Creative id=\"" + name + "-creative\"><Linear><Duration>" +
            clockTime(advertSeconds) + "</Duration><TrackingEvents>";
    for (const char* event : {"start", "firstQuartile", "midpoint", "thirdQuartile", "complete"}) {
      if (!withBeacons) break;
      vast += std::string("<Tracking event=\"") + event + "\">" + beacon + event + query +
              "</Tracking>";
    }
    vast +=
        "</TrackingEvents><MediaFiles><MediaFile delivery=\"progressive\" type=\"video/mp4\" "
        "width=\"854\" height=\"480\">{{BASE}}/creatives/" +
        name + ".mp4</MediaFile></MediaFiles></Linear></Creative></Creatives></InLine></Ad>\n";
  }
  return vast + "</VAST>\n";
}

simulator::Scenario benchScenario(bool withBeacons) {
  simulator::Scenario scenario = simulator::Scenario::withDefaultMaster("bench", true, false);
  scenario.description = "A hundred breaks of two adverts, one poll per break";
  scenario.retryAfter = std::to_string(kBreakEvery);
  for (int adBreak = 0; adBreak < kBreaks; ++adBreak) {
    std::string error;
    auto body = simulator::TextTemplate::parse(vastOfBreak(adBreak, withBeacons), error);
    if (!body) std::fprintf(stderr, "bench VAST: %s\n", error.c_str());
    scenario.analytics.push_back({"break-" + std::to_string(adBreak), *body, "application/xml"});
  }
  return scenario;
}

// The on-demand stream's VMAP document, each break's VAST inline, as the service answers a load.
simulator::Scenario onDemandScenario(bool withBeacons) {
  simulator::Scenario scenario = simulator::Scenario::withDefaultMaster("bench-vod", false, false);
  scenario.description = "Two hours on demand with a break every ten minutes";
  std::string vmap =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<vmap:VMAP xmlns:vmap=\"http://www.iab.net/videosuite/vmap\" "
      "xmlns:kalvora=\"http://www.example.com/kalvora/vmap\" version=\"1.0\">\n"
      "<vmap:Extensions><vmap:Extension type=\"kalvora\"><kalvora:Stream duration=\"" +
      clockTime(kOnDemandSeconds) +
      ".000\" urlDomain=\"{{HOST}}\" "
      "urlSuffix=\"/live/bench-vod/master.m3u8;jsessionid={{SESSION}}\"/>"
      "</vmap:Extension></vmap:Extensions>\n";
  const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  for (int adBreak = 0; adBreak * kOnDemandBreakEvery < kOnDemandSeconds; ++adBreak) {
    const std::string id = "break-" + std::to_string(adBreak);
    vmap += "<vmap:AdBreak timeOffset=\"" + clockTime(adBreak * kOnDemandBreakEvery) +
            ".000\" breakType=\"linear\" breakId=\"" + id +
            "\"><vmap:Extensions><vmap:Extension type=\"kalvora\"><kalvora:AdBreak duration=\"" +
            clockTime(kAdvertsPerBreak * kOnDemandAdvertSeconds) +
            ".000\"/></vmap:Extension></vmap:Extensions><vmap:AdSource id=\"" + id +
            "-ads\" allowMultipleAds=\"true\" followRedirects=\"true\"><vmap:VASTAdData>" +
            vastOfBreak(adBreak, withBeacons, kOnDemandAdvertSeconds).substr(header.size()) +
            "</vmap:VASTAdData></vmap:AdSource></vmap:AdBreak>\n";
  }
  std::string error;
  auto body = simulator::TextTemplate::parse(vmap + "</vmap:VMAP>\n", error);
  if (!body) std::fprintf(stderr, "bench VMAP: %s\n", error.c_str());
  scenario.vmap = simulator::ScenarioDocument{"vmap", *body, "application/xml"};
  return scenario;
}

std::string benchScript() {
  std::string script = "at 0 start\n";
  for (int adBreak = 0; adBreak < kBreaks; ++adBreak) {
    int t = kFirstBreak + adBreak * kBreakEvery;
    for (int advert = 1; advert <= kAdvertsPerBreak; ++advert) {
      const std::string id = advertId(adBreak, advert);
      for (int segment = 1; segment <= 2; ++segment) {
        for (const char* type : {"S", "M", "E"}) {
          script += "at " + std::to_string(t) + " id3 KMID=" + id +
                    " KSEQ=" + std::to_string(segment) + ":2 KTYP=" + type +
                    " KDUR=" + std::to_string(kAdvertSeconds) + "\n";
          if (std::string(type) != "E") t += kAdvertSeconds / 4;
        }
      }
    }
  }
  return script + "at " + std::to_string(kSessionSeconds) + " stop\n";
}

// Plays the script against the scenario as often as the benchmark asks, each time from a fresh
// copy of the scenario (which restarts its poll sequence) and an empty request log.
void playSession(benchmark::State& state, const std::string& kindName,
                 simulator::Scenario (*scenario)(bool), const std::string& scriptText,
                 std::string (*url)(const simulator::AdServiceSimulator&, std::string_view)) {
  kalvora::platform::Log::setSink([](std::string_view) {});
  simulator::AdServiceSimulator server;
  if (!server.start(0)) {
    state.SkipWithError("cannot start the simulator");
    return;
  }
  PlayScriptError error;
  const auto script = PlayScript::parse(scriptText, error);
  if (!script) {
    state.SkipWithError(error.text().c_str());
    return;
  }
  const bool withBeacons = state.range(0) != 0;
  const std::string name = scenario(withBeacons).name;
  std::size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    server.addScenario(scenario(withBeacons));
    server.clearRequests();
    PlayRequest request;
    request.kind = kalvora::cli::streamKindNamed(kindName);
    request.url = kalvora::platform::URL::fromString(url(server, name));
    request.script = *script;
    state.ResumeTiming();
    const auto result = PlayRunner(std::move(request)).run();
    if (!result.loaded) {
      state.SkipWithError("the bench stream did not load");
      break;
    }
    entries = result.timeline.size();
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["beacons"] = static_cast<double>(server.requestsMatching("/beacon/").size());
  state.counters["actions"] = static_cast<double>(script->actions.size());
}

void BM_PlayThreeHourLiveSession(benchmark::State& state) {
  playSession(state, "live", benchScenario, benchScript(),
              [](const simulator::AdServiceSimulator& server, std::string_view scenario) {
                return server.masterURL(scenario);
              });
}
BENCHMARK(BM_PlayThreeHourLiveSession)
    ->ArgName("beacons")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlayTwoHourOnDemandSession(benchmark::State& state) {
  playSession(state, "vod", onDemandScenario,
              "at 0 start 0\nat " + std::to_string(kOnDemandSeconds) + " end completed\n",
              [](const simulator::AdServiceSimulator& server, std::string_view scenario) {
                return server.vmapURL(scenario);
              });
}
BENCHMARK(BM_PlayTwoHourOnDemandSession)
    ->ArgName("beacons")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
