#include "tools/cli/DemoSteps.h"

#include "base/KLError.h"
#include "kalvora/platform/RunLoop.h"
#include "manager/KLSessionManager.h"
#include "model/KLReport.h"
#include "platform/HTTPSession.h"
#include "platform/Regex.h"
#include "reporting/KLReportingParams.h"
#include "reporting/KLReportsManager.h"
#include "session/KLSession.h"
#include "tools/cli/InputFile.h"
#include "tools/cli/ScenarioDirectory.h"
#include "tools/cli/play/PlayRunner.h"
#include "tools/cli/play/PlayScript.h"
#include "tools/cli/play/RealPlayRunner.h"
#include "tools/simulator/ScenarioLoader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace kalvora::cli {

namespace {

constexpr const char* kUnavailableScenario = "unavailable";
constexpr const char* kFallbackScenario = "no-analytics";
constexpr const char* kBeaconUserAgent = "kalvora-demo";
constexpr const char* kLiveBreakScenario = "demo-live-break";

// The load as the step's details.
nlohmann::ordered_json loadDetails(const LoadOutcome& outcome, const std::string& url) {
  nlohmann::ordered_json details;
  details["url"] = url;
  details.update(describeOutcome(outcome, false));
  return details;
}

std::string failureSummary(const LoadOutcome& outcome) {
  if (!outcome.finished) {
    return "no answer within " + std::to_string(outcome.limit.count()) + " ms";
  }
  if (!outcome.manager) return "load failed: " + KLError::errorToString(outcome.error);
  return "unexpected state " + std::to_string(outcome.manager->initialisationState()) + " (" +
         std::string(initialisationStateName(outcome.manager->initialisationState())) + ")";
}

// A load of the built-in scenario named after a stream kind that must come up with analytics in
// the kind's playback mode, the session holding a URL from the master playlist's tags that leads
// back to the simulator.
struct AnalyticsLoad {
  std::string_view kind;  // the stream kind, also the scenario's name
  std::int64_t playbackMode;
  // The session's URL that the tags announced, and the simulator's route it must lead to.
  const std::string& (KLSession::*announced)() const;
  std::string (simulator::AdServiceSimulator::*route)(std::string_view, std::string_view) const;
  std::string (*summary)(const KLSession& session);
};

const AnalyticsLoad kLiveLoad{
    "live", kPlaybackModeLive, &KLSession::analyticUrl,
    &simulator::AdServiceSimulator::analyticsURL, [](const KLSession& session) {
      return "initialised with analytics; the player plays " + session.playerUrl() +
             ", ad data from " + session.analyticUrl();
    }};

const AnalyticsLoad kLivePauseLoad{
    "live-pause", kPlaybackModeLivePause, &KLSession::pauseUrl,
    &simulator::AdServiceSimulator::pauseURL, [](const KLSession& session) {
      return "initialised with analytics and the pause URL " + session.pauseUrl();
    }};

DemoStepResult loadWithAnalytics(DemoContext& context, const AnalyticsLoad& load) {
  const std::string url = context.simulator.masterURL(load.kind);
  LoadOutcome outcome =
      loadStream(*streamKindNamed(load.kind), *platform::URL::fromString(url), context.properties);
  DemoStepResult result;
  result.details = loadDetails(outcome, url);
  const auto& session =
      outcome.manager ? static_cast<const KLSessionManager&>(*outcome.manager).session() : nullptr;
  const std::string expected = (context.simulator.*load.route)(load.kind, {});
  result.ok =
      outcome.succeeded() &&
      outcome.manager->initialisationState() == KRSessionManager::kStateInitialisedWithAnalytics &&
      outcome.manager->playbackMode() == load.playbackMode && session &&
      ((*session).*load.announced)().starts_with(expected);
  result.summary = result.ok ? load.summary(*session) : failureSummary(outcome);
  if (result.ok) context.loads.emplace(std::string(load.kind), std::move(outcome));
  return result;
}

// The service answers 503 for a stream; the properties name a failover stream, which the
// manager hands over instead, without analytics.
DemoStepResult loadWithFailover(DemoContext& context) {
  simulator::Scenario unavailable =
      simulator::Scenario::withDefaultMaster(kUnavailableScenario, true, false);
  unavailable.description = "A stream whose master playlist answers 503";
  context.simulator.addScenario(std::move(unavailable));
  context.simulator.setFault(
      simulator::FaultTarget::forRoute(simulator::Route::Master, kUnavailableScenario),
      simulator::Fault::withStatus(503));

  const std::string url = context.simulator.masterURL(kUnavailableScenario);
  const std::string failover = context.simulator.masterURL(kFallbackScenario);
  KRSessionProperties properties = context.properties;
  properties.setFailoverURL(platform::URL::fromString(failover));
  LoadOutcome outcome =
      loadStream(*streamKindNamed("live"), *platform::URL::fromString(url), properties);

  DemoStepResult result;
  result.details = loadDetails(outcome, url);
  result.details["failoverURL"] = failover;
  const auto refused =
      context.simulator.requestsMatching("/live/" + std::string(kUnavailableScenario));
  const bool sawRefusal = !refused.empty() && refused.front().status == 503;
  result.details["serviceAnswered"] = refused.empty() ? 0 : refused.front().status;
  const auto& session =
      outcome.manager ? static_cast<const KLSessionManager&>(*outcome.manager).session() : nullptr;
  result.ok = sawRefusal && outcome.succeeded() && outcome.stream && outcome.stream->isFailover() &&
              outcome.manager->initialisationState() ==
                  KRSessionManager::kStateInitialisedWithoutAnalytics &&
              session && session->source() && session->source()->absoluteString() == failover;
  if (result.ok) {
    result.summary = "the service answered 503; fell back to " + failover + " without analytics";
  } else if (!sawRefusal) {
    result.summary = "the simulator did not refuse the stream as arranged";
  } else {
    result.summary = failureSummary(outcome);
  }
  if (result.ok) context.loads.emplace("failover", std::move(outcome));
  return result;
}

// One impression beacon through the reports manager, with its macros filled, recorded by the
// simulator's beacon sink.
DemoStepResult sendBeacon(DemoContext& context) {
  const std::string path = "/beacon/demo/impression";
  const std::string asset = context.simulator.baseURL() + "/creatives/demo.mp4";
  auto report = std::make_shared<KLReport>(
      context.simulator.baseURL() + path +
          "?cb=[CACHEBUSTING]&asset=[ASSETURI]&playhead=[CONTENTPLAYHEAD]",
      KREImpressionEvent);
  report->setIdentifier("demo-advert");
  const KLReportingParams params(std::string(kBeaconUserAgent), "00:00:05.000", asset,
                                 "00:00:30.000");
  KLReportsManager::sharedReportsManager().sendReport(report, params);

  const auto recorded = context.simulator.waitForRequest(
      [&](const simulator::RecordedRequest& request) { return request.path == path; },
      kDemoBeaconWait);
  DemoStepResult result;
  result.details["report"] = *report->source();
  if (!recorded) {
    result.summary = "the simulator recorded no beacon within " +
                     std::to_string(kDemoBeaconWait.count()) + " ms";
    return result;
  }
  const std::string sent = recorded->path + "?" + recorded->query;
  result.details["recorded"] = sent;
  result.details["status"] = recorded->status;
  result.details["userAgent"] = recorded->header("User-Agent").value_or("");
  static const auto filled =
      platform::Regex::compile("^cb=[0-9]{8}&asset=[^&\\[]+&playhead=00%3A00%3A05\\.000$");
  result.ok = recorded->status == 200 && filled && filled->matches(recorded->query) &&
              recorded->header("User-Agent") == kBeaconUserAgent;
  result.summary = result.ok ? "GET " + sent + " answered 200 and recorded by the simulator"
                             : "the recorded beacon " + sent + " is not what was sent";
  return result;
}

// The simulator's request log as its HTTP route answers it, or absent when it does not answer.
std::optional<nlohmann::json> requestLog(const std::string& url) {
  struct Answer {
    std::mutex mutex;
    bool done = false;
    std::optional<std::string> body;
  };
  auto answer = std::make_shared<Answer>();
  auto session =
      platform::HTTPSession::create(platform::HTTPSessionConfiguration::defaultConfiguration());
  session->dataTask(*platform::URL::fromString(url),
                    [answer](std::optional<std::string> body, platform::HTTPResponsePtr response,
                             platform::ErrorPtr error) {
                      std::lock_guard<std::mutex> guard(answer->mutex);
                      if (!error && response && response->statusCode == 200) {
                        answer->body = std::move(body);
                      }
                      answer->done = true;
                    });
  platform::RunLoop::main().runUntil(
      [&] {
        std::lock_guard<std::mutex> guard(answer->mutex);
        return answer->done;
      },
      kDemoBeaconWait);
  std::lock_guard<std::mutex> guard(answer->mutex);
  if (!answer->body) return std::nullopt;
  auto parsed = nlohmann::json::parse(*answer->body, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  return parsed;
}

// The beacon's advert, from the "ad=" parameter that the scenario's trackers carry.
std::string advertOfQuery(const std::string& query) {
  const std::size_t at = query.find("ad=");
  if (at == std::string::npos || (at > 0 && query[at - 1] != '&')) return "?";
  return query.substr(at + 3, query.find('&', at) - at - 3);
}

using EventsByAdvert = std::map<std::string, std::vector<std::string>>;

const std::vector<std::string> kEveryAdvertBeacon = {"impression", "start",         "firstQuartile",
                                                     "midpoint",   "thirdQuartile", "complete"};

// Plays a script through the harness against the simulator; absent, with the summary filled,
// when the script does not parse or the stream does not load.
std::optional<PlayResult> playScript(const StreamKind& kind, const std::string& url,
                                     const std::string& scriptName, const std::string& scriptText,
                                     DemoStepResult& result) {
  PlayScriptError scriptError;
  auto script = PlayScript::parse(scriptText, scriptError);
  if (!script) {
    result.summary = "cannot set up the script: " + scriptName + ": " + scriptError.text();
    return std::nullopt;
  }
  PlayRequest request;
  request.kind = &kind;
  request.url = platform::URL::fromString(url);
  request.script = std::move(*script);
  request.settings = {"timeout=" + std::to_string(static_cast<int>(kDemoLoadTimeout))};
  PlayResult played = PlayRunner(std::move(request)).run();
  result.details["url"] = url;
  if (!played.loaded) {
    result.details["load"] = played.load;
    result.summary = "the " + std::string(kind.name) + " stream did not load";
    return std::nullopt;
  }
  result.details["timelineEntries"] = played.timeline.size();
  return played;
}

struct BeaconCheck {
  bool ok = false;
  // Per advert: the beacon events in the order sent, with the number recorded when it differs.
  std::map<std::string, std::string> events;
};

// Checks the beacons of a scripted session: the simulator's log (read over its HTTP route, as
// a test of one's own would) must hold each beacon of each advert exactly once, and the
// timeline must show them sent in the order of the advert's life. Beacons sent at the same
// moment race each other to the server, so the log is compared regardless of order. Absent when
// the log did not answer.
std::optional<BeaconCheck> checkBeacons(DemoContext& context, const std::string& scenario,
                                        const PlayResult& played,
                                        const std::vector<std::string>& adverts,
                                        DemoStepResult& result) {
  const std::string prefix = "/beacon/" + scenario + "/";
  const auto log = requestLog(context.simulator.baseURL() + "/_sim/requests?prefix=" + prefix);
  if (!log) return std::nullopt;
  EventsByAdvert recordedByAdvert;
  nlohmann::ordered_json recorded = nlohmann::ordered_json::array();
  for (const auto& request : *log) {
    const std::string path = request.value("path", "");
    const std::string query = request.value("query", "");
    recorded.push_back(path + (query.empty() ? "" : "?" + query));
    recordedByAdvert[advertOfQuery(query)].push_back(path.substr(path.rfind('/') + 1));
  }
  result.details["beacons"] = recorded;
  EventsByAdvert sentByAdvert;
  for (const auto& entry : played.timeline) {
    if (entry["kind"] == "beacon") {
      sentByAdvert[entry["advert"].get<std::string>()].push_back(entry["type"].get<std::string>());
    }
  }

  const auto sorted = [](std::vector<std::string> events) {
    std::sort(events.begin(), events.end());
    return events;
  };
  BeaconCheck check;
  check.ok = recordedByAdvert.size() == adverts.size();
  for (const std::string& advert : adverts) {
    const auto& events = recordedByAdvert[advert];
    const auto& sent = sentByAdvert[advert];
    check.ok =
        check.ok && sorted(events) == sorted(kEveryAdvertBeacon) && sent == kEveryAdvertBeacon;
    std::string names;
    for (const auto& event : sent) names += (names.empty() ? "" : " ") + event;
    if (names.empty()) names = "none";
    if (events.size() != sent.size()) names += " (" + std::to_string(events.size()) + " recorded)";
    check.events[advert] = names;
  }
  return check;
}

// A scripted live break of two adverts against the scenario "demo-live-break", played in
// virtual time, then checked against what the simulator's beacon sink recorded: the impression,
// start, quartiles and completion of each advert, once each and sent in that order.
DemoStepResult playLiveBreak(DemoContext& context) {
  DemoStepResult result;
  const std::filesystem::path folder =
      scenarioDirectory().value_or(std::filesystem::path()) / kLiveBreakScenario;
  std::string error;
  auto scenario = simulator::ScenarioLoader::loadScenario(folder, error);
  const auto scriptText =
      scenario ? readInputFile((folder / "play.script").string(), error) : std::nullopt;
  if (!scriptText) {
    result.summary = "cannot set up the scripted break: " + error;
    return result;
  }
  context.simulator.addScenario(std::move(*scenario));

  const auto played =
      playScript(*streamKindNamed("live"), context.simulator.masterURL(kLiveBreakScenario),
                 "play.script", *scriptText, result);
  if (!played) return result;
  const std::vector<std::string> adverts = {"demo-advert-1", "demo-advert-2"};
  const auto check = checkBeacons(context, kLiveBreakScenario, *played, adverts, result);
  if (!check) {
    result.summary = "the simulator's request log did not answer";
    return result;
  }
  result.ok = check->ok;
  std::string line;
  for (const auto& advert : adverts) {
    line += (line.empty() ? "" : "; ") + advert + ": " + check->events.at(advert);
  }
  result.summary = (result.ok ? "the simulator recorded every beacon of both adverts ("
                              : "the simulator did not record the beacons expected (") +
                   line + ")";
  return result;
}

// The on-demand scenario "vod" (30 minutes; a pre-roll, a mid-roll at 10:00 and a post-roll that
// ends the stream, two 15 s adverts each) played by script from the start to its end: the
// content events must come at the breaks' edges, and every advert's beacons once each.
constexpr const char* kOnDemandScenario = "vod";
constexpr const char* kOnDemandScript = "at 0 start 0\nat 1800 end completed\n";

DemoStepResult playOnDemand(DemoContext& context) {
  DemoStepResult result;
  const auto played =
      playScript(*streamKindNamed("vod"), context.simulator.vmapURL(kOnDemandScenario),
                 "built-in script", kOnDemandScript, result);
  if (!played) return result;

  // What the content did, by playhead position: start after the pre-roll, pause and resume
  // around the mid-roll, end where the post-roll begins.
  const std::vector<std::string> expectedContent = {"start 30", "pause 600", "resume 630",
                                                    "end 1770"};
  static const std::map<std::string, std::string> kContentCallbacks = {
      {"contentDidStart", "start"},
      {"contentDidPause", "pause"},
      {"contentDidResume", "resume"},
      {"contentDidEnd", "end"}};
  std::vector<std::string> content;
  for (const auto& entry : played->timeline) {
    if (entry["kind"] != "callback") continue;
    const auto name = kContentCallbacks.find(entry["name"].get<std::string>());
    if (name == kContentCallbacks.end()) continue;
    std::ostringstream event;
    event << name->second << " " << entry["position"].get<double>();
    content.push_back(event.str());
  }
  result.details["content"] = content;
  std::string contentLine;
  for (const auto& event : content) contentLine += (contentLine.empty() ? "" : ", ") + event + " s";

  std::vector<std::string> adverts;
  for (const char* roll : {"pre", "mid", "post"}) {
    for (const char* number : {"1", "2"}) {
      adverts.push_back("sim-ad-vod-" + std::string(roll) + "-" + number);
    }
  }
  const auto check = checkBeacons(context, kOnDemandScenario, *played, adverts, result);
  if (!check) {
    result.summary = "the simulator's request log did not answer";
    return result;
  }
  result.ok = content == expectedContent && check->ok;
  // Adverts with the same beacons share one account, so that six adverts fit on a line.
  std::vector<std::pair<std::string, std::string>> groups;  // events, adverts
  for (const auto& advert : adverts) {
    const std::string& events = check->events.at(advert);
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const auto& each) { return each.first == events; });
    if (group == groups.end()) {
      groups.emplace_back(events, advert);
    } else {
      group->second += " " + advert;
    }
  }
  std::string line;
  for (const auto& [events, names] : groups) {
    line += (line.empty() ? "" : "; ") + events + ": " + names;
  }
  result.summary = "content " + (contentLine.empty() ? "events: none" : contentLine) +
                   (check->ok ? "; the simulator recorded every beacon of the six adverts ("
                              : "; the simulator did not record the beacons expected (") +
                   line + ")";
  return result;
}

// A timeline entry of the real run as a short line for people: the time, then what happened to
// which advert. Polls and document sizes are left out.
std::optional<std::string> realPlayLine(const nlohmann::ordered_json& entry) {
  const std::string kind = entry.value("kind", "");
  std::string what;
  if (kind == "callback") {
    what = entry.value("name", "");
    // Tracking events show as the beacons they send.
    if (what == "vastPayloadReceived" || what == "timelineUpdateReceived" ||
        what == "trackingEventDidOccur") {
      return std::nullopt;
    }
    if (const auto advert = entry.find("advert"); advert != entry.end() && advert->is_object()) {
      what += " " + advert->value("identifier", "");
    }
  } else if (kind == "beacon") {
    what = "beacon " + entry.value("type", "") + " sent for " + entry.value("advert", "");
  } else if (kind == "error") {
    what = entry.value("call", "") + " failed";
  } else {
    return std::nullopt;
  }
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%7.3f s  ", entry.value("t", 0.0));
  return "    " + std::string(stamp) + what;
}

// The built-in live stream with one break of two adverts, played for real by the demuxing
// player in real time, its events shown as they happen, then checked against what the
// simulator's beacon sink recorded: every beacon of both adverts, once each.
constexpr const char* kRealPlayScenario = "live-stream";

DemoStepResult playForReal(DemoContext& context) {
  DemoStepResult result;
  const auto note = [&context](const std::string& line) {
    if (context.note) context.note(line);
  };
  RealPlayRequest request;
  request.kind = streamKindNamed("live");
  const std::string url = context.simulator.masterURL(kRealPlayScenario);
  request.url = platform::URL::fromString(url);
  request.settings = {"timeout=" + std::to_string(static_cast<int>(kDemoLoadTimeout))};
  request.seconds = kDemoRealPlaySeconds;
  request.onEntry = [&note](const nlohmann::ordered_json& entry) {
    if (const auto line = realPlayLine(entry)) note(*line);
  };
  request.stopAfter = [](const nlohmann::ordered_json& entry) {
    return entry.value("kind", "") == "callback" && entry.value("name", "") == "advertBreakDidEnd";
  };
  note("    playing " + url + " with the real player");
  const RealPlayResult played = RealPlayRunner(std::move(request)).run();
  result.details["url"] = url;
  result.details["ended"] = endingText(played.ending);
  if (!played.played.loaded) {
    result.details["load"] = played.played.load;
    result.summary = "the live stream did not load";
    return result;
  }
  result.details["timelineEntries"] = played.played.timeline.size();
  if (played.ending != RealPlayResult::Ending::stopCondition) {
    result.summary = std::string("the break did not end (") + endingText(played.ending) + ")";
    return result;
  }
  const std::vector<std::string> adverts = {"sim-ad-ls-1", "sim-ad-ls-2"};
  const auto check = checkBeacons(context, kRealPlayScenario, played.played, adverts, result);
  if (!check) {
    result.summary = "the simulator's request log did not answer";
    return result;
  }
  for (const auto& beacon : result.details["beacons"]) {
    note("    simulator recorded GET " + beacon.get<std::string>());
  }
  result.ok = check->ok;
  std::string line;
  for (const auto& advert : adverts) {
    line += (line.empty() ? "" : "; ") + advert + ": " + check->events.at(advert);
  }
  result.summary =
      (result.ok ? "played for real; the simulator recorded every beacon of both adverts once ("
                 : "played for real; the simulator did not record the beacons expected (") +
      line + ")";
  return result;
}

}  // namespace

std::vector<DemoStep> demoSteps() {
  return {
      {"live", [](DemoContext& context) { return loadWithAnalytics(context, kLiveLoad); }},
      {"live-pause",
       [](DemoContext& context) { return loadWithAnalytics(context, kLivePauseLoad); }},
      {"failover", loadWithFailover},
      {"beacon", sendBeacon},
      {"live-break", playLiveBreak},
      {"vod", playOnDemand},
      {"real-player", playForReal},
  };
}

}  // namespace kalvora::cli
