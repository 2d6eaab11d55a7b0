// Feeds arbitrary bytes to one session as its VMAP documents: first as the load reads them,
// then twice as a poll. The whole input is the document, so sample files serve as seeds
// unchanged; a hash of it picks the session kind (on demand, start-over, live pause).
//
// Beyond the sanitizers it checks what the session manager relies on: success and parserError
// agree, a refused load gives the session no break, a refused poll changes nothing in the
// session, and a poll that repeats the answer before it adds no break, so the timeline stays
// bounded however often the service repeats itself.
//
// Error beacons go to the reports manager, which holds them back while reports are suppressed;
// taking them after each input keeps memory flat without anything being sent.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "documents/KLVMAPParser.h"
#include "loading/KLNonLinearSessionLoadOperation.h"
#include "loading/KLVMAPPollingOperation.h"
#include "model/KLAdBreak.h"
#include "reporting/KLReportsManager.h"
#include "session/KLLivePauseSession.h"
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

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::int64_t poll(const std::shared_ptr<KLNonLinearSession>& session, std::int64_t mode,
                  const std::string& document) {
  const double duration = session->duration();
  const std::size_t breaks = session->adBreakCount();
  auto parse = KLVMAPPollingOperation::parseAnswer(session, mode, document, std::nullopt);
  if (!parse.scratch && (!parse.error || !parse.breaks.empty())) std::abort();
  const std::int64_t added = KLVMAPPollingOperation::commitAnswer(*session, parse);
  if (!parse.scratch &&
      (added != 0 || session->adBreakCount() != breaks || !same(session->duration(), duration))) {
    std::abort();
  }
  if (session->adBreakCount() != breaks + static_cast<std::size_t>(added)) std::abort();
  return added;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KLReportsManager::sharedReportsManager().suppressReports(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string document(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<KLNonLinearSession> session;
  std::int64_t mode;
  switch (hashOf(data, size) % 3) {
    case 0:
      session = std::make_shared<KLNonLinearSession>();
      mode = 0;
      break;
    case 1:
      session = std::make_shared<KLVLiveSession>();
      mode = 2;
      break;
    default:
      session = std::make_shared<KLLivePauseSession>();
      mode = 3;
      break;
  }

  // A live-pause session is loaded from its playlist; its documents arrive by polls only.
  if (mode != 3) {
    KLVMAPParser parser(session, mode);
    const bool ok = parser.parseVMAPData(document);
    if (ok != (parser.parserError() == nullptr)) std::abort();
    if (!ok && session->adBreakCount() != 0) std::abort();
    if (ok) {
      for (const auto& parse :
           KLNonLinearSessionLoadOperation::parseBreaks(session, mode, std::nullopt)) {
        if (!parse.adBreak || (parse.vastError && !parse.adBreak->advertArray().empty())) {
          std::abort();
        }
      }
    }
  }
  poll(session, mode, document);
  if (poll(session, mode, document) != 0) std::abort();

  auto& reports = KLReportsManager::sharedReportsManager();
  reports.suppressReports(false);
  reports.suppressReports(true);
  return 0;
}
