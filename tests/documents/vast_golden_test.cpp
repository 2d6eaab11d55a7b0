// Whole-parse snapshots: every bench document and every real VAST sample is parsed for an
// on-demand and a live session, and everything the model then holds (every field of every
// advert, creative, marker and report, which objects are shared, the break's times and the error
// beacons) is written out as text and compared with the checked-in golden file. Any change to
// the parser or the model's storage that changes a result shows up here as a line diff.
//
// KALVORA_UPDATE_GOLDEN=1 rewrites the golden files instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "documents/vast_test_support.h"
#include "model/KLCustomClick.h"
#include "model/KLIcon.h"
#include "model/KLInteractiveUnit.h"
#include "model/KLMediaFile.h"
#include "model/KLPricing.h"
#include "model/KLUIProperties.h"
#include "platform/Random.h"
#include "support/SharedData.h"

namespace kalvora {
namespace {

using testing::HeldBeacons;
using testing::parseVAST;

std::string number(double value) {
  char text[64];
  // Seventeen significant digits are enough to tell any two doubles apart, so even a change in the
  // last bit appears as a diff. The price is output such as 0.10000000000000001 for 0.1.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string text(const std::optional<std::string>& value) {
  // The quotes keep an empty string apart from a missing one: "" against (absent).
  return value ? "\"" + *value + "\"" : "(absent)";
}

std::string text(const std::optional<platform::URL>& value) {
  // Angle brackets mark a parsed URL, so a field that changes between URL and plain string shows
  // up even when its characters stay the same.
  return value ? "<" + value->absoluteString() + ">" : "(absent)";
}

std::string bytes(const std::shared_ptr<const std::string>& value) {
  return value ? "\"" + *value + "\"" : "(null)";
}

// Writes the model out line by line. Objects met twice (overlays share their Creative's reports
// and markers) are written once and referred to by number afterwards, so that sharing is part of
// the snapshot too.
class Snapshot {
 public:
  // Moves the text out, so this is the last call on a snapshot.
  std::string take() { return std::move(out_); }

  void line(int depth, const std::string& content) {
    // Two spaces for each level. A value that contains line breaks spreads over several lines, and
    // only the first is indented; the comparison still works, since both sides are written the
    // same way.
    out_.append(static_cast<std::size_t>(depth) * 2, ' ').append(content).append("\n");
  }

  // True when the object is new; the line carries its number either way.
  bool first(int depth, const void* object, const std::string& label) {
    // The number is the order of first sight, starting at 1, and never the address, which would
    // differ between runs. An object already known keeps its old number, because try_emplace
    // leaves the existing entry alone.
    auto [it, inserted] = seen_.try_emplace(object, seen_.size() + 1);
    line(depth, label + " #" + std::to_string(it->second) + (inserted ? "" : " (again)"));
    return inserted;
  }

  void report(int depth, const std::shared_ptr<KLReport>& report) {
    if (!report) return line(depth, "report (null)");
    // A report seen before ends here with its "(again)" line. Its fields are already in the
    // snapshot under the same number.
    if (!first(depth, report.get(), "report")) return;
    line(depth + 1, "type " + std::to_string(report->type()) + " source " + text(report->source()) +
                        " id \"" + report->identifier() + "\" timestamp " +
                        number(report->timestamp()));
  }

  void reports(int depth, const std::string& label, const KLReportList& list) {
    // The size is written before the entries, so a list that grows or shrinks is visible at its
    // heading and not only further down.
    line(depth, label + " " + std::to_string(list.size()));
    for (const auto& each : list) report(depth + 1, each);
  }

  void marker(int depth, const std::shared_ptr<KLTimelineMarker>& marker) {
    if (!marker) return line(depth, "marker (null)");
    if (!first(depth, marker.get(), "marker")) return;
    line(depth + 1, "start " + number(marker->start()) + " active " +
                        std::to_string(marker->isActive()) + " id \"" + marker->identifier() +
                        "\" desc " + text(marker->desc()) + " ui " +
                        (marker->uiProperties() ? "set" : "null"));
    reports(depth + 1, "reports", marker->trackingEvents());
  }

  // The part that linear and overlay creatives have in common. Markers come before the untimed
  // reports, and that order decides which report gets which number.
  void creative(int depth, const KLCreative& creative) {
    line(depth, "creativeId \"" + creative.creativeId() + "\" sequence " +
                    text(creative.sequence()) + " adId " + text(creative.adId()));
    line(depth, "duration " + number(creative.duration()) + " clickthrough " +
                    text(creative.clickthroughURL()));
    line(depth, "adParameters " + text(creative.adParameters()));
    line(depth, "extensions " + text(creative.extensions()));
    line(depth, "markers " + std::to_string(creative.timeBasedTrackingEvents().size()));
    for (const auto& each : creative.timeBasedTrackingEvents()) marker(depth + 1, each);
    reports(depth, "tracking", creative.nonTimeBasedTrackingEvents());
  }

  void ui(int depth, const std::shared_ptr<KLUIProperties>& ui) {
    // A missing object gets a line of its own, so losing the properties altogether differs from
    // having them with default values.
    if (!ui) return line(depth, "ui (null)");
    const KRRect rect = ui->rect();
    line(depth, "ui rect " + number(rect.x) + "," + number(rect.y) + "," + number(rect.width) +
                    "," + number(rect.height) + " hidden " + std::to_string(ui->isHidden()) +
                    " scalable " + std::to_string(ui->isScalable()) + " aspect " +
                    std::to_string(ui->maintainAspectRatio()) + " opacity " +
                    number(ui->opacity()) + " colour " + (ui->colour() ? "set" : "none") +
                    " expanded " + std::to_string(ui->expWidth()) + "x" +
                    std::to_string(ui->expHeight()));
  }

  void linear(int depth, const KLLinearCreative& linear) {
    line(depth, "linear");
    creative(depth + 1, linear);
    line(depth + 1, "skipOffset " + text(linear.skipOffset()) + " = " +
                        number(linear.linearSkipOffset()) + " selected " +
                        text(linear.urlOfSelectedMediaFile()));
    for (const auto& [key, file] : linear.mediaFiles()) {
      // Null entries leave no line, so the snapshot does not show whether the list held any.
      if (!file) continue;
      line(depth + 1, "mediaFile \"" + key + "\" id " + text(file->identifier()) + " source " +
                          text(file->source()) + " type " + text(file->mimeType()) + " bitrate \"" +
                          file->bitrate() + "\" api " + text(file->apiFramework()) + " codec " +
                          text(file->codec()));
    }
    if (const auto& unit = linear.klInteractiveUnit()) {
      line(depth + 1, "interactiveUnit source " + text(unit->source()) + " type " +
                          text(unit->mimeType()) + " api " + text(unit->apiFramework()) +
                          " adParameters " + text(unit->adParameters()) + " bytes " +
                          bytes(unit->byteData()));
      // The list itself is optional: no "events" line means there is no list, while "events 0"
      // means an empty one.
      if (const auto& events = unit->klTrackingEvents()) reports(depth + 2, "events", *events);
    }
    for (const auto& icon : linear.industryIcons()) {
      if (!icon) continue;
      line(depth + 1, "icon " + std::to_string(icon->identifier()) + " program " +
                          text(icon->program()) + " size " + std::to_string(icon->width()) + "x" +
                          std::to_string(icon->height()) + " at " + text(icon->xPosition()) + "," +
                          text(icon->yPosition()));
      line(depth + 2, "offset " + text(icon->offset()) + " duration " + text(icon->duration()) +
                          " api " + text(icon->apiFramework()) + " source " + text(icon->source()) +
                          " data " + text(icon->stringData()) + " click " +
                          text(icon->clickThroughUrl()));
      reports(depth + 2, "clicks", icon->clickTrackingUrls());
      reports(depth + 2, "views", icon->viewTrackingUrls());
    }
    for (const auto& click : linear.customClicks()) {
      if (click) {
        line(depth + 1, "customClick " + text(click->identifier()) + " " + text(click->clickURL()));
      }
    }
  }

  void nonLinear(int depth, const KLNonLinearCreative& overlay) {
    line(depth, "nonLinear id " + text(overlay.nonlinearCreativeId()) + " inactive " +
                    std::to_string(overlay.inactive()));
    // An overlay that shares its Creative's reports and markers with another object shows them
    // here as "(again)". Copies would get new numbers and change the golden text.
    creative(depth + 1, overlay);
    line(depth + 1, "source " + text(overlay.source()) + " type " + text(overlay.mimeType()) +
                        " api " + text(overlay.apiFramework()) + " bytes " +
                        bytes(overlay.byteData()));
    ui(depth + 1, overlay.uiProperties());
  }

  // The order of the calls below is part of the format. Moving one changes the line order and can
  // also renumber the shared objects, and then the golden files have to be written anew.
  void advert(const KLAdvert& advert) {
    line(0, "advert \"" + advert.identifier() + "\" media \"" + advert.klAdId() + "\"");
    line(1, "start " + number(advert.start()) + " end " + number(advert.end()) + " active " +
                std::to_string(advert.isActive()) + " filler " + std::to_string(advert.isFiller()));
    line(1, "sequence " + text(advert.sequence()) + " title " + text(advert.adTitle()) + " desc " +
                text(advert.desc()));
    line(1, "adSystem " + text(advert.adSystem()) + " advertiser " + text(advert.advertiser()) +
                " survey " + text(advert.survey()) + " markerTitle " + text(advert.title()));
    line(1, "errorUrl " + text(advert.errorUrl()) + " errorCode " +
                std::to_string(advert.errorCode()));
    if (const auto& pricing = advert.pricing()) {
      line(1, "pricing " + number(pricing->value()) + " \"" + pricing->currency() + "\" model " +
                  std::to_string(pricing->model()));
    }
    std::string ids = "impressionIds";
    for (const auto& id : advert.impressionIds()) ids += " \"" + id + "\"";
    line(1, ids);
    // The advert's own reports come first, so a creative that refers to the same object prints the
    // short form later.
    reports(1, "trackingEvents", advert.trackingEvents());
    line(1, "impressionMarker");
    marker(2, advert.impressionMarker());
    line(1, "extensionData " + text(advert.extensionData()));
    ui(1, advert.uiProperties());
    if (const auto& linearCreative = advert.linearCreative()) linear(1, *linearCreative);
    for (const auto& overlay : advert.nonlinearCreatives()) {
      if (overlay) nonLinear(1, *overlay);
    }
  }

 private:
  std::string out_;
  // Maps an address to its number. This works only while the written objects stay alive, since a
  // freed address could be used again for a different object; describeParse keeps the parse result
  // until the text is taken.
  std::map<const void*, std::size_t> seen_;
};

std::string describeParse(const std::string& document, bool live) {
  // Creatives and icons without identifiers draw random ones.
  platform::Random::seed(20260101);
  // Set up before the parse, so that the beacons it raises can be collected at the end.
  HeldBeacons beacons;
  std::shared_ptr<KLSession> session;
  if (live) {
    session = std::make_shared<KLLiveSession>();
  } else {
    session = std::make_shared<KLNonLinearSession>();
  }
  // The break starts at 0 for a live session and at 30 for an on-demand one, so a start time that
  // is lost or added twice changes the recorded on-demand times.
  const auto parsed = parseVAST(document, session, live ? 0 : 30);
  Snapshot snapshot;
  snapshot.line(
      0, std::string("mode ") + (live ? "live" : "vod") + " parsed " + std::to_string(parsed.ok));
  // Only the domain and code are recorded. The wording of an error message can change without
  // touching the golden files.
  if (parsed.error) {
    snapshot.line(0,
                  "error " + parsed.error->domain() + " " + std::to_string(parsed.error->code()));
  }
  for (const auto& advert : parsed.adverts()) {
    if (advert) snapshot.advert(*advert);
  }
  // The count includes null adverts, which the loop above passes over, so they still leave a trace
  // here.
  snapshot.line(0, "break start " + number(parsed.adBreak->start()) + " end " +
                       number(parsed.adBreak->end()) + " adverts " +
                       std::to_string(parsed.adverts().size()));
  for (const auto& beacon : beacons.take()) snapshot.line(0, "beacon " + beacon);
  return snapshot.take();
}

std::filesystem::path goldenDir() {
  // The folder is found from the path this source file was compiled under, so the test needs the
  // source tree to be at that place when it runs.
  return std::filesystem::path(__FILE__).parent_path() / "golden";
}

std::vector<std::filesystem::path> documents(const std::filesystem::path& shared) {
  std::vector<std::filesystem::path> paths;
  for (const char* name : {"vast-1ad.xml", "vast-pod-5.xml", "vast-pod-50.xml"}) {
    paths.push_back(shared / "bench" / name);
  }
  std::vector<std::filesystem::path> samples;
  for (const auto& entry : std::filesystem::directory_iterator(shared / "cases/real/vast")) {
    if (entry.path().extension() == ".xml") samples.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the files in the same order on each run, with
  // the bench documents first.
  std::sort(samples.begin(), samples.end());
  paths.insert(paths.end(), samples.begin(), samples.end());
  return paths;
}

TEST(VASTGolden, everyDocumentParsesAsRecorded) {
  KALVORA_REQUIRE_SHARED_DIR(shared);
  const char* update = std::getenv("KALVORA_UPDATE_GOLDEN");
  // Only the exact value "1" turns on rewriting. An unset variable gives a null pointer, which is
  // tested before the string is built.
  const bool updating = update && std::string(update) == "1";
  const auto paths = documents(shared);
  // The three bench paths are added without looking at the disk, so more than three means that at
  // least one real sample was found.
  ASSERT_GT(paths.size(), 3u);
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const std::string document = testing::readFile(path);
    ASSERT_FALSE(document.empty());
    // One golden file holds both modes, on-demand first. Each call seeds the random source again,
    // so the second half does not depend on how many identifiers the first one drew.
    const std::string actual = describeParse(document, false) + describeParse(document, true);
    // The name comes from the document's stem: vast-pod-5.xml goes with vast-pod-5.txt. Two
    // documents with the same stem would share one golden file.
    const auto golden = goldenDir() / (path.stem().string() + ".txt");
    if (updating) {
      std::filesystem::create_directories(golden.parent_path());
      // Binary mode keeps the line ends as written on each platform. The temporary stream closes
      // at the end of the statement, so the file is complete before the next document.
      std::ofstream(golden, std::ios::binary) << actual;
      continue;
    }
    const std::string expected = testing::readFile(golden);
    // A missing golden file fails here with its path, instead of as a difference in the first
    // line.
    ASSERT_FALSE(expected.empty()) << "no golden file " << golden;
    // Compare line by line so that a failure names the first line that differs.
    std::istringstream want(expected), got(actual);
    std::string wantLine, gotLine;
    // The loop has no condition of its own: it ends when both texts run out together, or when the
    // assertion finds a difference.
    for (std::size_t n = 1;; ++n) {
      const bool moreWanted = static_cast<bool>(std::getline(want, wantLine));
      const bool moreGot = static_cast<bool>(std::getline(got, gotLine));
      if (!moreWanted && !moreGot) break;
      ASSERT_EQ(moreWanted ? wantLine : "(end)", moreGot ? gotLine : "(end)") << "line " << n;
    }
  }
}

}  // namespace
}  // namespace kalvora
