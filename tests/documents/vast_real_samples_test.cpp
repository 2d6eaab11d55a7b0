// Third-party VAST documents from the shared sample folder: each one either parses into the
// expected adverts or fails with the parser's error, for every session kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/KLParsingUtils.h"
#include "documents/KLVASTPostProcessor.h"
#include "documents/vast_test_support.h"
#include "platform/XMLReader.h"
#include "session/KLLivePauseSession.h"
#include "session/KLVLiveSession.h"
#include "support/SharedData.h"

namespace kalvora {
namespace {

using testing::parseVAST;

// What an inline advert must keep: its media files, whether it has a click-through and how
// many impression beacons it carries.
struct AdvertShape {
  std::size_t mediaFiles;
  bool clickThrough;
  std::size_t impressions;
};

struct Sample {
  std::size_t adverts = 0;
  // Absent: the document parses. Otherwise the code of the reader's error: a stop requested by
  // the parser for an element outside its table, or expat's own code for malformed XML.
  std::optional<std::int64_t> errorCode;
  std::vector<AdvertShape> linearAdverts;  // checked in order, for the adverts with a linear
};

constexpr std::int64_t kStopped = platform::XMLReader::kAbortedByDelegate;
constexpr std::int64_t kMalformed = 4;  // expat: not well-formed (invalid token)

const std::map<std::string, Sample>& expectations() {
  static const std::map<std::string, Sample> samples = {
      {"vast-invalid-not-xml.xml", {0, kMalformed, {}}},
      // The pre-VAST root element is not in the table.
      {"vast1-legacy-videoadservingtemplate.xml", {0, kStopped, {}}},
      {"vast2-empty-self-closing.xml", {0, std::nullopt, {}}},
      {"vast2-inline-adverifications-in-extension.xml", {1, std::nullopt, {{1, true, 1}}}},
      {"vast2-inline-linear-html-companion-cdata.xml", {1, std::nullopt, {{1, true, 1}}}},
      // Two of the four media files share the bitrate 500; every overlay resource is relative
      // or HTML, so no overlay survives.
      {"vast2-inline-nonlinear-static-iframe-html-progress-start-end.xml",
       {1, std::nullopt, {{3, true, 1}}}},
      {"vast2-inline-nonlinear-static.xml", {1, std::nullopt, {}}},
      {"vast2-labelled-multi-creative-icons-skipoffset.xml",
       {2, std::nullopt, {{1, true, 3}, {0, false, 1}}}},
      {"vast2-real-capture-two-ads-no-sequence.xml",
       {4, std::nullopt, {{2, true, 4}, {2, true, 3}}}},
      {"vast2-wrapper-linear-untrimmed-adtaguri.xml", {1, std::nullopt, {}}},
      {"vast3-empty-inline-no-creatives.xml", {1, std::nullopt, {}}},
      {"vast3-inline-companion-plus-linear.xml", {1, std::nullopt, {{1, false, 1}}}},
      {"vast3-inline-linear-clickthrough-clicktracking.xml", {1, std::nullopt, {{1, true, 1}}}},
      {"vast3-inline-linear-clicktracking-customclick-pricing.xml",
       {1, std::nullopt, {{1, false, 1}}}},
      {"vast3-inline-nonlinear-static.xml", {1, std::nullopt, {}}},
      {"vast3-inline-real-capture-companion-extensions.xml", {1, std::nullopt, {{1, true, 1}}}},
      {"vast3-inline-xml-comment-untrimmed-tracking.xml", {1, std::nullopt, {{1, false, 1}}}},
      // Most of its adverts are inside comments; one wrapper is left.
      {"vast3-real-capture-commented-out-ads.xml", {1, std::nullopt, {}}},
      {"vast3-wrapper-companion.xml", {1, std::nullopt, {}}},
      {"vast3-wrapper-pod-two-ads.xml", {2, std::nullopt, {}}},
      {"vast40-inline-simple-category-universaladid.xml", {1, std::nullopt, {{3, true, 1}}}},
      // VAST 4.1 and 4.2 elements outside the table (AdServingId, VerificationParameters).
      {"vast41-inline-audio-adtype.xml", {0, kStopped, {}}},
      {"vast41-inline-closedcaptionfiles.xml", {0, kStopped, {}}},
      {"vast41-inline-kitchen-sink-creativeextensions.xml", {0, kStopped, {}}},
      {"vast41-inline-mezzanine-interactivecreativefile.xml", {0, kStopped, {}}},
      {"vast41-inline-mezzanine.xml", {0, kStopped, {}}},
      {"vast41-wrapper-viewableimpression.xml", {1, std::nullopt, {}}},
      {"vast42-inline-adverifications.xml", {0, kStopped, {}}},
      {"vast42-inline-icon-clickfallbackimages.xml", {0, kStopped, {}}},
      {"vast42-inline-linear-adservingid-two-universaladid.xml", {0, kStopped, {}}},
      {"vast42-inline-nonlinear-description-last.xml", {0, kStopped, {}}},
      {"vast43-no-ad-error-only.xml", {0, std::nullopt, {}}},
      {"vast43-wrapper-multiple-ads-mixed-sequence.xml", {4, std::nullopt, {}}},
  };
  return samples;
}

std::vector<std::shared_ptr<KLSession>> everySessionKind() {
  return {std::make_shared<KLNonLinearSession>(), std::make_shared<KLLiveSession>(),
          std::make_shared<KLVLiveSession>(), std::make_shared<KLLivePauseSession>()};
}

TEST(VASTRealSamplesTest, EverySampleParsesOrFailsAsItsElementsSay) {
  KALVORA_REQUIRE_SHARED_DIR(shared);
  testing::HeldBeacons beacons;  // error beacons of the samples must not reach real hosts
  const auto folder = shared / "cases" / "real" / "vast";
  ASSERT_TRUE(std::filesystem::is_directory(folder));

  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".xml") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    seen.insert(name);
    const auto found = expectations().find(name);
    ASSERT_NE(found, expectations().end()) << "a sample without an expected outcome";
    const Sample& expected = found->second;
    const std::string bytes = testing::readFile(entry.path());
    ASSERT_FALSE(bytes.empty());

    for (const auto& session : everySessionKind()) {
      SCOPED_TRACE("playback mode " + std::to_string(session->playbackMode()));
      auto parsed = parseVAST(bytes, session, 30);
      if (expected.errorCode) {
        EXPECT_FALSE(parsed.ok);
        ASSERT_NE(parsed.error, nullptr);
        EXPECT_EQ(parsed.error->domain(), platform::kXMLErrorDomain);
        EXPECT_EQ(parsed.error->code(), *expected.errorCode);
        EXPECT_TRUE(parsed.adverts().empty());
        continue;
      }
      ASSERT_TRUE(parsed.ok) << (parsed.error ? parsed.error->localizedDescription() : "");
      ASSERT_EQ(parsed.adverts().size(), expected.adverts);

      std::size_t linearIndex = 0;
      for (const auto& advert : parsed.adverts()) {
        ASSERT_NE(advert->impressionMarker(), nullptr);
        const auto& linear = advert->linearCreative();
        if (!linear) continue;
        ASSERT_LT(linearIndex, expected.linearAdverts.size()) << "an unexpected linear advert";
        const AdvertShape& shape = expected.linearAdverts[linearIndex++];
        EXPECT_EQ(linear->mediaFiles().size(), shape.mediaFiles);
        EXPECT_EQ(linear->clickthroughURL().has_value(), shape.clickThrough);
        EXPECT_EQ(advert->impressionMarker()->trackingEvents().size(), shape.impressions);
        EXPECT_EQ(advert->impressionIds().size(), shape.impressions);
        for (const auto& [bitrate, file] : linear->mediaFiles()) {
          ASSERT_TRUE(file->source());
          EXPECT_TRUE(platform::URL::fromString(*file->source())) << *file->source();
        }
        // Every quartile moment is marked, whether or not the document gave a beacon for it.
        std::set<KRETrackingEvent> types;
        for (const auto& marker : linear->timeBasedTrackingEvents()) {
          for (const auto& report : marker->trackingEvents()) types.insert(report->type());
        }
        for (auto type : {KREStartEvent, KREFirstQuartileEvent, KREMidpointEvent,
                          KREThirdQuartileEvent, KRECompleteEvent}) {
          EXPECT_EQ(types.count(type), 1u) << type;
        }
      }
      EXPECT_EQ(linearIndex, expected.linearAdverts.size());
    }
  }
  EXPECT_EQ(seen.size(), expectations().size()) << "an expected sample is missing from the folder";
}

// A document cut off anywhere, as a dropped connection leaves it, fails as malformed XML (or
// stops at a broken name) and gives the break nothing.
TEST(VASTRealSamplesTest, TruncatedSamplesFailCleanly) {
  KALVORA_REQUIRE_SHARED_DIR(shared);
  testing::HeldBeacons beacons;
  for (const auto& entry :
       std::filesystem::directory_iterator(shared / "cases" / "real" / "vast")) {
    if (entry.path().extension() != ".xml") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = testing::readFile(entry.path());
    for (std::size_t cut = 1; cut + 8 < bytes.size(); cut += 53) {
      auto parsed = parseVAST(bytes.substr(0, cut), std::make_shared<KLNonLinearSession>());
      ASSERT_FALSE(parsed.ok) << "cut at " << cut;
      ASSERT_NE(parsed.error, nullptr);
      EXPECT_EQ(parsed.error->domain(), platform::kXMLErrorDomain);
      EXPECT_TRUE(parsed.adverts().empty());
    }
  }
}

// The raw blocks that extensions are read from: the string search of the post-processing
// cuts every real and benchmark document exactly as the regular expression does.
TEST(VASTRealSamplesTest, RawElementCutsMatchTheRegularExpression) {
  KALVORA_REQUIRE_SHARED_DIR(shared);
  for (const auto& folder : {shared / "cases" / "real" / "vast", shared / "bench"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".xml") continue;
      SCOPED_TRACE(entry.path().filename().string());
      const std::string text = testing::readFile(entry.path());
      for (const char* name : {"Ad", "NonLinear", "Linear", "Extensions", "CreativeExtensions"}) {
        const auto cut = KLVASTPostProcessor::rawElements(text, name);
        EXPECT_EQ(std::vector<std::string>(cut.begin(), cut.end()),
                  KLParsingUtils::matchesFromString(text, name))
            << name;
      }
    }
  }
}

// The samples write most URLs as CDATA sections; this one carries them all that way.
TEST(VASTRealSamplesTest, CDATAUrlsOfARealCaptureArrive) {
  KALVORA_REQUIRE_SHARED_DIR(shared);
  const std::string bytes = testing::readFile(shared / "cases" / "real" / "vast" /
                                              "vast2-real-capture-two-ads-no-sequence.xml");
  ASSERT_FALSE(bytes.empty());
  auto parsed = parseVAST(bytes, std::make_shared<KLNonLinearSession>(), 0);
  ASSERT_TRUE(parsed.ok);
  const KLAdvert& first = parsed.advert(0);
  EXPECT_EQ(first.start(), 0);
  EXPECT_EQ(first.end(), 10);
  EXPECT_EQ(parsed.advert(1).start(), 10);
  EXPECT_EQ(parsed.advert(1).end(), 20);
  const auto& linear = *first.linearCreative();
  EXPECT_EQ(linear.clickthroughURL()->host(), "vp-validation.videoplaza.tv");
  ASSERT_TRUE(linear.urlOfSelectedMediaFile());
  EXPECT_EQ(linear.urlOfSelectedMediaFile()->rfind("http://vp.videoplaza.tv/creatives/", 0), 0u);
  EXPECT_EQ(linear.mediaFiles().count("840"), 1u);
  // The document's five quartile beacons, none left as a stub.
  std::size_t withSource = 0;
  for (const auto& marker : linear.timeBasedTrackingEvents()) {
    for (const auto& report : marker->trackingEvents()) withSource += report->source() ? 1 : 0;
  }
  EXPECT_EQ(withSource, 5u);
  EXPECT_TRUE(first.extensionData());
}

}  // namespace
}  // namespace kalvora
