// The ad-service simulator, driven over HTTP with cpp-httplib's own client.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "tools/simulator/AdServiceSimulator.h"
#include "tools/simulator_fixture.h"

namespace kalvora::simulator {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Checks three scenarios against the tags their master playlist should carry. The session id is
// not known beforehand, so the test reads it out of the analytics tag and builds the expected URLs
// from it. The pause URL must then hold the same id, which shows that both tags of one playlist
// belong to one session.
TEST_F(SimulatorTest, MasterPlaylistsCarryTheServiceTagsOfTheirScenario) {
  struct Case {
    std::string scenario;
    bool analytics;
    bool pause;
  };
  // The pause value is compared inside the analytics branch, because the session id it needs is
  // read there. A new case that sets pause therefore has to set analytics too, or its pause value
  // goes unchecked.
  for (const Case& c : {Case{"live", true, false}, Case{"live-pause", true, true},
                        Case{"no-analytics", false, false}}) {
    SCOPED_TRACE(c.scenario);
    auto result = get("/live/" + c.scenario + "/master.m3u8?channel=7");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
    const std::string& body = result->body;
    EXPECT_THAT(body, HasSubstr("#EXT-X-STREAM-INF:"));
    // The newlines on both sides pin the URI to a line of its own, where a player looks for it
    // after the STREAM-INF tag.
    EXPECT_THAT(body, HasSubstr("\nvideo/720p.m3u8\n"));
    EXPECT_THAT(body, HasSubstr("#EXT-X-MEDIA:TYPE=AUDIO,"));
    EXPECT_THAT(body, HasSubstr("URI=\"audio/en.m3u8\""));
    EXPECT_THAT(body, HasSubstr("#EXT-X-I-FRAME-STREAM-INF:"));

    const std::string analytics = tagValue(body, "#EXT-X-KALVORA-ANALYTICS-URL");
    const std::string pause = tagValue(body, "#EXT-X-KALVORA-PAUSE");
    if (c.analytics) {
      const std::string session = sessionOf(analytics);
      // Stops here on an empty id, since the expected URLs below are built from it. ASSERT leaves
      // the whole test, so the remaining scenarios are not run after such a failure.
      ASSERT_FALSE(session.empty()) << analytics;
      // The quotation marks are part of the expected text: tagValue hands back the value with its
      // quotes on.
      EXPECT_EQ(analytics,
                "\"" + base() + "/analytics/" + c.scenario + ";jsessionid=" + session + "\"");
      if (c.pause) {
        EXPECT_EQ(pause, "\"" + base() + "/pause/" + c.scenario + ";jsessionid=" + session + "\"");
      }
    } else {
      EXPECT_THAT(body, Not(HasSubstr("#EXT-X-KALVORA-ANALYTICS-URL")));
    }
    if (!c.pause) {
      EXPECT_THAT(body, Not(HasSubstr("#EXT-X-KALVORA-PAUSE")));
    }
  }
}

// A session starts when a master playlist is requested without an id, and two such requests must
// differ. A URL that already carries an id must get that id back in its tags, so that a player
// reloading its playlist stays in the session it was given.
TEST_F(SimulatorTest, EveryMasterRequestOpensANewSessionButThePlayerURLKeepsItsOwn) {
  auto first = get("/live/live/master.m3u8");
  auto second = get("/live/live/master.m3u8");
  ASSERT_TRUE(first && second);
  const std::string a = sessionOf(tagValue(first->body, "#EXT-X-KALVORA-ANALYTICS-URL"));
  const std::string b = sessionOf(tagValue(second->body, "#EXT-X-KALVORA-ANALYTICS-URL"));
  // The id is reused in the player's URL below, so it has to be a real one; the inequality alone
  // would also hold if one of the two were empty.
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);

  // The id is a path parameter and so goes before the query. Both parts have to be split off for
  // the scenario to be found and the id to be kept.
  auto player = get("/live/live/master.m3u8;jsessionid=" + a + "?channel=7");
  ASSERT_TRUE(player);
  EXPECT_EQ(player->status, 200);
  EXPECT_EQ(sessionOf(tagValue(player->body, "#EXT-X-KALVORA-ANALYTICS-URL")), a);

  // The parameter decodes to "<script>". An accepted id is written back into the playlist's tags,
  // so one with such characters is answered with 400 instead of being echoed or replaced by a new
  // session.
  auto forged = get("/live/live/master.m3u8;jsessionid=%3Cscript%3E");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 400);
}

// Fetches what the master playlist leads to: a video variant, an audio rendition, an I-frame
// playlist and a segment. The first three are media playlists, told from a master by having EXTINF
// entries and no STREAM-INF tag.
TEST_F(SimulatorTest, VariantsRenditionsAndSegmentsCanBeFollowed) {
  for (const std::string path : {"/live/live/video/720p.m3u8", "/live/live/audio/en.m3u8",
                                 "/live/live/video/360p-iframes.m3u8"}) {
    SCOPED_TRACE(path);
    auto playlist = get(path);
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->status, 200);
    EXPECT_THAT(playlist->body, HasSubstr("#EXTINF:"));
    EXPECT_THAT(playlist->body, Not(HasSubstr("#EXT-X-STREAM-INF")));
  }
  auto segment = get("/live/live/video/segment-0.ts");
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->status, 200);
  EXPECT_EQ(segment->get_header_value("Content-Type"), "video/mp2t");
  // The body must have a first byte before the next check reads it.
  ASSERT_FALSE(segment->body.empty());
  // 0x47 is the sync byte that opens a transport-stream packet, so a segment has to begin with it.
  EXPECT_EQ(segment->body[0], '\x47');
}

// The position in the poll sequence is kept per session. S1 gets the first ad, then the second,
// and its third poll repeats the second because the sequence has ended. S2 polls after all three
// and still starts at the first ad.
TEST_F(SimulatorTest, AnalyticsAnswersThePollSequencePerSessionAndRepeatsTheLast) {
  auto poll = [&](const std::string& session) {
    return get("/analytics/live;jsessionid=" + session);
  };
  // Each poll moves its session on by one, so the order of these statements decides which body
  // lands in which variable.
  auto first = poll("S1");
  auto second = poll("S1");
  auto third = poll("S1");
  auto otherSession = poll("S2");
  ASSERT_TRUE(first && second && third && otherSession);
  // The loop goes over pointers because httplib::Result can be moved but not copied, and an
  // initializer list would copy its elements.
  for (const auto* result : {&first, &second, &third}) {
    EXPECT_EQ((*result)->status, 200);
    EXPECT_EQ((*result)->get_header_value("Retry-After"), "11");
    EXPECT_EQ((*result)->get_header_value("Content-Type"), "application/xml");
  }
  EXPECT_THAT(first->body, HasSubstr("<Ad id=\"sim-ad-1_KL_1001\""));
  EXPECT_THAT(second->body, HasSubstr("<Ad id=\"sim-ad-2_KL_1002\""));
  EXPECT_EQ(third->body, second->body);
  EXPECT_THAT(otherSession->body, HasSubstr("sim-ad-1_KL_1001"));
  // Beacons point back at this simulator, tagged with the polling session.
  EXPECT_THAT(
      first->body,
      HasSubstr("<Impression id=\"impression-1\">" + base() +
                "/beacon/live/impression?ad=sim-ad-1&amp;session=S1&amp;cb=[CACHEBUSTING]"));
  // Double braces mark the simulator's own placeholders, such as {{BASE}}; one left in the body
  // would mean it was not filled in. The [CACHEBUSTING] macro above is different: it must reach
  // the player untouched.
  EXPECT_THAT(first->body, Not(HasSubstr("{{")));

  auto empty = get("/analytics/empty-vast;jsessionid=S1");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "<VAST/>");

  // A scenario without analytics answers 404 here, in line with its master playlist, which offers
  // no analytics URL.
  auto none = get("/analytics/no-analytics;jsessionid=S1");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
}

// The analytics and pause answers take Retry-After from separate settings. With the first one
// reset the header must be missing altogether, not empty, while the pause answer of the same
// scenario still sends its own value.
TEST_F(SimulatorTest, RetryAfterFollowsTheScenario) {
  Scenario quiet = Scenario::withDefaultMaster("quiet", true, true);
  quiet.analytics.push_back({"inline", TextTemplate::literal("<VAST/>"), "application/xml"});
  quiet.retryAfter.reset();
  quiet.pauseRetryAfter = "30";
  simulator_.addScenario(quiet);

  auto analytics = get("/analytics/quiet;jsessionid=A");
  ASSERT_TRUE(analytics);
  EXPECT_EQ(analytics->status, 200);
  EXPECT_FALSE(analytics->has_header("Retry-After"));

  auto pause = get("/pause/quiet;jsessionid=A");
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->status, 200);
  EXPECT_EQ(pause->get_header_value("Retry-After"), "30");

  // A built-in scenario still answers 11, so the 30 set above belongs to the added scenario alone.
  auto livePause = get("/pause/live-pause;jsessionid=A");
  ASSERT_TRUE(livePause);
  EXPECT_EQ(livePause->get_header_value("Retry-After"), "11");
}

// Covers both sources of the Location header: without a setting it is the scenario's own master
// playlist with the request's query carried over, and with one it is the scenario's template. An
// unknown scenario gets 404 rather than a redirect to a playlist that does not exist.
TEST_F(SimulatorTest, RedirectPointsAtTheMasterPlaylistOrWhereTheScenarioSays) {
  auto own = get("/redirect/live?channel=7");
  ASSERT_TRUE(own);
  // The 302 itself can be seen because an httplib client does not follow redirects unless told to.
  EXPECT_EQ(own->status, 302);
  EXPECT_EQ(own->get_header_value("Location"), base() + "/live/live/master.m3u8?channel=7");

  Scenario elsewhere = Scenario::withDefaultMaster("elsewhere", true, false);
  // Placeholders are filled in even though the template is made with literal(): {{BASE}} becomes
  // the simulator's address and {{SCENARIO}} the name, so the header ends in "from=elsewhere".
  elsewhere.redirectLocation =
      TextTemplate::literal("{{BASE}}/live/gzip/master.m3u8?from={{SCENARIO}}");
  elsewhere.redirectStatus = 307;
  simulator_.addScenario(elsewhere);
  auto named = get("/redirect/elsewhere");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 307);
  EXPECT_EQ(named->get_header_value("Location"), base() + "/live/gzip/master.m3u8?from=elsewhere");

  auto unknown = get("/redirect/nowhere");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

// Compression needs both a scenario that asks for it and a client that accepts it. The requests
// below vary one of the two at a time, first for the master playlist and then for analytics.
TEST_F(SimulatorTest, GzipScenariosCompressOnlyForClientsThatAcceptIt) {
  // A plain httplib client unpacks gzip bodies by itself. It is used beside get(), whose body
  // stays compressed so that its first bytes can be checked.
  httplib::Client decompressing("127.0.0.1", simulator_.port());
  auto plain = get("/live/gzip/master.m3u8");
  auto compressed = get("/live/gzip/master.m3u8", {{"Accept-Encoding", "gzip"}});
  // A quality of 0 means that gzip is not acceptable. The header still contains the word "gzip",
  // so a mere search for it would compress here by mistake.
  auto refused = get("/live/gzip/master.m3u8", {{"Accept-Encoding", "gzip;q=0, identity"}});
  auto otherScenario = get("/live/live/master.m3u8", {{"Accept-Encoding", "gzip"}});
  auto decoded = decompressing.Get("/live/gzip/master.m3u8", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(plain && compressed && refused && otherScenario && decoded);

  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_THAT(plain->body, HasSubstr("#EXT-X-STREAM-INF:"));
  EXPECT_EQ(compressed->get_header_value("Content-Encoding"), "gzip");
  ASSERT_GE(compressed->body.size(), 2u);
  // A gzip stream starts with the bytes 1f 8b, which shows that the body was really compressed and
  // not just labelled so.
  EXPECT_EQ(compressed->body.substr(0, 2), "\x1f\x8b");
  EXPECT_FALSE(refused->has_header("Content-Encoding"));
  EXPECT_FALSE(otherScenario->has_header("Content-Encoding"));
  EXPECT_THAT(decoded->body,
              HasSubstr("#EXT-X-KALVORA-ANALYTICS-URL:\"" + base() + "/analytics/gzip;"));

  auto analytics = get("/analytics/gzip;jsessionid=A", {{"Accept-Encoding", "gzip"}});
  auto plainAnalytics = get("/analytics/live;jsessionid=A", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(analytics && plainAnalytics);
  EXPECT_EQ(analytics->get_header_value("Content-Encoding"), "gzip");
  EXPECT_FALSE(plainAnalytics->has_header("Content-Encoding"));
  EXPECT_THAT(plainAnalytics->body, HasSubstr("<VAST"));
}

// Sets one fault after another on the same target without clearing in between, so a newly set
// fault has to win over the earlier one. In every case the normal master playlist must be gone
// from the answer.
TEST_F(SimulatorTest, FaultsChangeTheAnswerOfTheirRoute) {
  struct Case {
    const char* name;
    Fault fault;
    int status;
    std::string contentType;
    std::string bodyPart;  // empty: the body must be empty
  };
  const Case cases[] = {
      {"status", Fault::withStatus(503), 503, "text/plain", "503"},
      {"empty body", Fault::noBody(), 200, "", ""},
      {"html page", Fault::htmlPage(), 200, "text/html", "<html>"},
      {"media playlist", Fault::mediaPlaylist(), 200, "application/vnd.apple.mpegurl", "#EXTINF:"},
      {"status and body",
       [] {
         // A fault's parts can be combined: this one keeps the HTML body of htmlPage() and
         // replaces its status, giving a 502 with a page.
         Fault fault = Fault::htmlPage();
         fault.status = 502;
         return fault;
       }(),
       502, "text/html", "<html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulator_.setFault(FaultTarget::forRoute(Route::Master, "live"), c.fault);
    auto result = get("/live/live/master.m3u8");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    // The content type is compared just for faults with a body, so the empty type in the "empty
    // body" row is not checked.
    if (c.bodyPart.empty()) {
      EXPECT_TRUE(result->body.empty());
    } else {
      EXPECT_EQ(result->get_header_value("Content-Type"), c.contentType);
      EXPECT_THAT(result->body, HasSubstr(c.bodyPart));
    }
    EXPECT_THAT(result->body, Not(HasSubstr("#EXT-X-STREAM-INF")));
  }

  simulator_.setFault(FaultTarget::forRoute(Route::Master, "live"), Fault::droppedConnection());
  auto dropped = get("/live/live/master.m3u8");
  // A dropped connection yields no response at all, so the result is false and has no status to
  // read.
  EXPECT_FALSE(dropped);

  simulator_.clearFaults();
  auto healed = get("/live/live/master.m3u8");
  ASSERT_TRUE(healed);
  EXPECT_THAT(healed->body, HasSubstr("#EXT-X-STREAM-INF"));
}

// A fault limited to two uses must spend them on requests that match its target. The gzip poll
// comes first to show that it is neither hit nor counted; then two live polls fail and the third
// is answered normally.
TEST_F(SimulatorTest, FaultsApplyOnlyToTheirTargetAndExpireAfterTheirCount) {
  simulator_.setFault(FaultTarget::forRoute(Route::Analytics, "live"),
                      Fault::withStatus(500).limitedTo(2));
  simulator_.setFault(FaultTarget::forPathPrefix("/beacon/live/click"), Fault::withStatus(410));

  EXPECT_EQ(get("/analytics/gzip;jsessionid=A")->status, 200);
  EXPECT_EQ(get("/analytics/live;jsessionid=A")->status, 500);
  EXPECT_EQ(get("/analytics/live;jsessionid=A")->status, 500);
  auto recovered = get("/analytics/live;jsessionid=A");
  EXPECT_EQ(recovered->status, 200);
  // The failed polls did not use up the sequence.
  EXPECT_THAT(recovered->body, HasSubstr("sim-ad-1_KL_1001"));

  EXPECT_EQ(get("/beacon/live/click?ad=1")->status, 410);
  EXPECT_EQ(get("/beacon/live/impression?ad=1")->status, 200);

  const auto recorded = simulator_.requestsMatching("/analytics/live");
  // The three live polls are counted, failed ones included, while the gzip poll does not match the
  // prefix. The exact size also guards the indexing below.
  ASSERT_EQ(recorded.size(), 3u);
  // The log keeps a description of the fault that shaped the answer, and an empty string when
  // there was none.
  EXPECT_EQ(recorded[0].fault, "status 500");
  EXPECT_EQ(recorded[2].fault, "");
}

// First lets a short delay run its full length, then cuts a very long one short with stop(). After
// that the simulator must be fully down, and stopping it again must do no harm.
TEST_F(SimulatorTest, DelaysHoldTheAnswerButNotStop) {
  simulator_.setFault(Route::Beacon, Fault::delayed(100ms).limitedTo(1));
  // The clock starts before the request is sent. Only a lower bound is checked, so a slow machine
  // cannot fail this part.
  const auto begin = std::chrono::steady_clock::now();
  auto delayed = get("/beacon/x");
  ASSERT_TRUE(delayed);
  EXPECT_EQ(delayed->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);

  simulator_.setFault(Route::Master, Fault::delayed(std::chrono::minutes(5)).limitedTo(1));
  // The request runs on a thread of its own because get() blocks until the answer comes, and the
  // test has to call stop() meanwhile.
  auto pending = std::async(std::launch::async, [this] { return get("/live/live/master.m3u8"); });
  // The one-shot rule is gone as soon as the request has taken it, that is, is waiting.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The deadline keeps the test from spinning forever if the request never takes the rule; the
  // assertion after the loop then reports it.
  while (!simulator_.faults().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(simulator_.faults().empty());

  const auto stopBegin = std::chrono::steady_clock::now();
  simulator_.stop();
  // Far below the five minutes: stop() cut the delay short.
  EXPECT_LT(std::chrono::steady_clock::now() - stopBegin, 30s);
  auto cut = pending.get();
  if (cut) {  // or the connection closed first
    EXPECT_EQ(cut->status, 503);
  }

  simulator_.stop();  // idempotent
  EXPECT_FALSE(simulator_.isRunning());
  EXPECT_EQ(simulator_.port(), 0);
}

// Opens a bare TCP connection and sends nothing, which an HTTP client would not do. stop() must
// then return without sitting out the server library's own read time-out.
TEST_F(SimulatorTest, StopWaitsOnlyBrieflyForAConnectionThatSendsNothing) {
  const int idle = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(idle, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(simulator_.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Connections are taken in the order they came, so once a later one has been answered a
  // server thread is waiting for the idle one's request.
  ASSERT_TRUE(get("/beacon/after-the-idle-one"));

  const auto begin = std::chrono::steady_clock::now();
  simulator_.stop();
  // The server library alone would wait five seconds for that request.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  // The socket is closed only after stop() has been timed. Closing it earlier would end the
  // server's wait and leave nothing to measure.
  close(idle);
}

// Goes through the life of faults sent as JSON: posting, listing, their effect, refusal of bad
// input and deletion. The analytics entry has "times" 1 and is used up by one poll; the gzip entry
// has no count and lasts until it is deleted.
TEST_F(SimulatorTest, FaultsCanBeSetOverHTTP) {
  auto cli = client();
  const std::string faults = R"([
    {"scenario": "live", "route": "analytics", "status": 503, "times": 1},
    {"pathPrefix": "/live/gzip/", "content": "html"}
  ])";
  auto posted = cli.Post("/_sim/faults", faults, "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 204);

  auto listed = cli.Get("/_sim/faults");
  ASSERT_TRUE(listed);
  const auto list = nlohmann::json::parse(listed->body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["route"], "analytics");
  EXPECT_EQ(list[0]["status"], 503);

  EXPECT_EQ(get("/analytics/live;jsessionid=A")->status, 503);
  EXPECT_EQ(get("/live/gzip/master.m3u8")->get_header_value("Content-Type"), "text/html");

  // A bad entry is refused with its reason, and nothing of the request is applied.
  auto bad = cli.Post("/_sim/faults", R"([{"route": "master", "status": 500}, {"route": "mastr"}])",
                      "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_THAT(nlohmann::json::parse(bad->body)["error"].get<std::string>(), HasSubstr("mastr"));
  // The refused list began with a valid entry that would make this request fail with 500. The 200
  // shows that the list is checked as a whole before any of it takes effect.
  EXPECT_EQ(get("/live/live/master.m3u8")->status, 200);
  auto notJSON = cli.Post("/_sim/faults", "{", "application/json");
  EXPECT_EQ(notJSON->status, 400);

  auto cleared = cli.Delete("/_sim/faults");
  EXPECT_EQ(cleared->status, 204);
  EXPECT_EQ(get("/live/gzip/master.m3u8")->get_header_value("Content-Type"),
            "application/vnd.apple.mpegurl");
}

// Sends three requests that differ in route, query and outcome, then reads them back through the
// control route. The 404 has to be logged like the others.
TEST_F(SimulatorTest, RequestLogRecordsEveryAnswerInOrderAsJSON) {
  get("/live/live/master.m3u8;jsessionid=ABC?channel=7&x=1", {{"User-Agent", "KalvoraSDK/2.0"}});
  get("/beacon/live/impression?ad=1&cb=12345678");
  get("/nothing/here");
  client().Get("/_sim/scenarios");  // control requests are not recorded

  auto listed = client().Get("/_sim/requests");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->get_header_value("Content-Type"), "application/json");
  const auto log = nlohmann::json::parse(listed->body);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["method"], "GET");
  // The session parameter stays in the logged path, while the query is split off without its
  // question mark. Prefix filters work on this path.
  EXPECT_EQ(log[0]["path"], "/live/live/master.m3u8;jsessionid=ABC");
  EXPECT_EQ(log[0]["query"], "channel=7&x=1");
  EXPECT_EQ(log[0]["headers"]["User-Agent"], "KalvoraSDK/2.0");
  // cpp-httplib's server adds REMOTE_ADDR to the request headers on its own; the client did not
  // send it, so it must not appear in the log.
  EXPECT_FALSE(log[0]["headers"].contains("REMOTE_ADDR"));
  EXPECT_EQ(log[0]["status"], 200);
  EXPECT_TRUE(log[0]["fault"].is_null());
  // The time differs from run to run, so only its form is checked: UTC with exactly three digits
  // of milliseconds.
  EXPECT_TRUE(std::regex_match(log[0]["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_EQ(log[1]["path"], "/beacon/live/impression");
  EXPECT_EQ(log[2]["status"], 404);

  auto beacons = client().Get("/_sim/requests?prefix=/beacon/");
  EXPECT_EQ(nlohmann::json::parse(beacons->body).size(), 1u);

  EXPECT_EQ(client().Delete("/_sim/requests")->status, 204);
  EXPECT_TRUE(simulator_.requests().empty());
}

TEST_F(SimulatorTest, WaitForRequestSeesRequestsFromOtherThreads) {
  auto sender =
      std::async(std::launch::async, [this] { return get("/beacon/live/complete?ad=2"); });
  // The request may arrive before or after this call begins, so the wait has to look at requests
  // already logged as well as new ones.
  auto seen = simulator_.waitForRequest(
      [](const RecordedRequest& r) { return r.path == "/beacon/live/complete"; }, 10s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->query, "ad=2");
  EXPECT_TRUE(sender.get());

  // No request goes to this path, so the wait must run out and return nothing.
  EXPECT_FALSE(
      simulator_.waitForRequest([](const RecordedRequest& r) { return r.path == "/never"; }, 20ms));
}

// With room for three, recording /0 to /4 pushes out /0 and /1. The log then runs from /2 to /4,
// oldest first, and counts two dropped.
TEST(RequestLogTest, KeepsOnlyTheLatestEntries) {
  RequestLog log(3);
  for (int i = 0; i < 5; ++i) {
    RecordedRequest request;
    request.path = "/" + std::to_string(i);
    log.record(request);
  }
  const auto kept = log.requests();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.front().path, "/2");
  EXPECT_EQ(kept.back().path, "/4");
  EXPECT_EQ(log.droppedCount(), 2u);
}

TEST_F(SimulatorTest, ControlRoutesListScenariosAndRefuseWhatTheyDoNotServe) {
  auto listed = client().Get("/_sim/scenarios");
  ASSERT_TRUE(listed);
  const auto scenarios = nlohmann::json::parse(listed->body);
  std::vector<std::string> names;
  for (const auto& scenario : scenarios) names.push_back(scenario["name"]);
  // A superset check lets further scenarios be added without touching this test, while a removed
  // or renamed one still fails it.
  EXPECT_THAT(names, ::testing::IsSupersetOf({"live", "live-pause", "no-analytics", "not-master",
                                              "gzip", "empty-vast", "live-break", "live-flaky",
                                              "vod", "start-over"}));
  // The name is taken from the same entry, so the check does not depend on which scenario is
  // listed first.
  EXPECT_EQ(scenarios[0]["master"],
            base() + "/live/" + scenarios[0]["name"].get<std::string>() + "/master.m3u8");

  // A known route with the wrong method gives 405 and an unknown one 404; the player's routes
  // refuse POST in the same way.
  EXPECT_EQ(client().Post("/_sim/scenarios", "", "text/plain")->status, 405);
  EXPECT_EQ(client().Get("/_sim/other")->status, 404);
  EXPECT_EQ(client().Post("/live/live/master.m3u8", "", "text/plain")->status, 405);
}

// No fault is set here: the scenario itself serves a media playlist with status 200 at the
// master's address, so a client can notice it only from the content.
TEST_F(SimulatorTest, NotMasterAnswersAMediaPlaylist) {
  auto result = get("/live/not-master/master.m3u8");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_THAT(result->body, HasSubstr("#EXTINF:"));
  EXPECT_THAT(result->body, Not(HasSubstr("#EXT-X-STREAM-INF:")));
}

// Started without a port, the simulator picks one and reports it through port(). That number is
// then used to show that a second simulator cannot take it, and that the first can have it back
// after stop().
TEST(SimulatorLifecycleTest, RestartsOnItsPortAndRefusesATakenOne) {
  AdServiceSimulator simulator;
  ASSERT_TRUE(simulator.start());
  EXPECT_FALSE(simulator.start());  // already running
  const int port = simulator.port();
  EXPECT_EQ(simulator.baseURL(), "http://127.0.0.1:" + std::to_string(port));

  AdServiceSimulator rival;
  EXPECT_FALSE(rival.start(port));  // the port is taken

  simulator.stop();
  ASSERT_TRUE(simulator.start(port));
  httplib::Client client("127.0.0.1", port);
  auto result = client.Get("/live/live/master.m3u8");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
}  // the destructor stops the running server

TEST_F(SimulatorTest, ControlRoutesAnswerWhileManyAnswersAreDelayed) {
  constexpr int kDelayed = 40;  // far more than the server's sixteen threads
  // The count equals the number of requests, so the rule disappears exactly when the last of them
  // has begun to wait. The loop below relies on that.
  simulator_.setFault(Route::Beacon, Fault::delayed(std::chrono::minutes(5)).limitedTo(kDelayed));
  std::vector<std::future<httplib::Result>> pending;
  for (int i = 0; i < kDelayed; ++i) {
    pending.push_back(std::async(std::launch::async, [this] { return get("/beacon/slow"); }));
  }
  // Each delayed request takes one use of the rule as it starts waiting.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!simulator_.faults().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(simulator_.faults().empty());

  auto cli = client();
  // If the delayed answers held up the server, this turns a long hang into a quick failure.
  cli.set_read_timeout(5s);
  const auto begin = std::chrono::steady_clock::now();
  auto cleared = cli.Delete("/_sim/faults");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 204);
  auto listed = cli.Get("/_sim/requests");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200);
  auto master = get("/live/live/master.m3u8");
  ASSERT_TRUE(master);
  EXPECT_EQ(master->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);

  // Stopping must come before the futures are collected, as each of them would otherwise block for
  // up to five minutes.
  simulator_.stop();  // cuts the delays short
  for (auto& request : pending) request.get();
}

// The limit must be 64 KiB for every content type in the table. cpp-httplib by default caps
// form-encoded bodies at 8 KiB, which the 20 KiB form case would run into.
TEST_F(SimulatorTest, FaultBodiesHaveTheirLimitWhateverTheContentType) {
  // A valid list of faults, padded with blanks to the size wanted.
  auto faults = [](std::size_t size) {
    std::string body = R"([{"route": "beacon", "status": 418}])";
    // Blanks after the list are valid JSON whitespace. The size wanted must not be below the
    // list's own 36 characters, or the unsigned subtraction wraps round; for 20 KiB it adds 20480
    // - 36 = 20444 blanks.
    body.append(size - body.size(), ' ');
    return body;
  };
  struct Case {
    std::size_t size;
    std::string contentType;
    int status;
  };
  const Case cases[] = {
      {20 * 1024, "application/x-www-form-urlencoded", 204},
      {20 * 1024, "application/json", 204},
      {60 * 1024, "text/plain", 204},
      {70 * 1024, "application/x-www-form-urlencoded", 413},
      {70 * 1024, "application/json", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType + " " + std::to_string(c.size));
    // Removes the list accepted in the previous round; left in place, it would break the check
    // that a refused body sets no fault.
    simulator_.clearFaults();
    auto posted = client().Post("/_sim/faults", faults(c.size), c.contentType);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, c.status);
    if (c.status == 413) {
      EXPECT_THAT(nlohmann::json::parse(posted->body)["error"].get<std::string>(),
                  HasSubstr("64 KiB"));
      EXPECT_TRUE(simulator_.faults().empty());
    } else {
      // The 418 shows that the padded list was read and applied, not merely accepted.
      EXPECT_EQ(get("/beacon/x")->status, 418);
    }
  }
}

}  // namespace
}  // namespace kalvora::simulator
