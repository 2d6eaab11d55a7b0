// Scenario folders: the sample shipped in tools/scenarios, and the errors of bad ones.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tools/simulator/AdServiceSimulator.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/simulator/TextTemplate.h"

namespace kalvora::simulator {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The scenarios shipped with the source tree.
const fs::path kShippedScenarios =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "tools" / "scenarios";

// A folder of scenario folders under the system's temporary folder, removed afterwards.
class ScenarioFolder {
 public:
  // The process id keeps test processes that run side by side apart, the counter keeps folders
  // within one process apart: process 4242 gets names ending in 4242-0, then 4242-1.
  ScenarioFolder() {
    static std::atomic<int> counter{0};
    root_ = fs::temp_directory_path() /
            ("kalvora-scenarios-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(root_);
  }
  ~ScenarioFolder() {
    // The overload with an error code reports a failed removal there instead of throwing, which in
    // a destructor would end the process.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Writes the files of one scenario folder (name → content).
  fs::path add(const std::string& scenario, const std::map<std::string, std::string>& files) {
    const fs::path folder = root_ / scenario;
    fs::create_directories(folder);
    for (const auto& [name, content] : files) {
      // A name may itself hold a folder, such as "polls/first.xml", and an ofstream does not
      // create missing folders.
      fs::create_directories((folder / name).parent_path());
      // Binary mode keeps line ends and sizes exactly as the test gave them; the temporary stream
      // closes the file before the next one is written.
      std::ofstream(folder / name, std::ios::binary) << content;
    }
    return folder;
  }

  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(ScenarioLoaderTest, TheShippedSampleLoadsAndServes) {
  const auto result = ScenarioLoader::loadFolder(kShippedScenarios);
  EXPECT_THAT(result.errors, IsEmpty());
  ASSERT_FALSE(result.scenarios.empty());

  // Without the built-in scenarios, what is served below can only come from the shipped folder.
  AdServiceSimulator simulator({.builtinScenarios = false});
  EXPECT_THAT(simulator.loadScenarios(kShippedScenarios), IsEmpty());
  ASSERT_TRUE(simulator.start());
  httplib::Client client("127.0.0.1", simulator.port());
  // Keeps httplib from encoding the path, so the ";jsessionid=" of the polls is sent as written.
  client.set_url_encode(false);

  auto master = client.Get("/live/live-two-breaks/master.m3u8");
  ASSERT_TRUE(master);
  EXPECT_EQ(master->status, 200);
  // The expected line stops before the session id, which the simulator fills in for the request.
  const std::string tag = "#EXT-X-KALVORA-ANALYTICS-URL:\"" + simulator.baseURL() +
                          "/analytics/live-two-breaks;jsessionid=";
  EXPECT_THAT(master->body, HasSubstr(tag));
  EXPECT_THAT(master->body, HasSubstr("#EXT-X-I-FRAME-STREAM-INF:"));
  EXPECT_THAT(master->body, Not(HasSubstr("{{")));

  // Three polls with one session id step through the scenario's documents: the first brings
  // adverts 1 and 2, the second advert 3, the third an empty VAST. Their order matters, as each
  // answer depends on the polls before it.
  const std::string poll = "/analytics/live-two-breaks;jsessionid=S";
  auto first = client.Get(poll);
  auto second = client.Get(poll);
  auto third = client.Get(poll);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->get_header_value("Retry-After"), "10");
  EXPECT_THAT(first->body, HasSubstr("two-breaks-ad-1_KL_2001"));
  EXPECT_THAT(first->body, HasSubstr("two-breaks-ad-2_KL_2002"));
  EXPECT_THAT(first->body, HasSubstr(simulator.baseURL() + "/beacon/live-two-breaks/impression?"));
  EXPECT_THAT(second->body, HasSubstr("two-breaks-ad-3_KL_2003"));
  EXPECT_EQ(third->body, "<VAST version=\"3.0\"/>");
}

TEST(ScenarioLoaderTest, ReadsEveryOptionOfAScenarioFile) {
  ScenarioFolder folder;
  // The three analytics entries show the three accepted forms: a bare file name, a file with its
  // content type, and text written in place.
  folder.add("full", {{"scenario.json", R"({
      "description": "all options",
      "analyticsTag": false,
      "pauseTag": true,
      "gzip": true,
      "analytics": ["polls/first.xml", {"file": "second.vmap", "contentType": "application/xml"},
                    {"text": "<VAST/>"}],
      "retryAfter": "Wed, 21 Oct 2015 07:28:00 GMT",
      "pauseRetryAfter": null,
      "redirect": "{{BASE}}/live/other/master.m3u8",
      "redirectStatus": 301,
      "faults": [{"route": "pause", "status": 404, "times": 2}]
    })"},
                      {"polls/first.xml", "<VAST version=\"2.0\">{{SESSION}}</VAST>"},
                      {"second.vmap", "<vmap:VMAP/>"}});
  std::string error;
  auto scenario = ScenarioLoader::loadScenario(folder.root() / "full", error);
  ASSERT_TRUE(scenario) << error;
  // The JSON gives no name; it comes from the folder.
  EXPECT_EQ(scenario->name, "full");
  EXPECT_EQ(scenario->description, "all options");
  EXPECT_TRUE(scenario->gzip);
  const TemplateValues values{"http://b", "full", "ID"};
  const std::string master = scenario->master.render(values);
  EXPECT_THAT(master, Not(HasSubstr("ANALYTICS-URL")));
  EXPECT_THAT(master, HasSubstr("#EXT-X-KALVORA-PAUSE:\"http://b/pause/full;jsessionid=ID\""));
  ASSERT_EQ(scenario->analytics.size(), 3u);
  EXPECT_EQ(scenario->analytics[0].body.render(values), "<VAST version=\"2.0\">ID</VAST>");
  // The first entry names no content type, so this is the default.
  EXPECT_EQ(scenario->analytics[0].contentType, "application/xml");
  EXPECT_EQ(scenario->analytics[1].contentType, "application/xml");
  EXPECT_EQ(scenario->analytics[2].body.render(values), "<VAST/>");
  EXPECT_EQ(scenario->retryAfter, "Wed, 21 Oct 2015 07:28:00 GMT");
  // A null in the file means no header value at all, as opposed to an empty string, which is
  // refused as an error.
  EXPECT_FALSE(scenario->pauseRetryAfter);
  ASSERT_TRUE(scenario->redirectLocation);
  EXPECT_EQ(scenario->redirectLocation->render(values), "http://b/live/other/master.m3u8");
  EXPECT_EQ(scenario->redirectStatus, 301);
  ASSERT_EQ(scenario->faults.size(), 1u);
  // The file names only the route; the loader ties the fault to the scenario's own name, so other
  // scenarios keep their normal answers.
  EXPECT_EQ(scenario->faults[0].target, FaultTarget::forRoute(Route::Pause, "full"));
  EXPECT_EQ(scenario->faults[0].fault.times, 2);
}

TEST(ScenarioLoaderTest, ScenarioFaultsShapeOnlyTheirScenarioAndOutliveClearFaults) {
  ScenarioFolder folder;
  folder.add("flaky", {{"scenario.json", R"({"faults": [{"route": "master", "status": 503}]})"}});
  // The built-in scenarios stay on here, because "live" is the unaffected one checked at the end.
  AdServiceSimulator simulator;
  ASSERT_THAT(simulator.loadScenarios(folder.root()), IsEmpty());
  ASSERT_TRUE(simulator.start());
  // Called after loading, so the 503 below shows that a fault from a scenario file is not among
  // those this call removes.
  simulator.clearFaults();
  httplib::Client client("127.0.0.1", simulator.port());
  EXPECT_EQ(client.Get("/live/flaky/master.m3u8")->status, 503);
  EXPECT_EQ(client.Get("/live/live/master.m3u8")->status, 200);
}

TEST(ScenarioLoaderTest, BadScenarioFilesAreReportedClearly) {
  // The name serves as the folder's name and as the prefix of the expected message; the error is
  // only a fragment of that message.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string error;
  };
  // In "header-injection" the doubled backslashes leave the JSON escapes \r\n in the file, so the
  // control characters appear only once the JSON is parsed. "parent" points at secret.xml, which
  // is written below and does exist, so its refusal rests on the path and not on a missing file.
  const Case cases[] = {
      {"not-json", {{"scenario.json", "{\"analytics\": ["}}, "parse error"},
      {"not-object", {{"scenario.json", "[1, 2]"}}, "must be a JSON object"},
      {"unknown-key", {{"scenario.json", R"({"retry": 5})"}}, "unknown key \"retry\""},
      {"wrong-type", {{"scenario.json", R"({"gzip": "yes"})"}}, "\"gzip\" must be true or false"},
      {"missing-file",
       {{"scenario.json", R"({"analytics": ["vast-9.xml"]})"}},
       "\"vast-9.xml\" not found"},
      {"parent",
       {{"scenario.json", R"({"analytics": ["../secret.xml"]})"}},
       "must not contain \"..\""},
      {"absolute",
       {{"scenario.json", R"({"master": "/etc/hostname"})"}},
       "relative to the scenario"},
      {"placeholder",
       {{"scenario.json", R"({"analytics": ["v.xml"]})"}, {"v.xml", "{{BASEURL}}"}},
       "unknown placeholder {{BASEURL}}"},
      {"bad-fault",
       {{"scenario.json", R"({"faults": [{"route": "analytics", "status": 99}]})"}},
       "\"status\" must be a whole number from 100 to 599"},
      {"fault-scenario",
       {{"scenario.json", R"({"faults": [{"scenario": "x", "route": "master"}]})"}},
       "unknown key \"scenario\""},
      {"empty-retry", {{"scenario.json", R"({"retryAfter": ""})"}}, "\"retryAfter\" must be"},
      {"header-injection",
       {{"scenario.json", "{\"redirect\": \"http://a/\\r\\nX-Evil: 1\"}"}},
       "without control characters"},
      {"tag-and-master",
       {{"scenario.json", R"({"master": "m.m3u8", "pauseTag": true})"}, {"m.m3u8", "#EXTM3U\n"}},
       "apply only without \"master\""},
      {"entry-both",
       {{"scenario.json", R"({"analytics": [{"file": "a.xml", "text": "<VAST/>"}]})"}},
       "either \"file\" or \"text\""},
  };
  ScenarioFolder folder;
  // The bad folders lie beside the good one, so the test also shows that one scenario's error does
  // not stop the others from loading.
  for (const Case& c : cases) folder.add(c.name, c.files);
  // An empty object is a valid scenario, since no key is required.
  folder.add("good", {{"scenario.json", "{}"}});
  // Beside the scenario folders: a folder without a scenario file and plain files, which are
  // set aside rather than refused.
  folder.add("no-file", {{"vast.xml", "<VAST/>"}});
  std::ofstream(folder.root() / "secret.xml") << "<secret/>";
  std::ofstream(folder.root() / "README.md") << "plain files beside the folders are ignored";

  const auto result = ScenarioLoader::loadFolder(folder.root());
  ASSERT_EQ(result.scenarios.size(), 1u);
  EXPECT_EQ(result.scenarios[0].name, "good");
  // The comparison includes the order: README.md comes first because capitals sort before small
  // letters.
  EXPECT_EQ(result.skipped,
            (std::vector<fs::path>{folder.root() / "README.md", folder.root() / "no-file",
                                   folder.root() / "secret.xml"}));
  std::string error;
  // A folder without a scenario file is skipped in a scan, but is an error when it is asked for by
  // name.
  EXPECT_FALSE(ScenarioLoader::loadScenario(folder.root() / "no-file", error));
  EXPECT_THAT(error, HasSubstr("\"scenario.json\" not found"));
  ASSERT_EQ(result.errors.size(), std::size(cases));
  for (const Case& c : cases) {
    // Looking up by prefix makes the order of the errors irrelevant, and the ": " keeps a name
    // from matching a longer one that starts the same way.
    const auto error = std::find_if(result.errors.begin(), result.errors.end(), [&](const auto& e) {
      return e.starts_with(std::string(c.name) + ": ");
    });
    ASSERT_NE(error, result.errors.end()) << c.name;
    EXPECT_THAT(*error, HasSubstr(c.error)) << c.name;
  }
}

TEST(ScenarioLoaderTest, OneFileListedOverAndOverCannotFillMemory) {
  ScenarioFolder folder;
  const std::size_t fileSize = 1024 * 1024;
  // The limit counts a file once for each time it is listed. With the 64 MiB named in the message
  // and a file of 1 MiB, 64 listings reach the limit exactly and pass, while the 65th goes over
  // it.
  const std::size_t fits = ScenarioLoader::kMaxScenarioSize / fileSize;
  auto listed = [](std::size_t times) {
    nlohmann::json analytics = nlohmann::json::array();
    for (std::size_t i = 0; i < times; ++i) analytics.push_back("big.xml");
    return nlohmann::json{{"analytics", analytics}}.dump();
  };
  const std::string big(fileSize, 'x');
  folder.add("fits", {{"scenario.json", listed(fits)}, {"big.xml", big}});
  folder.add("over", {{"scenario.json", listed(fits + 1)}, {"big.xml", big}});

  std::string error;
  const auto fitting = ScenarioLoader::loadScenario(folder.root() / "fits", error);
  ASSERT_TRUE(fitting) << error;
  EXPECT_EQ(fitting->analytics.size(), fits);
  EXPECT_FALSE(ScenarioLoader::loadScenario(folder.root() / "over", error));
  EXPECT_THAT(error, HasSubstr("\"big.xml\" takes the scenario's documents over 64 MiB"));
}

// Braces that are no placeholder stay text, however many a document holds: a file of the largest
// size full of "{{" is read in one pass, not in one pass per "{{".
TEST(TextTemplateTest, BracesAroundAndBetweenPlaceholdersStayText) {
  const TemplateValues values{"http://b", "s", "ID"};
  // A placeholder opens at the last "{{" before its name, so in "{{{{BASE}}" the first two braces
  // stay. In "{{a{{SCENARIO}}}}" the inner part becomes "s", which leaves "{{a", "s" and "}}". The
  // unknown "{{x}}" stays text, whereas "{{BASEURL}}" in the test above is an error.
  const std::pair<std::string, std::string> cases[] = {
      {"{{{{BASE}}", "{{http://b"},
      {"{{x}}{{SESSION}}", "{{x}}ID"},
      {"{{a{{SCENARIO}}}}", "{{as}}"},
      {"{{BASE}", "{{BASE}"},
  };
  for (const auto& [text, rendered] : cases) {
    std::string error;
    const auto parsed = TextTemplate::parse(text, error);
    ASSERT_TRUE(parsed) << text << ": " << error;
    EXPECT_EQ(parsed->render(values), rendered) << text;
  }

  // The loop keeps two bytes free for the closing braces: with a limit of 10 it would stop at 8,
  // and the "}}" would bring the text to exactly 10.
  std::string braces;
  while (braces.size() + 4 <= ScenarioLoader::kMaxFileSize) braces += "{{";
  // The only closing braces stand at the very end, so a parser that searched for them anew from
  // each "{{" would cross the rest of the document every time.
  braces += "}}";
  std::string error;
  const auto parsed = TextTemplate::parse(braces, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->render(values), braces);
}

TEST(ScenarioLoaderTest, FilesAndNamesCannotLeadOutOfTheScenarioFolder) {
  ScenarioFolder folder;
  // The target really exists, so the refusals below cannot be mere "not found" errors.
  std::ofstream(folder.root() / "outside.xml") << "<outside/>";
  const fs::path linked = folder.add("linked", {{"scenario.json", R"({"analytics": ["v.xml"]})"}});
  // The listed name "v.xml" looks harmless; only following the link shows that it leaves the
  // folder, so checking the text of the path is not enough.
  fs::create_symlink(folder.root() / "outside.xml", linked / "v.xml");
  // The file sub/x makes "sub" exist, so the path would resolve: up from sub to nested, up again
  // to the root, and there to outside.xml.
  const fs::path nested = folder.add(
      "nested", {{"scenario.json", R"({"analytics": ["sub/../../outside.xml"]})"}, {"sub/x", ""}});

  std::string error;
  EXPECT_FALSE(ScenarioLoader::loadScenario(linked, error));
  EXPECT_THAT(error, HasSubstr("leads out of the scenario folder"));
  EXPECT_FALSE(ScenarioLoader::loadScenario(nested, error));
  EXPECT_THAT(error, HasSubstr("must not contain \"..\""));

  // A dash is refused only at the front, as the valid name below holds one inside; the last entry
  // is refused for its length of 65.
  const std::vector<std::string> badNames{"..", ".", "-dash", "a b", "a/b", std::string(65, 'a')};
  for (const std::string& name : badNames) {
    EXPECT_FALSE(ScenarioLoader::isValidName(name)) << name;
  }
  EXPECT_TRUE(ScenarioLoader::isValidName("live-two_breaks.v2"));
  // The name check also covers a path given directly, where the last part ".." would stand for the
  // folder above the root.
  EXPECT_FALSE(ScenarioLoader::loadScenario(folder.root() / "..", error));
  EXPECT_THAT(error, HasSubstr("not a valid scenario name"));
}

}  // namespace
}  // namespace kalvora::simulator
