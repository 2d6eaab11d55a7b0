// Memory the VAST parser's model takes, against the size of the document: the peak of the
// bytes allocated while a break is filled (XML pass, model, post-processing) and the bytes the
// model keeps afterwards, both as bytes per advert and as multiples of the document's size.
// The stub markers of creatives without tracking are made when first read, as a session does
// for the advert it plays; read_all shows what the model keeps once every advert's markers have
// been read.
// Every allocation goes through the counting operator new below; the document itself is
// allocated before counting starts, so it is not part of either figure.
//
// Run with --write-many-adverts=N FILE to write the many-small-adverts document instead (for
// measuring the command-line tool on it).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "VastManyAdverts.h"
#include "documents/KLVASTParser.h"
#include "model/KLAdBreak.h"
#include "model/KLLinearCreative.h"
#include "session/KLNonLinearSession.h"

namespace {

// Usable sizes as malloc reports them, so that the figures include its rounding.
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};
std::atomic<std::size_t> gAllocations{0};

void* counted(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t now = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  gLive.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using namespace kalvora;

std::filesystem::path sharedDir() {
  if (const char* env = std::getenv("KALVORA_SHARED_DIR"); env && *env) return env;
  return KALVORA_DEFAULT_SHARED_DIR;
}

std::string readBenchDocument(const std::string& name) {
  std::ifstream in(sharedDir() / "bench" / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void measure(benchmark::State& state, const std::string& document) {
  if (document.empty()) {
    state.SkipWithError("no document");
    return;
  }
  auto session = std::make_shared<KLNonLinearSession>();
  std::size_t peak = 0;
  std::size_t kept = 0;
  std::size_t adverts = 0;
  std::size_t allocations = 0;
  std::size_t keptAfterReads = 0;
  for (auto _ : state) {
    auto adBreak = std::make_shared<KLAdBreak>();
    adBreak->setRawVAST(document);
    const std::size_t before = gLive.load();
    gPeak.store(before);
    const std::size_t allocationsBefore = gAllocations.load();
    KLVASTParser parser(session, std::nullopt);
    if (!parser.parseDataInBreak(adBreak)) {
      state.SkipWithError("document did not parse");
      break;
    }
    peak = gPeak.load() - before;
    kept = gLive.load() - before;
    allocations = gAllocations.load() - allocationsBefore;
    adverts = adBreak->advertArray().size();
    for (const auto& advert : adBreak->advertArray()) {
      if (const auto& linear = advert->linearCreative()) {
        benchmark::DoNotOptimize(linear->timeBasedTrackingEvents().data());
      }
    }
    keptAfterReads = gLive.load() - before;
  }
  const double size = static_cast<double>(document.size());
  const double count = static_cast<double>(adverts ? adverts : 1);
  state.counters["adverts"] = static_cast<double>(adverts);
  state.counters["doc_bytes/advert"] = size / count;
  state.counters["peak_bytes/advert"] = static_cast<double>(peak) / count;
  state.counters["kept_bytes/advert"] = static_cast<double>(kept) / count;
  state.counters["allocs/advert"] = static_cast<double>(allocations) / count;
  state.counters["peak/doc"] = static_cast<double>(peak) / size;
  state.counters["kept/doc"] = static_cast<double>(kept) / size;
  state.counters["read_all/doc"] = static_cast<double>(keptAfterReads) / size;
}

void BM_ModelMemoryManyAdverts(benchmark::State& state) {
  measure(state, bench::manyAdvertsDocument(static_cast<std::size_t>(state.range(0))));
}

void BM_ModelMemoryBenchDocument(benchmark::State& state, const std::string& name) {
  measure(state, readBenchDocument(name));
}

}  // namespace

BENCHMARK(BM_ModelMemoryManyAdverts)
    ->Arg(1000)
    ->Arg(20000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelMemoryBenchDocument, 1ad, std::string("vast-1ad.xml"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelMemoryBenchDocument, pod50, std::string("vast-pod-50.xml"))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 3 && std::strncmp(argv[1], "--write-many-adverts=", 21) == 0) {
    const long adverts = std::strtol(argv[1] + 21, nullptr, 10);
    if (adverts <= 0) {
      std::fprintf(stderr, "--write-many-adverts takes a positive count\n");
      return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << bench::manyAdvertsDocument(static_cast<std::size_t>(adverts));
    return out ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
