// The simulator's built-in scenarios and scenario files as the library would meet them: the
// documents it answers parsed the way the library parses them, poll sequences with failures and
// delays of their own, and the VMAP documents of on-demand, start-over and live-pause streams.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "documents/KLVASTParser.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLReport.h"
#include "model/KLTimelineMarker.h"
#include "platform/XMLReader.h"
#include "session/KLLiveSession.h"
#include "session/KLNonLinearSession.h"
#include "tools/simulator_fixture.h"

namespace kalvora::simulator {
namespace {

using ::testing::HasSubstr;

// Adverts parsed from a document as the library would parse it for a break of that session.
KLAdBreak::AdvertList parseVAST(const std::shared_ptr<KLSession>& session, const std::string& vast,
                                double breakStart = 0) {
  // Gives the break its start time before parsing, because advert times can depend on it. With a
  // non-linear session and a start of 100, the second of two 15-second adverts runs from 115 to
  // 130. With a live session and the default 0, each advert ends at 15, so the session type handed
  // in matters as much as the document.
  auto adBreak = std::make_shared<KLAdBreak>();
  adBreak->setStart(breakStart);
  adBreak->setRawVAST(vast);
  KLVASTParser parser(session, std::nullopt);
  // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that returns a
  // value. After a failed parse the caller still receives whatever list the break holds, so
  // callers check its size before indexing.
  EXPECT_TRUE(parser.parseDataInBreak(adBreak))
      << (parser.parserError() ? parser.parserError()->localizedDescription() : "");
  return adBreak->advertArray();
}

// Every beacon URL of the advert: its impressions and its linear creative's timed reports.
std::vector<std::string> beaconsOf(const KLAdvert& advert) {
  // The advert must have a linear creative, as it is dereferenced without a check, while the
  // impression marker may be absent.
  std::vector<std::string> urls;
  if (advert.impressionMarker()) {
    for (const auto& report : advert.impressionMarker()->trackingEvents()) {
      // An impression without a source is kept as an empty string, so the callers' prefix checks
      // fail on it. Timed reports without a source are left out instead.
      urls.push_back(report->source().value_or(""));
    }
  }
  for (const auto& marker : advert.linearCreative()->timeBasedTrackingEvents()) {
    for (const auto& report : marker->trackingEvents()) {
      if (report->source()) urls.push_back(*report->source());
    }
  }
  return urls;
}

TEST_F(SimulatorTest, TheLiveBreakScenarioAnswersTwoAdvertsWhoseBeaconsReachTheSink) {
  // The session travels as a path parameter here and has to come back as the query parameter
  // session=S1 in each beacon.
  auto answer = get("/analytics/live-break;jsessionid=S1");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  const auto adverts = parseVAST(std::make_shared<KLLiveSession>(), answer->body);
  ASSERT_EQ(adverts.size(), 2u);
  const std::string sink = base() + "/beacon/live-break/";
  for (std::size_t i = 0; i < adverts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(adverts[i]->klAdId(), std::to_string(1001 + i));
    EXPECT_EQ(adverts[i]->end(), 15);
    // A set, so neither the order of the beacons nor repeats matter, but a missing or an
    // additional event name fails the comparison.
    std::set<std::string> events;
    for (const std::string& url : beaconsOf(*adverts[i])) {
      // ASSERT, because the cut below relies on the prefix being there. A URL of sink +
      // "start?session=S1" leaves "start": the text from the end of the sink up to the question
      // mark.
      ASSERT_THAT(url, ::testing::StartsWith(sink));
      EXPECT_THAT(url, HasSubstr("session=S1"));
      events.insert(url.substr(sink.size(), url.find('?') - sink.size()));
    }
    EXPECT_EQ(events, (std::set<std::string>{"impression", "start", "firstQuartile", "midpoint",
                                             "thirdQuartile", "complete"}));
  }
  // The service repeats its window: every later poll answers the same break.
  EXPECT_EQ(get("/analytics/live-break;jsessionid=S1")->body, answer->body);
}

TEST_F(SimulatorTest, AnswersInASequenceCanFailAndAskForTheirOwnDelay) {
  struct Expected {
    int status;
    std::string retryAfter;
    std::string contentType;
    std::string bodyPart;  // empty: no body
  };
  // Rows are in poll order, because each request with the same session takes the next answer. The
  // first carries its own delay of 5 and the rest carry 11. The two equal rows at the end expect
  // the same document on consecutive polls.
  const Expected expected[] = {
      {503, "5", "text/plain", "503"},
      {200, "11", "", ""},
      {200, "11", "text/html", "<html>"},
      {200, "11", "application/xml", "sim-ad-2_KL_1002"},
      {200, "11", "application/xml", "sim-ad-2_KL_1002"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.status);
    auto answer = get("/analytics/live-flaky;jsessionid=S1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, e.status);
    EXPECT_EQ(answer->get_header_value("Retry-After"), e.retryAfter);
    // A row without a body part demands an empty body and leaves the content type unchecked, so
    // its contentType field has no effect.
    if (e.bodyPart.empty()) {
      EXPECT_TRUE(answer->body.empty());
    } else {
      EXPECT_EQ(answer->get_header_value("Content-Type"), e.contentType);
      EXPECT_THAT(answer->body, HasSubstr(e.bodyPart));
    }
  }
}

// A folder of scenario folders that removes itself.
class TempScenarios {
 public:
  // The process id keeps test processes that run at the same time out of each other's folders. Two
  // objects alive in one process would share the path, and the first destroyed would delete the
  // other's files.
  TempScenarios()
      : root_(std::filesystem::temp_directory_path() /
              ("simulator-test-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(root_);
  }
  ~TempScenarios() { std::filesystem::remove_all(root_); }
  void add(const std::string& name, const std::string& scenarioJSON) {
    std::filesystem::create_directories(root_ / name);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // loadScenarios reads it. Adding the same name again overwrites the earlier file.
    std::ofstream(root_ / name / "scenario.json") << scenarioJSON;
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

TEST_F(SimulatorTest, ScenarioFilesNameFailuresAndDelaysPerAnswer) {
  TempScenarios folder;
  // The outer retryAfter of 20 applies to answers that name none, as the 404 shows. An answer can
  // replace it with a number or a string, or drop the header with null. The polls further down
  // follow the order of this list.
  folder.add("seq", R"({
    "retryAfter": 20,
    "vmap": {"text": "<vmap:VMAP/>", "status": 202},
    "analytics": [
      {"status": 500, "retryAfter": null},
      {"text": "<VAST/>", "retryAfter": "0"},
      {"text": "<VAST><Ad/></VAST>", "status": 404},
      {"emptyBody": true},
      {"content": "media-playlist", "retryAfter": 7},
      {"drop": true}
    ]})");
  struct Bad {
    const char* name;
    const char* analytics;
    const char* error;
  };
  // Each entry breaks one rule, and its name becomes the folder name, which the reported error
  // must start with.
  const Bad bad[] = {
      {"both", R"([{"emptyBody": true, "text": "<VAST/>"}])", "takes no document"},
      {"delay-only", R"([{"delayMs": 5}])", "needs \"file\", \"text\" or a failure"},
      {"bad-status", R"([{"status": 99}])", "from 100 to 599"},
      {"bad-retry", R"([{"text": "<VAST/>", "retryAfter": ""}])", "\"retryAfter\" must be"},
      {"unknown", R"([{"text": "<VAST/>", "times": 2}])", "unknown key \"times\""},
  };
  // Wraps the list into a whole scenario, for example {"analytics": [{"status": 99}]}.
  for (const Bad& b : bad) folder.add(b.name, std::string(R"({"analytics": )") + b.analytics + "}");
  // The valid "seq" folder is loaded in the same call. An error count equal to the number of bad
  // entries shows that it raised none and that the bad ones did not stop it from loading.
  const auto errors = simulator_.loadScenarios(folder.root());
  ASSERT_EQ(errors.size(), std::size(bad));
  for (const Bad& b : bad) {
    // Searches all errors, so the order in which folders are read does not matter. Name and
    // message must match within one string: "bad-status: " at the start and "from 100 to 599"
    // somewhere in it.
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& error) {
      return error.starts_with(std::string(b.name) + ": ") &&
             error.find(b.error) != std::string::npos;
    })) << b.name;
  }

  // Each call uses up one answer of the sequence, so adding, removing or reordering a call shifts
  // all the expectations after it.
  auto poll = [&] { return get("/analytics/seq;jsessionid=S"); };
  auto failed = poll();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_FALSE(failed->has_header("Retry-After"));
  auto zero = poll();
  EXPECT_EQ(zero->body, "<VAST/>");
  EXPECT_EQ(zero->get_header_value("Retry-After"), "0");
  auto notFound = poll();
  EXPECT_EQ(notFound->status, 404);
  EXPECT_EQ(notFound->body, "<VAST><Ad/></VAST>");
  EXPECT_EQ(notFound->get_header_value("Retry-After"), "20");
  auto empty = poll();
  // An answer that names no status gets 200, even when its body is empty.
  EXPECT_EQ(empty->status, 200);
  EXPECT_TRUE(empty->body.empty());
  auto wrong = poll();
  EXPECT_THAT(wrong->body, HasSubstr("#EXTINF:"));
  EXPECT_EQ(wrong->get_header_value("Retry-After"), "7");
  EXPECT_FALSE(poll());  // the connection closes before the body

  // The VMAP has its own status and text, independent of the analytics sequence that has been
  // polled to its end by now.
  auto vmap = get("/vmap/seq");
  ASSERT_TRUE(vmap);
  EXPECT_EQ(vmap->status, 202);
  EXPECT_EQ(vmap->body, "<vmap:VMAP/>");
  EXPECT_EQ(get("/vmap/live")->status, 404);
}

// Checks that a VMAP document holds, outside its inline VAST documents, only the elements that
// the library's VMAP reader takes or passes over, and collects its stream and break values.
class VMAPOutline : public platform::XMLReaderDelegate {
 public:
  // Parses at once, so the results are ready when construction ends. The callbacks write to the
  // members during parse(), which works because the default member initializers have run before
  // this body. The text and the reader are not needed afterwards.
  explicit VMAPOutline(const std::string& text) {
    platform::XMLReader reader(text, *this);
    parsed = reader.parse();
  }

  // Filled in two steps: the offset comes from vmap:AdBreak, the duration from a kalvora:AdBreak
  // that follows it. A missing attribute leaves an empty string.
  struct Break {
    std::string offset;
    std::string duration;
  };
  bool parsed = false;
  std::map<std::string, std::string> stream;
  std::vector<Break> breaks;
  std::vector<std::string> unexpected;

 private:
  void didStartElement(platform::XMLReader&, std::string_view name,
                       const platform::XMLAttributes& attributes) override {
    // Skips the VAST element and everything inside it, so advert markup never counts as
    // unexpected. A depth counter rather than a flag keeps the skipping correct if VAST elements
    // are nested.
    if (inVAST_ > 0 || name == "VAST") {
      if (name == "VAST") ++inVAST_;
      return;
    }
    // The transparent comparator lets contains() take the string_view directly, without building a
    // string for each element.
    static const std::set<std::string, std::less<>> passed = {
        "vmap:VMAP", "vmap:AdSource", "vmap:VASTAdData", "vmap:Extensions", "vmap:Extension"};
    if (name == "kalvora:Stream") {
      attributes.forEach([&](std::string_view key, std::string_view value) {
        stream[std::string(key)] = std::string(value);
      });
    } else if (name == "vmap:AdBreak") {
      breaks.push_back({std::string(attributes.value("timeOffset").value_or("")), ""});
    } else if (name == "kalvora:AdBreak" && !breaks.empty()) {
      // Belongs to the break opened last. Before any break has been opened, the element falls
      // through to the next branch and is recorded as unexpected.
      breaks.back().duration = std::string(attributes.value("duration").value_or(""));
    } else if (!passed.contains(name)) {
      unexpected.emplace_back(name);
    }
  }
  void didEndElement(platform::XMLReader&, std::string_view name) override {
    if (name == "VAST") --inVAST_;
  }

  int inVAST_ = 0;
};

// The inline VAST documents of a VMAP text, as the VMAP reader cuts them out.
std::vector<std::string> inlineVAST(const std::string& vmap) {
  // A plain text search, so the documents come out byte for byte and in the same order as the
  // breaks. The opening tag must match exactly; one with attributes would not be found.
  std::vector<std::string> documents;
  const std::string open = "<vmap:VASTAdData>", close = "</vmap:VASTAdData>";
  for (std::size_t at = vmap.find(open); at != std::string::npos; at = vmap.find(open, at)) {
    const std::size_t end = vmap.find(close, at);
    documents.push_back(vmap.substr(at + open.size(), end - at - open.size()));
    // Continues the search from the closing tag. If there is none, the rest of the text is taken
    // as the last document, and the search from npos finds nothing, which ends the loop.
    at = end;
  }
  return documents;
}

TEST_F(SimulatorTest, OnDemandAndStartOverLoadsGetServiceVMAPsThatLeadToTheStream) {
  struct Case {
    std::string scenario;
    std::string duration;
    std::vector<std::string> offsets;
    bool analytics;  // the second request finds an analytics URL
  };
  // The last "vod" break starts at 00:29:30 and lasts 30 seconds, so it ends exactly with the
  // stream at 00:30:00.
  const Case cases[] = {
      {"vod", "00:30:00.000", {"00:00:00.000", "00:10:00.000", "00:29:30.000"}, false},
      {"start-over", "00:20:00.000", {"00:05:00.000"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    auto answer = get("/vmap/" + c.scenario + "?asset=1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/xml");
    const VMAPOutline outline(answer->body);
    ASSERT_TRUE(outline.parsed);
    EXPECT_THAT(outline.unexpected, ::testing::IsEmpty());
    EXPECT_EQ(outline.stream.at("duration"), c.duration);
    EXPECT_EQ(outline.stream.at("urlDomain"), "127.0.0.1:" + std::to_string(simulator_.port()));
    const std::string suffix = outline.stream.at("urlSuffix");
    // The service picks the session id, so it is read from the suffix and then used to rebuild the
    // full suffix and the analytics URL.
    const std::string session = sessionOf(suffix);
    ASSERT_FALSE(session.empty()) << suffix;
    EXPECT_EQ(suffix, "/live/" + c.scenario + "/master.m3u8;jsessionid=" + session);
    ASSERT_EQ(outline.breaks.size(), c.offsets.size());
    const auto documents = inlineVAST(answer->body);
    // Must hold before the loop, which uses one index for offsets, breaks and documents.
    ASSERT_EQ(documents.size(), c.offsets.size());
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      EXPECT_EQ(outline.breaks[i].offset, c.offsets[i]);
      EXPECT_EQ(outline.breaks[i].duration, "00:00:30.000");
      // The start of 100 is a fixed value, not the break's own offset, so the same advert times
      // hold for each break: 100 to 115 and 115 to 130, together the 30 seconds the break
      // declares.
      const auto adverts = parseVAST(std::make_shared<KLNonLinearSession>(), documents[i], 100);
      ASSERT_EQ(adverts.size(), 2u);
      EXPECT_EQ(adverts[1]->start(), 115);
      EXPECT_EQ(adverts[1]->end(), 130);
      for (const std::string& url : beaconsOf(*adverts[0])) {
        EXPECT_THAT(url, ::testing::StartsWith(base() + "/beacon/" + c.scenario + "/"));
      }
    }

    // The player URL (and the start-over's second request) is the scenario's master playlist,
    // whose analytics URL keeps the session.
    auto playlist = get(suffix);
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->status, 200);
    // The tag's value includes its quotation marks, hence the escaped quotes in the comparison. A
    // playlist without the tag yields an empty string.
    const std::string analytics = tagValue(playlist->body, "#EXT-X-KALVORA-ANALYTICS-URL");
    if (c.analytics) {
      EXPECT_EQ(analytics,
                "\"" + base() + "/analytics/" + c.scenario + ";jsessionid=" + session + "\"");
    } else {
      EXPECT_EQ(analytics, "");
    }
  }
}

TEST_F(SimulatorTest, VMAPPollsAddBreaksAndMoveTheLivePauseWindow) {
  struct Case {
    std::string scenario;
    std::vector<std::vector<std::string>> offsets;  // per poll
    std::vector<std::string> windowStarts;          // live pause only
  };
  // Each poll can drop old breaks and add new ones. The live-pause window start moves five minutes
  // per poll while its duration stays at 30 minutes, yet a break keeps its offset: 00:05:00.000
  // appears in both of the first two polls.
  const Case cases[] = {
      {"start-over", {{"00:05:00.000", "00:20:00.000"}, {"00:20:00.000", "00:30:00.000"}}, {}},
      {"live-pause",
       {{"00:05:00.000"}, {"00:05:00.000", "00:15:00.000"}, {"00:15:00.000", "00:25:00.000"}},
       {"2026-01-01T12:00:00.000", "2026-01-01T12:05:00.000", "2026-01-01T12:10:00.000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    for (std::size_t poll = 0; poll < c.offsets.size(); ++poll) {
      SCOPED_TRACE(poll);
      // Both scenarios are polled with the same session id, and each still begins with its own
      // first answer.
      auto answer = get("/analytics/" + c.scenario + ";jsessionid=P1");
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->get_header_value("Retry-After"), "11");
      const VMAPOutline outline(answer->body);
      ASSERT_TRUE(outline.parsed);
      EXPECT_THAT(outline.unexpected, ::testing::IsEmpty());
      std::vector<std::string> offsets;
      for (const auto& adBreak : outline.breaks) offsets.push_back(adBreak.offset);
      EXPECT_EQ(offsets, c.offsets[poll]);
      EXPECT_EQ(inlineVAST(answer->body).size(), offsets.size());
      // An empty windowStarts marks the scenario whose stream carries URL parts; the other is
      // checked for its window's start, end and duration instead.
      if (c.windowStarts.empty()) {
        EXPECT_TRUE(outline.stream.contains("urlDomain"));
        EXPECT_TRUE(outline.stream.contains("urlSuffix"));
      } else {
        EXPECT_EQ(outline.stream.at("pdtstart"), c.windowStarts[poll]);
        EXPECT_TRUE(outline.stream.contains("pdtend"));
        EXPECT_EQ(outline.stream.at("duration"), "00:30:00.000");
      }
    }
  }
  // The pause URL answers the keep-alive.
  auto pause = get("/pause/live-pause;jsessionid=P1");
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->status, 200);
  EXPECT_EQ(pause->get_header_value("Retry-After"), "11");
}

}  // namespace
}  // namespace kalvora::simulator
