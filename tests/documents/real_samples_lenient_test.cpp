// Every real VAST and VMAP sample read with skipUnknownAdElements: a well-formed document of the
// right kind parses and yields one advert per Ad the document holds, counted here by a pass of
// our own over the XML; the samples the strict parsers accept come out the same either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/KLVASTParser.h"
#include "documents/KLVMAPParser.h"
#include "documents/vast_test_support.h"
#include "kalvora/KRSessionProperties.h"
#include "loading/KLNonLinearSessionLoadOperation.h"
#include "model/KLAdBreak.h"
#include "platform/XMLReader.h"
#include "session/KLLivePauseSession.h"
#include "session/KLVLiveSession.h"
#include "support/SharedData.h"

namespace kalvora {
namespace {

namespace fs = std::filesystem;

// What a document holds, read without the parsers: its root, and its Ad elements with an
// InLine or Wrapper child that sit in a VAST element which is the root (a VAST document) or a
// child of vmap:VASTAdData (a VMAP document).
class AdCounter : private platform::XMLReaderDelegate {
 public:
  // These results are valid once the constructor returns. If wellFormed is false, root and ads
  // reflect only the part before the error, so the tests look at wellFormed first.
  bool wellFormed = false;
  std::string root;
  std::size_t ads = 0;

  AdCounter(const std::string& bytes, bool inVMAP) : inVMAP_(inVMAP) {
    platform::XMLReader reader(bytes, *this);
    // The whole document is read here, with this object as the delegate. The private members
    // already have their initial values at this point, because they are initialised before the
    // constructor body runs.
    wellFormed = reader.parse();
  }

 private:
  void didStartElement(platform::XMLReader&, std::string_view name,
                       const platform::XMLAttributes&) override {
    if (open_.empty()) root = name;
    // open_ does not contain the new element yet, so its last entry is the parent. An Ad counts
    // only directly under a VAST element in the right place.
    if (name == "Ad" && open_.size() >= 1 && isVAST(open_.back()) && vastIsPlaced()) {
      // The depth the Ad will have once it is pushed. In a plain VAST document open_ holds one
      // name here, so adDepth_ becomes 2, and an InLine that starts while open_ holds two names is
      // a direct child.
      adDepth_ = open_.size() + 1;
      adHasBody_ = false;
    }
    if ((name == "InLine" || name == "Wrapper") && adDepth_ && open_.size() == *adDepth_) {
      adHasBody_ = true;
    }
    open_.emplace_back(name);
  }

  void didEndElement(platform::XMLReader&, std::string_view) override {
    // The closing element is still on open_, so equal depth means that the Ad itself ends. It is
    // counted once however many InLine or Wrapper children it had.
    if (adDepth_ && open_.size() == *adDepth_) {
      if (adHasBody_) ++ads;
      adDepth_.reset();
    }
    open_.pop_back();
  }

  static bool isVAST(const std::string& name) { return name == "VAST" || name == "vmap:VAST"; }
  // The VAST element at the top of open_ is where a document of this kind keeps its adverts.
  bool vastIsPlaced() const {
    // In a VAST document the VAST element must be the root. In a VMAP document its parent is
    // checked, which leaves out a VAST element placed anywhere else.
    if (!inVMAP_) return open_.size() == 1;
    return open_.size() >= 2 && open_[open_.size() - 2] == "vmap:VASTAdData";
  }

  bool inVMAP_;
  // Names of the open elements from the root down, as owned copies, since the reader passes each
  // name only as a view.
  std::vector<std::string> open_;
  // Set only while inside a counted candidate Ad.
  std::optional<std::size_t> adDepth_;
  bool adHasBody_ = false;
};

std::shared_ptr<KRSessionProperties> propertiesSkipping(bool skip) {
  auto properties = std::make_shared<KRSessionProperties>();
  properties->setSkipUnknownAdElements(skip);
  return properties;
}

std::vector<std::shared_ptr<KLSession>> everySessionKind() {
  return {std::make_shared<KLNonLinearSession>(), std::make_shared<KLLiveSession>(),
          std::make_shared<KLVLiveSession>(), std::make_shared<KLLivePauseSession>()};
}

struct VASTOutcome {
  bool ok = false;
  std::size_t adverts = 0;
  std::size_t skipped = 0;
  platform::ErrorPtr error;
};

VASTOutcome parseVAST(const std::string& bytes, const std::shared_ptr<KLSession>& session,
                      std::shared_ptr<KRSessionProperties> properties) {
  // The same session serves several parses in a row, so the properties are replaced each time.
  // Passing null removes the ones left by the previous call.
  session->setProperties(std::move(properties));
  // A new break for each parse keeps the advert counts of different runs from adding up.
  auto adBreak = std::make_shared<KLAdBreak>();
  adBreak->setStart(30);
  adBreak->setRawVAST(bytes);
  KLVASTParser parser(session, std::nullopt);
  VASTOutcome outcome;
  outcome.ok = parser.parseDataInBreak(adBreak);
  outcome.adverts = adBreak->advertArray().size();
  outcome.skipped = parser.skippedElements().count();
  outcome.error = parser.parserError();
  return outcome;
}

std::vector<fs::path> samples(const fs::path& folder) {
  std::vector<fs::path> files;
  // The directory order is unspecified, which does no harm here because each file is judged on its
  // own.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".xml") files.push_back(entry.path());
  }
  return files;
}

void expectRefusedForItsRoot(const platform::ErrorPtr& error, const std::string& root) {
  // ASSERT leaves only this helper, not the calling test, which then goes on with its next
  // statement.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), platform::XMLReader::kAbortedByDelegate);
  EXPECT_NE(error->localizedDescription().find("unexpected element <" + root + ">"),
            std::string::npos)
      << error->localizedDescription();
}

TEST(RealSamplesLenientTest, EveryWellFormedVASTSampleGivesTheAdvertsItHolds) {
  KALVORA_REQUIRE_SHARED_DIR(shared);
  testing::HeldBeacons beacons;
  const auto files = samples(shared / "cases" / "real" / "vast");
  // Without a minimum, an empty folder would let the loop run zero times and the test pass.
  ASSERT_GE(files.size(), 30u);
  std::size_t parsedWithSkips = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = testing::readFile(file);
    const AdCounter holds(bytes, false);
    for (const auto& session : everySessionKind()) {
      SCOPED_TRACE("playback mode " + std::to_string(session->playbackMode()));
      const auto lenient = parseVAST(bytes, session, propertiesSkipping(true));
      const auto strict = parseVAST(bytes, session, propertiesSkipping(false));
      // Leaving the properties out must behave exactly like setting the switch to false.
      const auto unset = parseVAST(bytes, session, nullptr);
      EXPECT_EQ(strict.ok, unset.ok) << "the property off is the parser as it was";
      EXPECT_EQ(strict.adverts, unset.adverts);

      if (!holds.wellFormed) {
        EXPECT_FALSE(lenient.ok);
        ASSERT_NE(lenient.error, nullptr);
        // The failure has to come from the XML itself. The delegate's abort code would mean that
        // the parser turned down an element before the reader met the malformed part.
        EXPECT_NE(lenient.error->code(), platform::XMLReader::kAbortedByDelegate);
        continue;
      }
      // Skipping unknown elements does not extend to the root: a document of another kind is
      // refused, and the error names the root it found.
      if (holds.root != "VAST") {
        EXPECT_FALSE(lenient.ok);
        expectRefusedForItsRoot(lenient.error, holds.root);
        continue;
      }
      ASSERT_TRUE(lenient.ok) << lenient.error->localizedDescription();
      EXPECT_EQ(lenient.adverts, holds.ads);
      if (strict.ok) {
        EXPECT_EQ(lenient.skipped, 0u);
        EXPECT_EQ(lenient.adverts, strict.adverts);
      } else {
        // Where only the lenient run succeeds, the skipped elements must account for the
        // difference.
        EXPECT_GT(lenient.skipped, 0u);
        // Counts combinations of file and session kind, so one sample can add up to four.
        ++parsedWithSkips;
      }
    }
  }
  EXPECT_GT(parsedWithSkips, 0u) << "the samples include documents only the lenient parser reads";
}

TEST(RealSamplesLenientTest, EveryWellFormedVMAPSampleGivesTheAdvertsItsInlineVASTHolds) {
  KALVORA_REQUIRE_SHARED_DIR(shared);
  testing::HeldBeacons beacons;
  const auto files = samples(shared / "cases" / "real" / "vmap");
  ASSERT_GE(files.size(), 10u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = testing::readFile(file);
    const AdCounter holds(bytes, true);

    auto session = std::make_shared<KLNonLinearSession>();
    session->setProperties(propertiesSkipping(true));
    KLVMAPParser parser(session, 0);
    const bool ok = parser.parseVMAPData(bytes);
    if (!holds.wellFormed) {
      EXPECT_FALSE(ok);
      ASSERT_NE(parser.parserError(), nullptr);
      EXPECT_NE(parser.parserError()->code(), platform::XMLReader::kAbortedByDelegate);
      continue;
    }
    if (holds.root != "vmap:VMAP") {
      EXPECT_FALSE(ok);
      expectRefusedForItsRoot(parser.parserError(), holds.root);
      continue;
    }
    ASSERT_TRUE(ok) << parser.parserError()->localizedDescription();
    std::size_t adverts = 0;
    // Reading the VMAP gives the session its breaks; the adverts are counted only after this
    // second step, which also reports a VAST error for each break.
    for (const auto& parse :
         KLNonLinearSessionLoadOperation::parseBreaks(session, 0, std::nullopt)) {
      EXPECT_EQ(parse.vastError, nullptr);
      adverts += parse.adBreak->advertArray().size();
    }
    // The counter adds up the adverts of the whole document, so the sum over all breaks is
    // compared and not each break alone.
    EXPECT_EQ(adverts, holds.ads);
  }
}

}  // namespace
}  // namespace kalvora
