// Speed of the VMAP parser on the service's documents of 20 breaks of three adverts: the whole
// parse as an on-demand load runs it (the VMAP pass, the cut of every break's VAST text, each
// break's VAST parse and post-processing), the platform XML reader alone, and a bare expat pass
// over the same bytes as the floor. Each reports documents per second and bytes per second. A
// document of n breaks without inline VAST shows that cutting out the VAST texts stays linear.
//
// The sample folder comes from the environment variable KALVORA_SHARED_DIR, else from the
// build's default (the "shared" folder beside the checkout).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "documents/KLVMAPParser.h"
#include "loading/KLNonLinearSessionLoadOperation.h"
#include "model/KLAdBreak.h"
#include "platform/XMLReader.h"
#include "session/KLNonLinearSession.h"

namespace {

using namespace kalvora;

std::filesystem::path sharedDir() {
  if (const char* env = std::getenv("KALVORA_SHARED_DIR"); env && *env) return env;
  return KALVORA_DEFAULT_SHARED_DIR;
}

// The document's bytes, read once; empty when the file cannot be read.
const std::string& document(const std::string& name) {
  static std::map<std::string, std::string> cache;
  auto [it, inserted] = cache.try_emplace(name);
  if (inserted) {
    std::ifstream in(sharedDir() / "bench" / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    it->second = out.str();
  }
  return it->second;
}

void reportRates(benchmark::State& state, const std::string& bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["docs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// An on-demand load's parsing, into a fresh session each round.
void BM_VMAPFullParse(benchmark::State& state, const std::string& name) {
  const std::string& bytes = document(name);
  if (bytes.empty()) {
    state.SkipWithError(("cannot read " + name).c_str());
    return;
  }
  std::size_t adverts = 0;
  for (auto _ : state) {
    auto session = std::make_shared<KLNonLinearSession>();
    KLVMAPParser parser(session, 0);
    if (!parser.parseVMAPData(bytes)) {
      state.SkipWithError("document did not parse");
      break;
    }
    KLNonLinearSessionLoadOperation::parseBreaks(session, 0, std::nullopt);
    adverts = 0;
    for (const auto& adBreak : session->adBreakArray()) adverts += adBreak->advertArray().size();
    benchmark::DoNotOptimize(adverts);
  }
  state.counters["adverts"] = static_cast<double>(adverts);
  reportRates(state, bytes);
}

// The VMAP pass and the cut alone, without the VAST parses: the part of the whole parse that
// is this parser's own.
void BM_VMAPPassOnly(benchmark::State& state, const std::string& name) {
  const std::string& bytes = document(name);
  if (bytes.empty()) {
    state.SkipWithError(("cannot read " + name).c_str());
    return;
  }
  for (auto _ : state) {
    auto session = std::make_shared<KLNonLinearSession>();
    KLVMAPParser parser(session, 0);
    if (!parser.parseVMAPData(bytes)) {
      state.SkipWithError("document did not parse");
      break;
    }
    benchmark::DoNotOptimize(session->adBreakCount());
  }
  reportRates(state, bytes);
}

class NullDelegate : public platform::XMLReaderDelegate {};

void BM_XMLReaderPass(benchmark::State& state, const std::string& name) {
  const std::string& bytes = document(name);
  if (bytes.empty()) {
    state.SkipWithError(("cannot read " + name).c_str());
    return;
  }
  NullDelegate delegate;
  for (auto _ : state) {
    platform::XMLReader reader(bytes, delegate);
    benchmark::DoNotOptimize(reader.parse());
  }
  reportRates(state, bytes);
}

struct Counts {
  std::size_t elements = 0;
  std::size_t textBytes = 0;
};

void XMLCALL onStart(void* data, const XML_Char*, const XML_Char**) {
  ++static_cast<Counts*>(data)->elements;
}
void XMLCALL onEnd(void*, const XML_Char*) {}
void XMLCALL onText(void* data, const XML_Char*, int length) {
  static_cast<Counts*>(data)->textBytes += static_cast<std::size_t>(length);
}
void XMLCALL onCDATAEdge(void*) {}

// The floor: expat with handlers that only count, on the same bytes.
void BM_BareExpatPass(benchmark::State& state, const std::string& name) {
  const std::string& bytes = document(name);
  if (bytes.empty()) {
    state.SkipWithError(("cannot read " + name).c_str());
    return;
  }
  for (auto _ : state) {
    Counts counts;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetCdataSectionHandler(parser, onCDATAEdge, onCDATAEdge);
    const XML_Status status =
        XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    XML_ParserFree(parser);
    if (status != XML_STATUS_OK) {
      state.SkipWithError("expat rejected the document");
      break;
    }
    benchmark::DoNotOptimize(counts);
  }
  reportRates(state, bytes);
}

// n tag-URI breaks and one inline VAST break at the end: every break looks for its VAST text
// in the rest of the document, which a rescan per break would make quadratic.
std::string breaksWithoutVAST(int n) {
  std::string doc =
      "<vmap:VMAP><vmap:Extensions><vmap:Extension><kalvora:Stream duration=\"01:00:00\" "
      "urlDomain=\"h\" urlSuffix=\"/s\"/></vmap:Extension></vmap:Extensions>";
  for (int i = 0; i < n; ++i) {
    doc +=
        "<vmap:AdBreak timeOffset=\"00:00:01\"><vmap:AdSource><vmap:AdTagURI>http://t/"
        "</vmap:AdTagURI></vmap:AdSource></vmap:AdBreak>";
  }
  doc +=
      "<vmap:AdBreak timeOffset=\"00:00:02\"><vmap:AdSource><vmap:VASTAdData><VAST/>"
      "</vmap:VASTAdData></vmap:AdSource></vmap:AdBreak></vmap:VMAP>";
  return doc;
}

void BM_VMAPBreaksWithoutVAST(benchmark::State& state) {
  const std::string bytes = breaksWithoutVAST(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto session = std::make_shared<KLNonLinearSession>();
    KLVMAPParser parser(session, 0);
    if (!parser.parseVMAPData(bytes)) {
      state.SkipWithError("document did not parse");
      break;
    }
    benchmark::DoNotOptimize(session->adBreakCount());
  }
  state.SetComplexityN(state.range(0));
  reportRates(state, bytes);
}

}  // namespace

BENCHMARK_CAPTURE(BM_VMAPFullParse, service20, std::string("vmap-20-service.xml"));
BENCHMARK_CAPTURE(BM_VMAPPassOnly, service20, std::string("vmap-20-service.xml"));
BENCHMARK_CAPTURE(BM_XMLReaderPass, service20, std::string("vmap-20-service.xml"));
BENCHMARK_CAPTURE(BM_BareExpatPass, service20, std::string("vmap-20-service.xml"));
BENCHMARK_CAPTURE(BM_VMAPFullParse, plain20, std::string("vmap-20.xml"));
BENCHMARK_CAPTURE(BM_BareExpatPass, plain20, std::string("vmap-20.xml"));
BENCHMARK(BM_VMAPBreaksWithoutVAST)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();

BENCHMARK_MAIN();
