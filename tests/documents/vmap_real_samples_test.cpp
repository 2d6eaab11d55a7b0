// Third-party VMAP documents from the shared sample folder. None carries the service's own
// elements, so most are refused at the first element outside the table; those made only of
// known elements parse, and only their breaks with inline VAST reach the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/KLVMAPParser.h"
#include "documents/vast_test_support.h"
#include "loading/KLNonLinearSessionLoadOperation.h"
#include "model/KLAdBreak.h"
#include "platform/XMLReader.h"
#include "session/KLNonLinearSession.h"
#include "support/SharedData.h"

namespace kalvora {
namespace {

struct Sample {
  // Absent: the document parses. Otherwise a text the error's description holds.
  std::optional<std::string> stop;
  std::vector<double> breakStarts;  // the breaks given inline VAST, in order
  std::size_t withoutVAST = 0;
  std::vector<std::size_t> adverts;  // per break, after their VAST was parsed
};

const std::map<std::string, Sample>& expectations() {
  static const std::map<std::string, Sample> samples = {
      {"vmap-adtaguri-ima-sample-tags.xml", {std::nullopt, {}, 3, {}}},
      {"vmap-adtaguri-relative-whitespace-dup-breakid.xml", {std::nullopt, {}, 4, {}}},
      {"vmap-break-without-adsource.xml", {std::nullopt, {}, 1, {}}},
      {"vmap-corrupt-mismatched-close-tag.xml", {"mismatched tag", {}, 0, {}}},
      {"vmap-extensions-nested-elements.xml",
       {"unexpected element <vmap:Test> at line 6", {}, 0, {}}},
      // Two breaks with inline VAST documents that hold no Ad, and a tag URI break that has no
      // inline VAST and is left out.
      {"vmap-inline-vast-undeclared-xsi-prefix.xml", {std::nullopt, {0, 623.125}, 1, {0, 0}}},
      {"vmap-inline-vast3-nonstandard-default-ns.xml", {std::nullopt, {0, 0, 0}, 0, {1, 1, 1}}},
      {"vmap-legacy-vastdata-inline-vast2.xml", {"unexpected element <VASTData>", {}, 0, {}}},
      {"vmap-trackingevents-before-adsource.xml", {std::nullopt, {}, 4, {}}},
      {"vmap-unprefixed-adtaguri-percent-position-offsets.xml",
       {"unexpected element <AdTagURI>", {}, 0, {}}},
      {"vmap-wrong-root-element.xml", {"unexpected element <vmap:WRONG>", {}, 0, {}}},
  };
  return samples;
}

TEST(VMAPRealSamplesTest, EachSampleParsesOrStopsAsExpected) {
  KALVORA_REQUIRE_SHARED_DIR(shared);
  const auto folder = shared / "cases" / "real" / "vmap";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  testing::HeldBeacons beacons;
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto expected = expectations().find(name);
    ASSERT_NE(expected, expectations().end()) << "a sample without an expectation";
    ++seen;
    const Sample& sample = expected->second;

    auto session = std::make_shared<KLNonLinearSession>();
    KLVMAPParser parser(session, 0);
    const bool ok = parser.parseVMAPData(testing::readFile(entry.path()));
    if (sample.stop) {
      EXPECT_FALSE(ok);
      ASSERT_NE(parser.parserError(), nullptr);
      EXPECT_NE(parser.parserError()->localizedDescription().find(*sample.stop), std::string::npos)
          << parser.parserError()->localizedDescription();
      EXPECT_EQ(session->adBreakCount(), 0u);
      continue;
    }
    ASSERT_TRUE(ok) << parser.parserError()->localizedDescription();
    EXPECT_EQ(parser.droppedBreakCount(), sample.withoutVAST);
    std::vector<double> starts;
    for (const auto& adBreak : session->adBreakArray()) starts.push_back(adBreak->start());
    EXPECT_EQ(starts, sample.breakStarts);

    KLNonLinearSessionLoadOperation::parseBreaks(session, 0, std::nullopt);
    std::vector<std::size_t> adverts;
    for (const auto& adBreak : session->adBreakArray())
      adverts.push_back(adBreak->advertArray().size());
    EXPECT_EQ(adverts, sample.adverts);
  }
  EXPECT_EQ(seen, expectations().size());
}

}  // namespace
}  // namespace kalvora
