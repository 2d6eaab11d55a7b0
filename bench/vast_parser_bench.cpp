// Speed of the VAST parser on documents of one advert and pods of 5 and 50: the full parse
// (XML pass and post-processing, as a load or poll runs it), the platform XML reader alone, and
// a bare expat pass over the same bytes as the floor. Each reports documents per second and
// bytes per second.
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

#include "documents/KLVASTParser.h"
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

// What an on-demand load does per break: a fresh parser over the break's raw text, then the
// adverts in the break. The break is reused, emptied before each round.
void BM_VASTFullParse(benchmark::State& state, const std::string& name) {
  const std::string& bytes = document(name);
  if (bytes.empty()) {
    state.SkipWithError(("cannot read " + name).c_str());
    return;
  }
  auto session = std::make_shared<KLNonLinearSession>();
  auto adBreak = std::make_shared<KLAdBreak>();
  adBreak->setRawVAST(bytes);
  for (auto _ : state) {
    adBreak->setAdvertArray({});
    KLVASTParser parser(session, std::nullopt);
    if (!parser.parseDataInBreak(adBreak)) {
      state.SkipWithError("document did not parse");
      break;
    }
    benchmark::DoNotOptimize(adBreak->advertArray().data());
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

// Documents shaped to make a careless parser quadratic, of n repetitions each: n progress
// reports at distinct offsets (one cue-time marker each), and n progress reports waiting for a
// Duration that comes after n nested Linear elements. Both should grow linearly with n.
std::string hostileDocument(const std::string& shape, int n) {
  std::string doc = "<VAST><Ad><InLine><Creatives><Creative>";
  if (shape == "offsets") {
    doc += "<Linear><Duration>00:00:30</Duration><TrackingEvents>";
    for (int i = 0; i < n; ++i) {
      doc += "<Tracking event=\"progress\" offset=\"" + std::to_string(i + 1) +
             ".5%\">http://t/p</Tracking>";
    }
    doc += "</TrackingEvents></Linear>";
  } else {
    doc += "<Linear><TrackingEvents>";
    for (int i = 0; i < n; ++i) {
      doc += "<Tracking event=\"progress\" offset=\"00:00:05\">http://t/p</Tracking>";
    }
    doc += "</TrackingEvents>";
    for (int i = 0; i < n; ++i) doc += "<Linear></Linear>";
    doc += "<Duration>00:00:30</Duration></Linear>";
  }
  doc += "</Creative></Creatives></InLine></Ad></VAST>";
  return doc;
}

void BM_VASTHostileParse(benchmark::State& state, const std::string& shape) {
  const std::string bytes = hostileDocument(shape, static_cast<int>(state.range(0)));
  auto session = std::make_shared<KLNonLinearSession>();
  for (auto _ : state) {
    auto adBreak = std::make_shared<KLAdBreak>();
    adBreak->setRawVAST(bytes);
    KLVASTParser parser(session, std::nullopt);
    if (!parser.parseDataInBreak(adBreak)) {
      state.SkipWithError("document did not parse");
      break;
    }
    benchmark::DoNotOptimize(adBreak->advertArray().data());
  }
  state.SetComplexityN(state.range(0));
  reportRates(state, bytes);
}

}  // namespace

BENCHMARK_CAPTURE(BM_VASTHostileParse, offsets, std::string("offsets"))
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity();
BENCHMARK_CAPTURE(BM_VASTHostileParse, pending, std::string("pending"))
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Complexity();
BENCHMARK_CAPTURE(BM_VASTFullParse, 1ad, std::string("vast-1ad.xml"));
BENCHMARK_CAPTURE(BM_XMLReaderPass, 1ad, std::string("vast-1ad.xml"));
BENCHMARK_CAPTURE(BM_BareExpatPass, 1ad, std::string("vast-1ad.xml"));
BENCHMARK_CAPTURE(BM_VASTFullParse, pod5, std::string("vast-pod-5.xml"));
BENCHMARK_CAPTURE(BM_XMLReaderPass, pod5, std::string("vast-pod-5.xml"));
BENCHMARK_CAPTURE(BM_BareExpatPass, pod5, std::string("vast-pod-5.xml"));
BENCHMARK_CAPTURE(BM_VASTFullParse, pod50, std::string("vast-pod-50.xml"));
BENCHMARK_CAPTURE(BM_XMLReaderPass, pod50, std::string("vast-pod-50.xml"));
BENCHMARK_CAPTURE(BM_BareExpatPass, pod50, std::string("vast-pod-50.xml"));

BENCHMARK_MAIN();
