// Helpers shared by the VAST parser tests: parsing a document into a fresh break for a session
// of a given kind, and catching the error beacons the parser sends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/KLVASTParser.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLReport.h"
#include "reporting/KLReportsManager.h"
#include "session/KLLiveSession.h"
#include "session/KLNonLinearSession.h"

namespace kalvora::testing {

struct ParsedVAST {
  bool ok = false;
  std::shared_ptr<KLAdBreak> adBreak;
  platform::ErrorPtr error;

  const KLAdBreak::AdvertList& adverts() const { return adBreak->advertArray(); }
  const KLAdvert& advert(std::size_t i = 0) const { return *adBreak->advertArray().at(i); }
};

inline ParsedVAST parseVAST(
    std::string xml, std::shared_ptr<KLSession> session = std::make_shared<KLNonLinearSession>(),
    double breakStart = 0, std::optional<std::vector<std::string>> ignoreList = std::nullopt) {
  ParsedVAST parsed;
  parsed.adBreak = std::make_shared<KLAdBreak>();
  parsed.adBreak->setStart(breakStart);
  parsed.adBreak->setRawVAST(std::move(xml));
  KLVASTParser parser(std::move(session), std::move(ignoreList));
  parsed.ok = parser.parseDataInBreak(parsed.adBreak);
  parsed.error = parser.parserError();
  return parsed;
}

// One inline Ad around the given InLine content.
inline std::string inlineAd(const std::string& content, const std::string& adAttributes = "") {
  return "<Ad" + adAttributes + "><InLine>" + content + "</InLine></Ad>";
}

inline std::string vast(const std::string& ads) {
  return "<?xml version=\"1.0\"?><VAST version=\"3.0\">" + ads + "</VAST>";
}

// A Creative with a Linear of the given duration and inner content.
inline std::string linearCreative(const std::string& duration, const std::string& content = "",
                                  const std::string& creativeAttributes = " id=\"c1\"") {
  return "<Creatives><Creative" + creativeAttributes + "><Linear><Duration>" + duration +
         "</Duration>" + content + "</Linear></Creative></Creatives>";
}

// Holds back the beacons sent while it lives (the reports manager's suppression), so a test
// can look at the error beacons without a network. Each test gets a fresh one.
class HeldBeacons {
 public:
  HeldBeacons() { KLReportsManager::sharedReportsManager().suppressReports(true); }
  ~HeldBeacons() { KLReportsManager::sharedReportsManager().suppressReports(false); }
  HeldBeacons(const HeldBeacons&) = delete;
  HeldBeacons& operator=(const HeldBeacons&) = delete;

  // The sources of the beacons held back so far; ends the holding.
  std::vector<std::string> take() {
    std::vector<std::string> sources;
    auto held = KLReportsManager::sharedReportsManager().suppressReports(false);
    if (held) {
      for (const auto& report : *held) sources.push_back(report->source().value_or(""));
    }
    return sources;
  }
};

// The cue times of a creative's markers, in list order.
inline std::vector<double> markerTimes(const KLCreative& creative) {
  std::vector<double> times;
  for (const auto& marker : creative.timeBasedTrackingEvents()) times.push_back(marker->start());
  return times;
}

}  // namespace kalvora::testing
