// Feeds arbitrary bytes to the VAST parser as the document of an ad break. The whole input is
// the document, so sample files serve as seeds unchanged; a hash of it picks the session kind,
// whether an ignore list filters the URLs and the break's start.
//
// Beyond the sanitizers it checks what the loaders rely on: success and parserError agree, a
// failed document leaves no advert in its break, and the same parser reading the same document
// again into a fresh break gives the same adverts, so nothing of one document leaks into the
// next.
//
// Error beacons go to the reports manager, which holds them back while reports are suppressed.
// The fuzzer runs on one thread, so taking the held beacons after each input keeps memory flat
// without anything being sent.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/KLVASTParser.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "reporting/KLReportsManager.h"
#include "session/KLLivePauseSession.h"
#include "session/KLLiveSession.h"
#include "session/KLNonLinearSession.h"
#include "session/KLVLiveSession.h"

namespace {

using namespace kalvora;

// FNV-1a: every byte counts, so mutations move an input through all the choices.
std::uint32_t hashOf(const std::uint8_t* data, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

const std::shared_ptr<KLSession>& session(std::uint32_t pick) {
  static const std::shared_ptr<KLSession> kSessions[] = {
      std::make_shared<KLNonLinearSession>(),
      std::make_shared<KLLiveSession>(),
      std::make_shared<KLVLiveSession>(),
      std::make_shared<KLLivePauseSession>(),
  };
  return kSessions[pick & 3];
}

std::optional<std::vector<std::string>> ignoreList(std::uint32_t pick) {
  if ((pick & 4) == 0) return std::nullopt;
  // The last pattern does not compile and must simply match nothing.
  return std::vector<std::string>{"doubleclick", R"(\.gif(\?|$))", "^https?://[^/]*tracker", "("};
}

struct Outcome {
  bool ok = false;
  std::vector<std::shared_ptr<KLAdvert>> adverts;
  double breakEnd = 0;
};

Outcome parseOnce(KLVASTParser& parser, const std::string& document, double start) {
  auto adBreak = std::make_shared<KLAdBreak>();
  adBreak->setStart(start);
  adBreak->setRawVAST(document);
  Outcome outcome;
  outcome.ok = parser.parseDataInBreak(adBreak);
  if (outcome.ok != (parser.parserError() == nullptr)) std::abort();
  if (!outcome.ok && !adBreak->advertArray().empty()) std::abort();
  outcome.adverts = adBreak->advertArray();
  outcome.breakEnd = adBreak->end();
  for (const auto& advert : outcome.adverts) {
    if (!advert) std::abort();
    (void)advert->toString();  // reads every string the parse produced
  }
  return outcome;
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KLReportsManager::sharedReportsManager().suppressReports(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint32_t pick = hashOf(data, size);
  const std::string document(reinterpret_cast<const char*>(data), size);
  const double start = static_cast<double>((pick >> 3) & 31) * 7.5;

  KLVASTParser parser(session(pick), ignoreList(pick));
  const Outcome first = parseOnce(parser, document, start);
  const Outcome second = parseOnce(parser, document, start);
  if (first.ok != second.ok || first.adverts.size() != second.adverts.size() ||
      !same(first.breakEnd, second.breakEnd)) {
    std::abort();
  }
  for (std::size_t i = 0; i < first.adverts.size(); ++i) {
    const KLAdvert& a = *first.adverts[i];
    const KLAdvert& b = *second.adverts[i];
    if (!same(a.start(), b.start()) || !same(a.end(), b.end()) || a.errorCode() != b.errorCode() ||
        a.isFiller() != b.isFiller()) {
      std::abort();
    }
  }

  // Take the held beacons and keep holding.
  auto& reports = KLReportsManager::sharedReportsManager();
  reports.suppressReports(false);
  reports.suppressReports(true);
  return 0;
}
