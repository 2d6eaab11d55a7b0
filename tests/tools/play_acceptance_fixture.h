// PlayAcceptanceTest: plays a script through the play harness in this process against the
// ad-service simulator (its built-in scenarios and the folders of tools/scenarios), and reads the
// timeline back as short lines that a test compares with what must happen. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/KRSessionManager.h"
#include "kalvora/KRSessionManagerObserver.h"
#include "kalvora/KRStream.h"
#include "kalvora/platform/NotificationCenter.h"
#include "tools/cli/play/PlayRunner.h"
#include "tools/simulator/AdServiceSimulator.h"

namespace kalvora::cli {

using Json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

inline const std::filesystem::path kScenarioFolders =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tools/scenarios";

// The stream that the last load through capturingKind() handed its observer. The harness keeps
// the manager to itself; a test that must ask the stream what it says (a window, a post-roll)
// loads through this kind and asks while the script runs.
inline std::weak_ptr<KRStream> gCapturedStream;
inline const StreamKind* gCapturedKind = nullptr;

class CapturingObserver final : public KRSessionManagerObserver {
 public:
  explicit CapturingObserver(KRSessionManager::ObserverPtr inner) : inner_(std::move(inner)) {}
  void sessionDidInitialise(std::shared_ptr<KRSessionManager> manager,
                            std::shared_ptr<KRStream> stream) override {
    gCapturedStream = stream;
    inner_->sessionDidInitialise(std::move(manager), std::move(stream));
  }
  void operationDidFailWithError(platform::ErrorPtr error) override {
    inner_->operationDidFailWithError(std::move(error));
  }

 private:
  KRSessionManager::ObserverPtr inner_;
};

// The stream kind of that name, loading as it does but keeping the stream in gCapturedStream.
inline const StreamKind* capturingKind(std::string_view name) {
  static StreamKind kind;
  gCapturedKind = streamKindNamed(name);
  kind = *gCapturedKind;
  kind.create = [](const platform::URL& url, const KRSessionProperties& properties,
                   KRSessionManager::ObserverPtr observer) {
    return gCapturedKind->create(url, properties, std::make_shared<CapturingObserver>(observer));
  };
  return &kind;
}

class PlayAcceptanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simulator_.start(0));
    const auto errors = simulator_.loadScenarios(kScenarioFolders);
    ASSERT_TRUE(errors.empty()) << errors.front();
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    simulator_.stop();
  }

  PlayResult play(const StreamKind* kind, const std::string& url, const std::string& scriptText) {
    PlayScriptError error;
    auto script = PlayScript::parse(scriptText, error);
    EXPECT_TRUE(script) << error.text();
    PlayRequest request;
    request.kind = kind;
    request.url = platform::URL::fromString(url);
    request.script = script ? *script : PlayScript{};
    PlayResult result = PlayRunner(std::move(request)).run();
    EXPECT_TRUE(result.loaded) << result.load.dump();
    return result;
  }
  PlayResult playLive(const std::string& scenario, const std::string& script) {
    return play(streamKindNamed("live"), simulator_.masterURL(scenario), script);
  }

  static std::string at(const Json& entry) { return Json(entry["t"]).dump(); }

  // "t name[ event][ advert][ pos=N][ @position]" for each analytic callback; tracking events
  // only of the types asked for ("*" for all), document payloads never.
  static Lines callbacks(const PlayResult& result, const std::set<std::string>& tracking = {}) {
    Lines lines;
    for (const Json& entry : result.timeline) {
      if (entry["kind"] != "callback") continue;
      const std::string name = entry["name"];
      if (name == "vastPayloadReceived" || name == "timelineUpdateReceived") continue;
      if (name == "trackingEventDidOccur" && !tracking.contains("*") &&
          !tracking.contains(entry["event"]["type"].get<std::string>())) {
        continue;
      }
      std::string line = at(entry) + " " + name;
      if (entry.contains("event")) line += " " + entry["event"]["type"].get<std::string>();
      if (entry.contains("advert") && entry["advert"].is_object()) {
        line += " " + entry["advert"]["identifier"].get<std::string>();
      }
      if (entry.contains("adBreak") && entry["adBreak"].is_object()) {
        line += " pos=" + entry["adBreak"]["positionInStream"].dump();
      }
      if (entry.contains("position")) line += " @" + entry["position"].dump();
      lines.push_back(std::move(line));
    }
    return lines;
  }

  // "t type advert" for each beacon sent.
  static Lines beacons(const PlayResult& result) {
    Lines lines;
    for (const Json& entry : result.timeline) {
      if (entry["kind"] != "beacon") continue;
      lines.push_back(at(entry) + " " + entry["type"].get<std::string>() + " " +
                      entry["advert"].get<std::string>());
    }
    return lines;
  }

  // "t kind status outcome[ added=N][ retry=N][ error=N]" for each poll.
  static Lines polls(const PlayResult& result) {
    Lines lines;
    for (const Json& entry : result.timeline) {
      if (entry["kind"] != "poll") continue;
      std::string line = at(entry) + " " + entry["poll"].get<std::string>() + " " +
                         entry["status"].dump() + " " + entry["outcome"].get<std::string>();
      if (entry["added"] != 0) line += " added=" + entry["added"].dump();
      if (!entry["retry"].is_null()) line += " retry=" + entry["retry"].dump();
      if (!entry["errorCode"].is_null()) line += " error=" + entry["errorCode"].dump();
      lines.push_back(std::move(line));
    }
    return lines;
  }

  // Whatever the library did after virtual time t: callbacks, beacons, polls and errors.
  static Lines after(const PlayResult& result, double t) {
    Lines lines;
    for (const Json& entry : result.timeline) {
      if (entry["kind"] == "action" || entry["t"].get<double>() <= t) continue;
      lines.push_back(entry.dump());
    }
    return lines;
  }

  // Every beacon of the timeline reached the simulator exactly once, and no other did.
  void expectEachBeaconRecordedOnce(const PlayResult& result) const {
    const auto recorded = simulator_.requestsMatching("/beacon/");
    std::map<std::string, int> times;
    for (const auto& request : recorded) {
      ++times[simulator_.baseURL() + request.path +
              (request.query.empty() ? "" : "?" + request.query)];
    }
    std::size_t sent = 0;
    for (const Json& entry : result.timeline) {
      if (entry["kind"] != "beacon") continue;
      ++sent;
      EXPECT_EQ(times[entry["url"].get<std::string>()], 1) << entry.dump();
    }
    EXPECT_EQ(recorded.size(), sent);
  }

  // The beacon events the simulator recorded per advert ("ad=" of the query). Beacons sent at
  // the same moment race each other to the server, so the events are listed in the order of an
  // advert's life (impression, start, quartiles, complete, then the rest), not of arrival; the
  // order of sending is the timeline's.
  std::map<std::string, Lines> recordedByAdvert() const {
    static const Lines kLifeOrder = {"impression", "start",         "firstQuartile",
                                     "midpoint",   "thirdQuartile", "complete"};
    const auto rank = [](const std::string& event) {
      return std::find(kLifeOrder.begin(), kLifeOrder.end(), event) - kLifeOrder.begin();
    };
    std::map<std::string, Lines> events;
    for (const auto& request : simulator_.requestsMatching("/beacon/")) {
      const std::size_t from = request.query.find("ad=");
      const std::string advert =
          from == std::string::npos
              ? "?"
              : request.query.substr(from + 3, request.query.find('&', from) - from - 3);
      events[advert].push_back(request.path.substr(request.path.rfind('/') + 1));
    }
    for (auto& [advert, list] : events) {
      std::stable_sort(list.begin(), list.end(), [&](const std::string& a, const std::string& b) {
        return rank(a) < rank(b);
      });
    }
    return events;
  }

  simulator::AdServiceSimulator simulator_;
};

// The beacons of an advert that plays from its start to its end.
inline const Lines kEveryQuartile = {"impression", "start",         "firstQuartile",
                                     "midpoint",   "thirdQuartile", "complete"};

}  // namespace kalvora::cli
