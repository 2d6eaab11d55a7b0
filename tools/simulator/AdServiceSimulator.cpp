/*
 * Serves scenarios over HTTP on the loopback interface and logs what clients ask for. Each request
 * enters dispatch(), which sends control routes to handleControl() and the rest through the fault
 * rules, then to answerFault() or answerRoute(), and logs the outcome. Handlers run on several
 * threads, so the scenarios, the session state and the stop flag each have a mutex, and a scenario
 * is never changed once published, only replaced. start() and stop() exclude each other through
 * lifecycleMutex_, and stop() wakes delayed answers before it joins the server thread.
 */
#include "tools/simulator/AdServiceSimulator.h"

#include <httplib.h>

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "tools/simulator/BuiltinScenarios.h"
#include "tools/simulator/Gzip.h"
#include "tools/simulator/RoutePath.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/StreamDocuments.h"
#include "tools/simulator/WorkerPool.h"

namespace kalvora::simulator {

namespace {

constexpr const char* kHost = "127.0.0.1";
// Control requests carry small JSON documents; anything larger is refused unread.
constexpr std::size_t kMaxRequestBody = 64 * 1024;
// Poll positions are kept per session; a client that invents session ids cannot grow them
// without bound.
constexpr std::size_t kMaxPollPositions = 10000;
// Threads that stay free for requests however many answers wait: a delayed answer parks its
// thread and another takes its place (WorkerPool.h), up to kMaxDelayedAnswers at once.
constexpr std::size_t kServerThreads = 16;
constexpr std::size_t kMaxDelayedAnswers = 256;

// Works on the raw target, so the query keeps its encoding and order: "/a?x=%20" gives "x=%20".
// "/a" and "/a?" both give an empty string.
std::string queryOf(const httplib::Request& request) {
  const std::size_t question = request.target.find('?');
  return question == std::string::npos ? std::string() : request.target.substr(question + 1);
}

std::string statusText(int status) { return "simulated status " + std::to_string(status) + "\n"; }

void answerJSON(httplib::Response& response, int status, const std::string& json) {
  response.status = status;
  response.set_content(json, "application/json");
}

void answerError(httplib::Response& response, int status, const std::string& message) {
  // Built as a JSON object so that quotes and line breaks in the message are escaped.
  answerJSON(response, status, nlohmann::json{{"error", message}}.dump());
}

}  // namespace

// What a route or a fault has decided, kept apart from the HTTP library's response until
// dispatch() writes it out. The default is an empty 200; drop asks for the connection to break off
// in the middle of the body.
struct AdServiceSimulator::Answer {
  int status = 200;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop = false;

  static Answer text(int status, std::string body) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.contentType = "text/plain";
    return answer;
  }
};

AdServiceSimulator::AdServiceSimulator() : AdServiceSimulator(Options{}) {}

// With a seed the session ids come in the same sequence on every run; without one they start from
// the random device. Built-in scenarios go through addScenario(), so a later scenario of the same
// name replaces them.
AdServiceSimulator::AdServiceSimulator(Options options)
    : log_(options.requestLogCapacity),
      streams_(std::move(options.now)),
      random_(options.seed ? *options.seed : std::random_device{}()) {
  if (options.builtinScenarios) {
    for (Scenario& scenario : builtinScenarios()) addScenario(std::move(scenario));
  }
}

// The handlers hold a pointer to this object, so the server thread has to be joined before the
// members go away.
AdServiceSimulator::~AdServiceSimulator() { stop(); }

// Returns false when already running, when the port is outside 0 to 65535, or when it cannot be
// bound. Port 0 lets the system choose a free one, which port() then reports.
bool AdServiceSimulator::start(int port) {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (server_ || port < 0 || port > 65535) return false;
  auto server = std::make_unique<httplib::Server>();
  configure(*server);
  int bound = -1;
  if (port == 0) {
    bound = server->bind_to_any_port(kHost);
  } else if (server->bind_to_port(kHost, port)) {
    bound = port;
  }
  if (bound <= 0) return false;
  {
    std::lock_guard lock(stopMutex_);
    // A previous stop() leaves the flag set; without this reset every delayed answer after a
    // restart would end at once with a 503.
    stopping_ = false;
  }
  // Set before the first request can be answered: the documents carry the base URL.
  port_ = bound;
  // Shared with the thread, so the flag outlives whichever side finishes first. It lets the wait
  // below end even if the accept loop returns without ever being seen running.
  auto listenEnded = std::make_shared<std::atomic<bool>>(false);
  httplib::Server* raw = server.get();
  thread_ = std::thread([raw, listenEnded] {
    raw->listen_after_bind();
    *listenEnded = true;
  });
  // The listening socket already queues connections; what must not happen is a stop() that
  // comes before the accept loop runs, which the server would ignore. Wait for the loop.
  while (!raw->is_running() && !*listenEnded) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!raw->is_running()) {  // the accept loop gave up at once
    // The thread uses the server through a raw pointer, so it must end before the local unique_ptr
    // destroys the server.
    thread_.join();
    port_ = 0;
    return false;
  }
  // Set last: a non-null server_ is what start() and stop() take as running.
  server_ = std::move(server);
  return true;
}

// The order matters: delayed answers are woken first, since the join would otherwise wait until
// their delays ran out. A call without a running server returns at once, and start() may be called
// again afterwards.
void AdServiceSimulator::stop() {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (!server_) return;
  {
    // The flag changes under the mutex, so a thread that has just tested it and is about to wait
    // cannot miss the signal.
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  port_ = 0;
}

// The port doubles as the running flag and is read without lifecycleMutex_, so this can already be
// true while start() is still waiting for the accept loop.
bool AdServiceSimulator::isRunning() const { return port_ != 0; }

int AdServiceSimulator::port() const { return port_; }

std::string AdServiceSimulator::baseURL() const {
  return std::string("http://") + kHost + ":" + std::to_string(port_.load());
}

// The query is given without its "?" and is appended as it stands, so the caller must have encoded
// it: "x" and "a=1" give "/live/x/master.m3u8?a=1" after the base URL.
std::string AdServiceSimulator::masterURL(std::string_view scenario, std::string_view query) const {
  std::string url = baseURL() + "/live/" + std::string(scenario) + "/master.m3u8";
  if (!query.empty()) url += "?" + std::string(query);
  return url;
}

std::string AdServiceSimulator::redirectURL(std::string_view scenario) const {
  return baseURL() + "/redirect/" + std::string(scenario);
}

std::string AdServiceSimulator::analyticsURL(std::string_view scenario,
                                             std::string_view session) const {
  std::string url = baseURL() + "/analytics/" + std::string(scenario);
  // The session travels as a path parameter, so it would come before any query:
  // "/analytics/x;jsessionid=S1".
  if (!session.empty()) url += ";jsessionid=" + std::string(session);
  return url;
}

std::string AdServiceSimulator::vmapURL(std::string_view scenario) const {
  return baseURL() + "/vmap/" + std::string(scenario);
}

std::string AdServiceSimulator::streamURL(std::string_view scenario,
                                          std::string_view session) const {
  std::string url = baseURL() + "/live/" + std::string(scenario) + "/stream.m3u8";
  if (!session.empty()) url += ";jsessionid=" + std::string(session);
  return url;
}

std::string AdServiceSimulator::pauseURL(std::string_view scenario,
                                         std::string_view session) const {
  std::string url = baseURL() + "/pause/" + std::string(scenario);
  if (!session.empty()) url += ";jsessionid=" + std::string(session);
  return url;
}

// Adds a scenario or replaces the one of the same name. Its fault rules and stream are set before
// it is published in scenarios_, so a request that finds the new scenario also finds those.
// Requests in progress keep the old one through their shared pointer.
void AdServiceSimulator::addScenario(Scenario scenario) {
  const std::string name = scenario.name;
  faults_.setScenarioRules(name, scenario.faults);
  streams_.setScenario(scenario);
  {
    std::lock_guard lock(sessionsMutex_);
    // Keys are the scenario name, a line break and the session, so all sessions of one scenario
    // lie together in the map. Erasing them makes the replaced scenario start at its first poll
    // document. The line break keeps "ad" from also clearing the sessions of "ads".
    const std::string prefix = name + "\n";
    for (auto position = pollPositions_.lower_bound(prefix);
         position != pollPositions_.end() && position->first.starts_with(prefix);) {
      position = pollPositions_.erase(position);
    }
  }
  std::lock_guard lock(scenariosMutex_);
  scenarios_[name] = std::make_shared<const Scenario>(std::move(scenario));
}

// Scenarios that loaded are added even when others failed; the returned errors describe the rest.
std::vector<std::string> AdServiceSimulator::loadScenarios(const std::filesystem::path& root) {
  ScenarioLoader::Result result = ScenarioLoader::loadFolder(root);
  for (Scenario& scenario : result.scenarios) addScenario(std::move(scenario));
  return result.errors;
}

std::vector<std::string> AdServiceSimulator::scenarioNames() const {
  std::lock_guard lock(scenariosMutex_);
  std::vector<std::string> names;
  for (const auto& entry : scenarios_) names.push_back(entry.first);
  return names;
}

// Returns null for an unknown name. The caller shares ownership, so the scenario stays valid after
// the lock is released, even if it is replaced meanwhile.
std::shared_ptr<const Scenario> AdServiceSimulator::scenario(std::string_view name) const {
  std::lock_guard lock(scenariosMutex_);
  const auto entry = scenarios_.find(name);
  return entry == scenarios_.end() ? nullptr : entry->second;
}

void AdServiceSimulator::setFault(const FaultTarget& target, const Fault& fault) {
  faults_.set(target, fault);
}

void AdServiceSimulator::setFault(Route route, const Fault& fault) {
  faults_.set(FaultTarget::forRoute(route), fault);
}

void AdServiceSimulator::clearFaults() { faults_.clear(); }

std::vector<FaultRule> AdServiceSimulator::faults() const { return faults_.runtimeRules(); }

std::vector<RecordedRequest> AdServiceSimulator::requests() const { return log_.requests(); }

std::vector<RecordedRequest> AdServiceSimulator::requestsMatching(
    std::string_view pathPrefix) const {
  return log_.requestsMatching(pathPrefix);
}

void AdServiceSimulator::clearRequests() { log_.clear(); }

std::optional<RecordedRequest> AdServiceSimulator::waitForRequest(
    const std::function<bool(const RecordedRequest&)>& predicate,
    std::chrono::milliseconds timeout) const {
  return log_.waitForRequest(predicate, timeout);
}

void AdServiceSimulator::configure(httplib::Server& server) {
  // One request per connection: an idle keep-alive connection would hold stop() for seconds.
  server.set_keep_alive_max_count(1);
  // A connection that has not sent its request yet holds its thread, and so stop(), for this
  // long (the library's default is five seconds). Clients send their request as they connect.
  server.set_keep_alive_timeout(1);
  // A client that stalls while sending its request would otherwise hold a thread, and so stop(),
  // for longer.
  server.set_read_timeout(std::chrono::seconds(2));
  server.set_payload_max_length(kMaxRequestBody);
  // The server takes ownership of the pool it gets from this function.
  server.new_task_queue = [] { return new WorkerPool(kServerThreads, kMaxDelayedAnswers); };
  // The library's default also sets SO_REUSEPORT, which would let a second simulator bind the
  // same port and take a share of the connections; a taken port must make start() fail instead.
  server.set_socket_options([](socket_t socket) {
    // Lets a restarted simulator bind its port again while old connections are still in their
    // closing wait.
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto dispatcher = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  // The library sends HEAD requests to the GET handlers too.
  server.Get(".*", dispatcher);
  // Bodies are read here rather than by the server library, so that one limit holds whatever
  // the content type: the library itself would refuse a form-typed body from 8 KiB on with a
  // bare 413.
  server.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
    std::string body;
    bool tooLarge = false;
    const bool read = reader([&](const char* data, std::size_t length) {
      // Tested before appending, so the body never grows past 65536 bytes: with 65000 held, a
      // chunk of 1000 is refused.
      if (body.size() + length > kMaxRequestBody) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    // Has to come before the test of read, which is also false when the reader above stopped for
    // size. The status is already 413 when the library found the body too large by itself.
    if (tooLarge || response.status == 413) {
      return answerError(
          response, 413,
          "the body is larger than " + std::to_string(kMaxRequestBody / 1024) + " KiB");
    }
    if (!read) return answerError(response, 400, "the body could not be read");
    // The request is const, so a copy carries the body to dispatch().
    httplib::Request withBody = request;
    withBody.body = std::move(body);
    dispatch(withBody, response);
  });
  // These methods are registered so that they reach dispatch() and get a logged 405, or a fault,
  // like other requests.
  server.Put(".*", dispatcher);
  server.Patch(".*", dispatcher);
  server.Delete(".*", dispatcher);
  server.Options(".*", dispatcher);
}

// Control requests return early: they are neither logged nor subject to faults, so faults can
// still be cleared while every other route is failing.
void AdServiceSimulator::dispatch(const httplib::Request& request, httplib::Response& response) {
  const RoutePath route = RoutePath::parse(request.path);
  if (route.control) {
    try {
      handleControl(request, response, route.rest);
    } catch (const std::exception& exception) {
      answerError(response, 500, exception.what());
    }
    return;
  }

  RecordedRequest record;
  // Taken before any delay, so it marks the arrival and not the answer.
  record.time = std::chrono::system_clock::now();
  record.method = request.method;
  // Without a "?" find() gives npos and the whole target is the path. "/vmap/a?x=1" is split into
  // "/vmap/a" and "x=1".
  record.path = request.target.substr(0, request.target.find('?'));
  record.query = queryOf(request);
  for (const auto& [name, value] : request.headers) {
    // The server files the peer's and its own address among the headers; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    record.headers.emplace_back(name, value);
  }

  Answer answer;
  const std::optional<Fault> fault = faults_.take(route.route, route.scenario, record.path);
  if (fault) record.fault = fault->describe();
  // The delay comes first and combines with the rest: a fault that only delays goes on to the
  // normal route after its wait. pause() returns false when stop() cut the wait short, and then no
  // route is run.
  if (fault && fault->delay.count() > 0 && !pause(fault->delay)) {
    answer = Answer::text(503, "the simulator is stopping\n");
  } else if (fault && fault->replacesAnswer()) {
    answer = answerFault(*fault);
  } else {
    try {
      answer = answerRoute(request, route);
    } catch (const std::exception& exception) {
      answer = Answer::text(500, std::string("simulator error: ") + exception.what() + "\n");
    }
  }

  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  // At least one byte is announced even for an empty body, because with a length of 0 the client
  // would take the answer as complete.
  if (answer.drop) {
    // Announce a body, send the headers, then give up: the client sees the connection close
    // in the middle of the answer.
    response.set_content_provider(
        std::max<std::size_t>(answer.body.size(), 1),
        answer.contentType.empty() ? "text/plain" : answer.contentType,
        [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else if (!answer.body.empty()) {
    // A content provider, unlike set_content(), is never compressed behind our back, so the
    // scenario alone decides about gzip.
    auto body = std::make_shared<const std::string>(std::move(answer.body));
    // The library calls the provider after this handler has returned, so the lambda shares
    // ownership of the text. Copies of the lambda share the one string.
    response.set_content_provider(
        body->size(), answer.contentType,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          sink.write(body->data() + offset, length);
          return true;
        });
  }
  // Recorded once the answer is decided but before its body is sent. A waiter in waitForRequest()
  // can therefore wake before the client has the whole answer, and a delayed request is logged
  // only after its delay.
  record.status = answer.status;
  log_.record(std::move(record));
}

// The fault's own body wins; without one, a status from 400 on gets a short text unless an empty
// body was asked for. A bare 503 gives "simulated status 503", a bare 204 gives nothing, and no
// status at all means 200.
AdServiceSimulator::Answer AdServiceSimulator::answerFault(const Fault& fault) const {
  Answer answer;
  answer.status = fault.status.value_or(200);
  answer.drop = fault.drop;
  if (fault.body) {
    answer.body = *fault.body;
    answer.contentType = fault.contentType;
  } else if (!fault.emptyBody && answer.status >= 400) {
    answer.body = statusText(answer.status);
    answer.contentType = "text/plain";
  }
  return answer;
}

// The checks run from the general to the particular: method, session syntax, route, then scenario.
// Beacons are answered before the scenario lookup, so they succeed with an empty 200 whatever
// scenario they name.
AdServiceSimulator::Answer AdServiceSimulator::answerRoute(const httplib::Request& request,
                                                           const RoutePath& route) {
  if (request.method != "GET" && request.method != "HEAD") {
    Answer answer = Answer::text(405, "only GET is served here\n");
    answer.headers.emplace_back("Allow", "GET, HEAD");
    return answer;
  }
  if (!route.sessionValid) return Answer::text(400, "malformed jsessionid\n");
  if (route.route == Route::Other) return Answer::text(404, "not found\n");
  if (route.route == Route::Beacon) return Answer{};

  // Held until the answer is built, so a concurrent addScenario() cannot pull the scenario away.
  const std::shared_ptr<const Scenario> scenario = this->scenario(route.scenario);
  if (!scenario) return Answer::text(404, "unknown scenario \"" + route.scenario + "\"\n");

  const bool gzip = scenario->gzip && acceptsGzip(request.get_header_value("Accept-Encoding"));
  auto document = [&](std::string body, std::string contentType) {
    Answer answer;
    answer.contentType = std::move(contentType);
    answer.headers.emplace_back("Cache-Control", "no-cache");
    // Sent with the uncompressed form too, since a cache has to know that the answer depends on
    // this header.
    if (scenario->gzip) answer.headers.emplace_back("Vary", "Accept-Encoding");
    if (gzip) {
      answer.body = gzipCompress(body);
      answer.headers.emplace_back("Content-Encoding", "gzip");
    } else {
      answer.body = std::move(body);
    }
    return answer;
  };
  TemplateValues values{baseURL(), scenario->name, route.session, hostAndPort()};

  switch (route.route) {
    case Route::Master:
      // A client without a session gets a fresh one here, and the rendered document can pass it on
      // for the requests that follow.
      if (values.session.empty()) values.session = nextSessionId();
      return document(scenario->master.render(values), scenario->masterContentType);
    case Route::Media: {
      // Segments of a generated stream name their session in the query (HlsStreams.h).
      std::string streamSession = route.session;
      if (streamSession.empty() && streams_.plan(scenario->name)) {
        streamSession = request.get_param_value("session");
        // This session came from the query, so the check of route.sessionValid above did not cover
        // it.
        if (!streamSession.empty() && !RoutePath::isValidSession(streamSession)) {
          return Answer::text(400, "malformed session\n");
        }
      }
      if (auto stream = streams_.answer(scenario->name, route.rest, streamSession)) {
        // Playlists get the cache headers and perhaps gzip from document(); other stream answers
        // keep their own status and are never compressed.
        if (stream->playlist) return document(std::move(stream->body), stream->contentType);
        Answer answer = Answer::text(stream->status, std::move(stream->body));
        answer.contentType = std::move(stream->contentType);
        return answer;
      }
      // Without a generated stream, every segment name gets the same segment and any other name
      // the fixed playlist.
      if (route.rest.ends_with(".ts")) {
        Answer segment;
        segment.body = transportStreamSegment();
        segment.contentType = "video/mp2t";
        return segment;
      }
      return document(mediaPlaylist(), kPlaylistContentType);
    }
    case Route::Vmap: {
      if (!scenario->vmap) {
        return Answer::text(404, "scenario \"" + scenario->name + "\" has no VMAP document\n");
      }
      if (values.session.empty()) values.session = nextSessionId();
      return answerDocument(*scenario->vmap, values, document);
    }
    case Route::Analytics: {
      if (scenario->analytics.empty()) {
        return Answer::text(404,
                            "scenario \"" + scenario->name + "\" has no analytics documents\n");
      }
      // Each poll moves one document on, and the last one repeats: with three documents, five
      // polls get indexes 0, 1, 2, 2, 2. The test for an empty list above is needed because size()
      // - 1 would wrap around.
      const std::size_t index =
          std::min(nextPollIndex(scenario->name, route.session), scenario->analytics.size() - 1);
      const ScenarioDocument& poll = scenario->analytics[index];
      Answer answer = answerDocument(poll, values, document);
      // The poll's value is an optional within an optional. When the outer one is absent the
      // scenario's value applies; when it is present but holds nothing, the header is left out for
      // this poll even if the scenario has one.
      const std::optional<std::string>& retryAfter =
          poll.retryAfter ? *poll.retryAfter : scenario->retryAfter;
      if (retryAfter) answer.headers.emplace_back("Retry-After", *retryAfter);
      return answer;
    }
    case Route::Pause: {
      Answer answer;
      if (scenario->pauseRetryAfter) {
        answer.headers.emplace_back("Retry-After", *scenario->pauseRetryAfter);
      }
      return answer;
    }
    case Route::Redirect: {
      std::string location;
      if (scenario->redirectLocation) {
        location = scenario->redirectLocation->render(values);
      } else {
        // Without a location of its own the redirect leads to the scenario's master playlist and
        // keeps the client's query.
        location = masterURL(scenario->name, queryOf(request));
      }
      Answer answer = Answer::text(scenario->redirectStatus, "redirecting to " + location + "\n");
      answer.headers.emplace_back("Location", std::move(location));
      return answer;
    }
    case Route::Beacon:
    case Route::Other:
      break;
  }
  return Answer::text(404, "not found\n");
}

// A document's own fault is applied here, apart from the fault rules that dispatch() has already
// consulted. After any delay, either the fault supplies the whole answer or the document goes out
// with the fault's status.
AdServiceSimulator::Answer AdServiceSimulator::answerDocument(
    const ScenarioDocument& entry, const TemplateValues& values,
    const std::function<Answer(std::string, std::string)>& document) {
  if (!entry.fault) return document(entry.body.render(values), entry.contentType);
  const Fault& fault = *entry.fault;
  if (fault.delay.count() > 0 && !pause(fault.delay)) {
    return Answer::text(503, "the simulator is stopping\n");
  }
  // A fault with only status 500 sends the document under status 500 when there is one, and the
  // text "simulated status 500" when the document is empty.
  if (fault.emptyBody || fault.body || fault.drop || entry.body.empty()) return answerFault(fault);
  Answer answer = document(entry.body.render(values), entry.contentType);
  if (fault.status) answer.status = *fault.status;
  return answer;
}

std::string AdServiceSimulator::hostAndPort() const {
  return std::string(kHost) + ":" + std::to_string(port_.load());
}

// Picks the resource by name and then the method; a known resource with another method gets a 405
// that lists the allowed ones. Exceptions thrown here become a 500 in dispatch().
void AdServiceSimulator::handleControl(const httplib::Request& request, httplib::Response& response,
                                       const std::string& what) {
  const std::string& method = request.method;
  auto notAllowed = [&](const char* allowed) {
    response.set_header("Allow", allowed);
    answerError(response, 405, "method " + method + " is not served on /_sim/" + what);
  };
  if (what == "requests") {
    if (method == "GET" || method == "HEAD") {
      answerJSON(response, 200, log_.toJSON(request.get_param_value("prefix")));
    } else if (method == "DELETE") {
      log_.clear();
      response.status = 204;
    } else {
      notAllowed("GET, HEAD, DELETE");
    }
  } else if (what == "scenarios") {
    if (method == "GET" || method == "HEAD") {
      // Invalid UTF-8 in a name or description is replaced, as dump() would otherwise throw and
      // the whole list would be lost.
      answerJSON(response, 200,
                 scenarioList().dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
      notAllowed("GET, HEAD");
    }
  } else if (what == "faults") {
    if (method == "GET" || method == "HEAD") {
      nlohmann::json list = nlohmann::json::array();
      for (const FaultRule& rule : faults_.runtimeRules()) list.push_back(faultRuleToJSON(rule));
      answerJSON(response, 200, list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    } else if (method == "POST") {
      // Parsing without exceptions yields a discarded value for malformed text, which is answered
      // with 400 instead of the general 500.
      const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
      if (body.is_discarded()) return answerError(response, 400, "the body is not JSON");
      // A single rule is wrapped in an array, so the loop handles both forms. An empty array
      // changes nothing and still gets a 204.
      const nlohmann::json list = body.is_array() ? body : nlohmann::json::array({body});
      std::vector<FaultRule> rules;
      for (const nlohmann::json& entry : list) {
        std::string error;
        auto rule = parseFaultRule(entry, std::nullopt, error);
        if (!rule) return answerError(response, 400, error);
        rules.push_back(std::move(*rule));
      }
      // All or nothing: a bad entry leaves the faults as they were.
      for (const FaultRule& rule : rules) faults_.set(rule.target, rule.fault);
      response.status = 204;
    } else if (method == "DELETE") {
      faults_.clear();
      response.status = 204;
    } else {
      notAllowed("GET, HEAD, POST, DELETE");
    }
  } else {
    answerError(response, 404, "unknown control route /_sim/" + what);
  }
}

nlohmann::ordered_json AdServiceSimulator::scenarioList() const {
  std::vector<std::shared_ptr<const Scenario>> all;
  {
    // Only the pointers are copied under the lock; the JSON is built afterwards, so requests that
    // look up a scenario are not held up.
    std::lock_guard lock(scenariosMutex_);
    for (const auto& entry : scenarios_) all.push_back(entry.second);
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& scenario : all) {
    nlohmann::ordered_json entry;
    entry["name"] = scenario->name;
    entry["description"] = scenario->description;
    entry["master"] = masterURL(scenario->name);
    entry["redirect"] = redirectURL(scenario->name);
    entry["analytics"] = analyticsURL(scenario->name);
    entry["pause"] = pauseURL(scenario->name);
    // Null marks a missing document, so the key is there for every scenario.
    entry["vmap"] = scenario->vmap ? nlohmann::ordered_json(vmapURL(scenario->name)) : nullptr;
    entry["stream"] =
        scenario->stream ? nlohmann::ordered_json(streamURL(scenario->name)) : nullptr;
    entry["polls"] = scenario->analytics.size();
    entry["gzip"] = scenario->gzip;
    list.push_back(std::move(entry));
  }
  return list;
}

std::string AdServiceSimulator::nextSessionId() {
  // The mutex guards the random engine as well, since drawing a number changes its state.
  std::lock_guard lock(sessionsMutex_);
  // Sixteen hexadecimal digits and the terminator. Small values are padded with zeros: 255 ends in
  // "FF" after fourteen zeros.
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(random_()));
  return text;
}

std::size_t AdServiceSimulator::nextPollIndex(const std::string& scenario,
                                              const std::string& session) {
  std::lock_guard lock(sessionsMutex_);
  const std::string key = scenario + "\n" + session;
  auto position = pollPositions_.find(key);
  if (position == pollPositions_.end()) {
    // At the limit all positions are dropped, so sessions still polling start again at their first
    // document.
    if (pollPositions_.size() >= kMaxPollPositions) pollPositions_.clear();
    position = pollPositions_.emplace(key, 0).first;
  }
  // Returns the old value and then advances, so the first poll of a session gets 0.
  return position->second++;
}

// Waits for the duration and returns true, or returns false as soon as stop() sets the flag, at
// once if it is already set. parked is declared before the lock, so the thread gives up stopMutex_
// before it stops being parked.
bool AdServiceSimulator::pause(std::chrono::milliseconds duration) {
  // The waiting thread steps aside, so that the server keeps threads for other requests.
  const WorkerPool::Parked parked = WorkerPool::parkCurrentWorker();
  std::unique_lock lock(stopMutex_);
  return !stopSignal_.wait_for(lock, duration, [this] { return stopping_; });
}

}  // namespace kalvora::simulator
