// Throughput of the master playlist parser on a 20-variant playlist with renditions and I-frame
// streams, beside a plain line scan of the same bytes as the floor of what any parser costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kalvora/platform/URL.h"
#include "loading/KLPlaylistParser.h"

namespace {

std::string loadPlaylist() {
  const char* dir = std::getenv("KALVORA_SHARED_DIR");
  std::filesystem::path path = dir ? dir : KALVORA_DEFAULT_SHARED_DIR;
  std::ifstream in(path / "bench/hls-master-20.m3u8", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const std::string& playlist() {
  static const std::string bytes = loadPlaylist();
  return bytes;
}

void BM_ParseMasterPlaylist(benchmark::State& state) {
  const std::string& bytes = playlist();
  if (bytes.empty()) {
    state.SkipWithError("hls-master-20.m3u8 not found (set KALVORA_SHARED_DIR)");
    return;
  }
  const auto base =
      *kalvora::platform::URL::fromString("https://cdn.example.com/live/abc/master.m3u8");
  for (auto _ : state) {
    kalvora::KLPlaylistParser parser(base);
    auto tags = parser.parseMasterPlaylist(bytes);
    benchmark::DoNotOptimize(tags);
    benchmark::DoNotOptimize(parser.adaptedData());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseMasterPlaylist);

// Splits the bytes into lines at CR and LF and looks at the first byte of each, which every
// parser of the format has to do at least.
void BM_LineScan(benchmark::State& state) {
  const std::string& bytes = playlist();
  if (bytes.empty()) {
    state.SkipWithError("hls-master-20.m3u8 not found (set KALVORA_SHARED_DIR)");
    return;
  }
  for (auto _ : state) {
    std::size_t tagLines = 0;
    std::size_t lines = 0;
    std::size_t pos = 0;
    const std::size_t n = bytes.size();
    while (pos < n) {
      std::size_t end = pos;
      while (end < n && bytes[end] != '\n' && bytes[end] != '\r') ++end;
      if (end > pos) {
        ++lines;
        tagLines += bytes[pos] == '#';
      }
      pos = end + 1;
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(tagLines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LineScan);

}  // namespace

BENCHMARK_MAIN();
