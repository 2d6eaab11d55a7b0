// Wall time of one scripted three-hour live session with a hundred ad breaks, played by the play
// harness in virtual time against the ad-service simulator on 127.0.0.1: every poll and beacon
// is a real HTTP exchange, every timer fires, and nothing waits for virtual time to pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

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

std::string vastOfBreak(int adBreak) {
  std::string vast = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VAST version=\"3.0\">\n";
  for (int advert = 1; advert <= kAdvertsPerBreak; ++advert) {
    const std::string name = "b" + std::to_string(adBreak) + "a" + std::to_string(advert);
    const std::string beacon = "{{BASE}}/beacon/bench/";
    const std::string query = "?ad=" + name + "&amp;cb=[CACHEBUSTING]";
    vast += "<Ad id=\"" + name + "_KL_" + advertId(adBreak, advert) + "\" sequence=\"" +
            std::to_string(advert) + "\"><InLine><AdSystem>bench</AdSystem><AdTitle>" + name +
            "</AdTitle><Impression>" + beacon + "impression" + query +
            "</Impression><Creatives><Creative id=\"" + name +
            "-creative\"><Linear><Duration>00:00:12</Duration><TrackingEvents>";
    for (const char* event : {"start", "firstQuartile", "midpoint", "thirdQuartile", "complete"}) {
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

simulator::Scenario benchScenario() {
  simulator::Scenario scenario = simulator::Scenario::withDefaultMaster("bench", true, false);
  scenario.description = "A hundred breaks of two adverts, one poll per break";
  scenario.retryAfter = std::to_string(kBreakEvery);
  for (int adBreak = 0; adBreak < kBreaks; ++adBreak) {
    std::string error;
    auto body = simulator::TextTemplate::parse(vastOfBreak(adBreak), error);
    if (!body) std::fprintf(stderr, "bench VAST: %s\n", error.c_str());
    scenario.analytics.push_back({"break-" + std::to_string(adBreak), *body, "application/xml"});
  }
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

void BM_PlayThreeHourLiveSession(benchmark::State& state) {
  kalvora::platform::Log::setSink([](std::string_view) {});
  simulator::AdServiceSimulator server;
  if (!server.start(0)) {
    state.SkipWithError("cannot start the simulator");
    return;
  }
  PlayScriptError error;
  const auto script = PlayScript::parse(benchScript(), error);
  if (!script) {
    state.SkipWithError(error.text().c_str());
    return;
  }
  std::size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    server.addScenario(benchScenario());  // restarts the poll sequence
    server.clearRequests();
    PlayRequest request;
    request.kind = &kalvora::cli::playStreamKinds().front();
    request.url = kalvora::platform::URL::fromString(server.masterURL("bench"));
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
BENCHMARK(BM_PlayThreeHourLiveSession)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
