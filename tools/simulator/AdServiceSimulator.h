// AdServiceSimulator: an HTTP server on 127.0.0.1 that plays the ad-insertion service.
//
// It serves the library's tests, its demo and users' own integration tests: master playlists
// with the service's tags, analytics polls that answer a scenario's documents in turn, the
// live-pause keep-alive URL, a redirecting stream URL and a beacon sink, and it records every
// request it answers. Faults make any route fail on purpose.
//
// URL scheme (B is baseURL(), "http://127.0.0.1:<port>"; S a scenario name; ID a session id):
//
//   GET B/live/S/master.m3u8[?any]       the master playlist of S, with a fresh session id in
//                                        the tags #EXT-X-KALVORA-ANALYTICS-URL:
//                                        "B/analytics/S;jsessionid=ID" and (live-pause
//                                        scenarios) #EXT-X-KALVORA-PAUSE:"B/pause/S;jsessionid=ID"
//   GET B/live/S/master.m3u8;jsessionid=ID[?any]
//                                        the player URL: the same playlist, keeping ID
//   GET B/live/S/<path>.m3u8, .ts        variant and rendition media playlists, segments
//                                        (fixed placeholders for a scenario without a stream)
//   GET B/live/S/stream.m3u8[;jsessionid=ID]
//                                        a scenario with a stream (HlsStreams.h): the live
//                                        window of session ID's timeline, or the on-demand
//                                        playlist (any other B/live/S/<path>.m3u8 answers the
//                                        same); its master playlist has this one variant
//   GET B/live/S/seg-N.ts[?session=ID]   segment N of that stream: 404 when the stream has no
//                                        such segment or, live, it has not begun for ID yet
//   GET B/vmap/S[;jsessionid=ID][?any]  S's VMAP document, the answer to an on-demand or
//                                        start-over load (with a fresh session id unless given);
//                                        its stream element may send the player (and the
//                                        start-over's second request) to B/live/S/master.m3u8
//   GET B/analytics/S[;jsessionid=ID]    the next answer of S's poll sequence for session ID
//                                        (the last one repeats): a VAST or VMAP document, or a
//                                        failure in its place, with the answer's own Retry-After
//                                        or else S's
//   GET B/pause/S[;jsessionid=ID]        200 with S's pause Retry-After
//   GET B/redirect/S[?any]               302 to B/live/S/master.m3u8[?any], or where S names
//   GET B/beacon/<anything>[?any]        200, empty body: the sink for tracking beacons
//
//   GET    B/_sim/requests[?prefix=P]  the request log as a JSON array (RequestLog.h)
//   DELETE B/_sim/requests             clears it
//   GET    B/_sim/scenarios            the scenarios with their URLs, as JSON
//   GET    B/_sim/faults               the faults set at run time, as JSON
//   POST   B/_sim/faults               adds faults: a JSON object or a list of them (Fault.h)
//   DELETE B/_sim/faults               removes the faults set at run time
//
// Requests of the /_sim routes are not recorded. A delayed answer does not take a thread away from
// other requests (WorkerPool.h), so the control routes answer however many answers wait. Request
// bodies are limited to 64 KiB, whatever their content type. Documents are gzip-compressed for
// scenarios that ask for it when the request accepts gzip. Every connection closes after its
// answer, so stop() only waits for answers in progress and, for about a second, for connections
// that have not sent their request; delays of faults are cut short by it.
//
// Thread rules: every operation may be called from any thread, also while the server runs;
// start() and stop() may race with each other. Requests are answered on the server's own threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/simulator/Fault.h"
#include "tools/simulator/FaultTable.h"
#include "tools/simulator/HlsStreams.h"
#include "tools/simulator/RequestLog.h"
#include "tools/simulator/Scenario.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kalvora::simulator {

struct RoutePath;

class AdServiceSimulator {
 public:
  struct Options {
    bool builtinScenarios = true;  // start with the scenarios of BuiltinScenarios.h
    std::size_t requestLogCapacity = RequestLog::kDefaultCapacity;
    // Seed of what the simulator draws (the session ids), so that the same requests in the
    // same order get the same answers; absent: a fresh seed each time.
    std::optional<std::uint64_t> seed = std::nullopt;
    // The time that the live streams' timelines follow; absent: std::chrono::steady_clock::now.
    // Tests give their own so that a window moves without waiting. Called on the server's
    // threads, so it must be safe to call from any thread.
    std::function<std::chrono::steady_clock::time_point()> now = {};
  };

  AdServiceSimulator();
  explicit AdServiceSimulator(Options options);
  ~AdServiceSimulator();  // stops the server
  AdServiceSimulator(const AdServiceSimulator&) = delete;
  AdServiceSimulator& operator=(const AdServiceSimulator&) = delete;

  // Binds 127.0.0.1 on the port (0: a free one) and starts serving. False when the port cannot be
  // bound or the server already runs.
  bool start(int port = 0);
  // Stops serving and waits for answers in progress. Does nothing when not running.
  void stop();
  bool isRunning() const;
  // The bound port; 0 when not running.
  int port() const;
  std::string baseURL() const;

  std::string masterURL(std::string_view scenario, std::string_view query = {}) const;
  std::string redirectURL(std::string_view scenario) const;
  std::string analyticsURL(std::string_view scenario, std::string_view session = {}) const;
  std::string pauseURL(std::string_view scenario, std::string_view session = {}) const;
  std::string vmapURL(std::string_view scenario) const;
  // B/live/S/stream.m3u8, with ";jsessionid=ID" when a session is given.
  std::string streamURL(std::string_view scenario, std::string_view session = {}) const;

  // Adds a scenario, replacing one of the same name (and its poll positions and faults).
  void addScenario(Scenario scenario);
  // Adds the scenarios of a folder of scenario folders (ScenarioLoader.h); gives the errors of
  // those that could not be loaded.
  std::vector<std::string> loadScenarios(const std::filesystem::path& root);
  std::vector<std::string> scenarioNames() const;
  std::shared_ptr<const Scenario> scenario(std::string_view name) const;
  // The scenarios with their URLs, as GET /_sim/scenarios answers them: a list of objects with
  // "name", "description", "master", "redirect", "analytics", "pause", "vmap" (null without a
  // VMAP document), "stream" (null without a generated stream), "polls" and "gzip".
  nlohmann::ordered_json scenarioList() const;

  // Makes the target's requests fail as the fault says, replacing a fault of the same target.
  void setFault(const FaultTarget& target, const Fault& fault);
  // The same for a route of every scenario.
  void setFault(Route route, const Fault& fault);
  // Removes the faults set with setFault() or over HTTP; those of scenario files stay.
  void clearFaults();
  std::vector<FaultRule> faults() const;

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsMatching(std::string_view pathPrefix) const;
  void clearRequests();
  std::optional<RecordedRequest> waitForRequest(
      const std::function<bool(const RecordedRequest&)>& predicate,
      std::chrono::milliseconds timeout) const;
  const RequestLog& requestLog() const { return log_; }
  const HlsStreams& streams() const { return streams_; }

 private:
  struct Answer;

  void configure(httplib::Server& server);
  void dispatch(const httplib::Request& request, httplib::Response& response);
  void handleControl(const httplib::Request& request, httplib::Response& response,
                     const std::string& what);
  Answer answerRoute(const httplib::Request& request, const RoutePath& route);
  Answer answerFault(const Fault& fault) const;
  // One scenario answer: its document through `document` (which adds the headers and gzip), or
  // the failure it names in its place.
  Answer answerDocument(const ScenarioDocument& entry, const TemplateValues& values,
                        const std::function<Answer(std::string, std::string)>& document);
  std::string hostAndPort() const;
  std::string nextSessionId();
  std::size_t nextPollIndex(const std::string& scenario, const std::string& session);
  // Waits for the duration unless the server stops first; false when cut short.
  bool pause(std::chrono::milliseconds duration);

  RequestLog log_;
  FaultTable faults_;
  HlsStreams streams_;

  mutable std::mutex scenariosMutex_;
  std::map<std::string, std::shared_ptr<const Scenario>, std::less<>> scenarios_;

  std::mutex sessionsMutex_;
  std::mt19937_64 random_;                            // the one source of what the simulator draws
  std::map<std::string, std::size_t> pollPositions_;  // "<scenario>\n<session>" → polls answered

  std::mutex lifecycleMutex_;  // start() and stop()
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<int> port_{0};

  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
};

}  // namespace kalvora::simulator
