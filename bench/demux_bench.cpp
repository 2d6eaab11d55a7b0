// The stream generator and the demuxing player on generated HLS streams kept as files in a
// temporary folder:
//   - making one four-second segment (a multiple of real time);
//   - a one-hour on-demand stream demuxed unpaced, from open to its end (a multiple of real
//     time; the goal is 200 or more);
//   - five seconds of paced playback, with the process's CPU time over that span as a share of
//     one core (the goal is under 2 %).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "kalvora/platform/Log.h"
#include "orvcore/OrvDemuxPlayer.h"
#include "tools/simulator/media/TsSegmentWriter.h"

namespace {

namespace fs = std::filesystem;
using kalvora::simulator::Id3Cue;
using kalvora::simulator::makeTsSegment;
using kalvora::simulator::TsSegmentSpec;
using orvcore::OrvDemuxPlayer;

Id3Cue cueAt(double time) {
  return {time, {{"KMID", "bench-advert"}, {"KSEQ", "1:4"}, {"KTYP", "M"}, {"KDUR", "30"}}};
}

// An on-demand stream of `segments` segments of `seconds` each, a tag in every segment; removed
// with the object.
class StreamFolder {
 public:
  StreamFolder(int segments, double seconds) {
    root_ = fs::temp_directory_path() /
            ("kalvora-demux-bench-" + std::to_string(::getpid()) + "-" + std::to_string(segments));
    fs::create_directories(root_);
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                           std::to_string(static_cast<int>(seconds)) +
                           "\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int i = 0; i < segments; ++i) {
      TsSegmentSpec spec;
      spec.start = i * seconds;
      spec.duration = seconds;
      spec.cues = {cueAt(spec.start + seconds / 2)};
      const std::string name = "seg" + std::to_string(i) + ".ts";
      std::ofstream(root_ / name, std::ios::binary) << makeTsSegment(spec);
      playlist += "#EXTINF:" + std::to_string(seconds) + ",\n" + name + "\n";
    }
    playlist += "#EXT-X-ENDLIST\n";
    std::ofstream(root_ / "index.m3u8") << playlist;
    seconds_ = segments * seconds;
  }
  ~StreamFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string playlist() const { return (root_ / "index.m3u8").string(); }
  double seconds() const { return seconds_; }

 private:
  fs::path root_;
  double seconds_ = 0;
};

// Waits for the end of the stream (or its failure).
class EndWatcher : public orvcore::OrvPlayerEventObserver {
 public:
  void onPlaybackEnded(orvcore::OrvPlayer&) override { finish(); }
  void onOrvError(orvcore::OrvPlayer&, std::int64_t) override {
    failed_ = true;
    finish();
  }
  void onTimedMetadata(orvcore::OrvPlayer&, const std::vector<orvcore::OrvMetadataItem>&) override {
    ++tags_;
  }
  // False when the stream failed.
  bool wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_; });
    return !failed_;
  }
  long tags() const { return tags_; }

 private:
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    done_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<long> tags_{0};
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_MakeTsSegment(benchmark::State& state) {
  TsSegmentSpec spec;
  spec.duration = 4;
  makeTsSegment(spec);  // the pictures are encoded once per process, not in the loop
  double start = 0;
  for (auto _ : state) {
    spec.start = start;
    spec.cues = {cueAt(start + 1)};
    benchmark::DoNotOptimize(makeTsSegment(spec));
    start += spec.duration;
  }
  state.counters["stream_x_realtime"] = benchmark::Counter(
      spec.duration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MakeTsSegment);

void BM_DemuxOneHourUnpaced(benchmark::State& state) {
  static const StreamFolder stream(900, 4);  // an hour in four-second segments
  long tags = 0;
  for (auto _ : state) {
    OrvDemuxPlayer::Options options;
    options.paced = false;
    OrvDemuxPlayer player(options);
    auto watcher = std::make_shared<EndWatcher>();
    player.registerObserver(watcher);
    player.handleUrl(stream.playlist());
    if (!watcher->wait()) {
      state.SkipWithError("the stream failed");
      return;
    }
    tags = watcher->tags();
  }
  state.counters["stream_x_realtime"] = benchmark::Counter(
      stream.seconds() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["tags"] = static_cast<double>(tags);
}
BENCHMARK(BM_DemuxOneHourUnpaced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PacedPlaybackCpu(benchmark::State& state) {
  static const StreamFolder stream(5, 1);
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    OrvDemuxPlayer player;
    auto watcher = std::make_shared<EndWatcher>();
    player.registerObserver(watcher);
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    player.handleUrl(stream.playlist());
    if (!watcher->wait()) {
      state.SkipWithError("the stream failed");
      return;
    }
    cpu += cpuSeconds() - cpuBefore;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  }
  state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
  state.counters["played_seconds"] = wall / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PacedPlaybackCpu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
