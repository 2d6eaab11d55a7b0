// Cost of handling one timed-metadata tag while a live break of 50 adverts plays.
//
// The stream is what a player delivers: per advert a first tag, then "M" tags every 0.1 s of
// (manual) clock time across its three 10 s segments, then its last tag; the adverts play one
// after the other, so starts, ends and the quartile reports at 7.5, 15 and 22.5 s are part of
// the stream. The main loop runs after each tag, as it would between two tags, dropping the
// watchdog that the tag replaced. The markers' reports carry no URL, so report firing publishes
// its analytic events but no beacon is sent: no HTTP is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kalvora/KRSessionProperties.h"
#include "kalvora/KRTimedMetadata.h"
#include "kalvora/platform/Clock.h"
#include "kalvora/platform/Date.h"
#include "kalvora/platform/RunLoop.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLReport.h"
#include "model/KLTimelineMarker.h"
#include "session/KLLiveSession.h"

namespace {

using namespace kalvora;

constexpr int kAdverts = 50;
constexpr double kAdvertSeconds = 30;
constexpr int kSegments = 3;
constexpr auto kTagSpacing = std::chrono::milliseconds(100);

std::shared_ptr<KLTimelineMarker> stubMarker(double start, KRETrackingEvent type) {
  auto marker = std::make_shared<KLTimelineMarker>(start);
  marker->setTrackingEvents({std::make_shared<KLReport>(std::nullopt, type)});
  return marker;
}

std::shared_ptr<KLAdvert> makeAdvert(const std::string& mediaId) {
  auto advert = std::make_shared<KLAdvert>();
  advert->setIdentifier(mediaId);
  advert->setKlAdId(mediaId);
  advert->setEnd(kAdvertSeconds);
  auto linear = std::make_shared<KLLinearCreative>();
  linear->setDuration(kAdvertSeconds);
  linear->setTimeBasedTrackingEvents({
      stubMarker(0, KREStartEvent),
      stubMarker(kAdvertSeconds / 4, KREFirstQuartileEvent),
      stubMarker(kAdvertSeconds / 2, KREMidpointEvent),
      stubMarker(kAdvertSeconds * 3 / 4, KREThirdQuartileEvent),
      stubMarker(kAdvertSeconds, KRECompleteEvent),
  });
  advert->setLinearCreative(linear);
  advert->setImpressionMarker(stubMarker(0, KREImpressionEvent));
  return advert;
}

// A session with a full break, and every tag of its adverts in playing order. With `reversed`
// the adverts play from the back of the break's list, so each lookup walks all of it.
struct Stream {
  std::shared_ptr<KLLiveSession> session = std::make_shared<KLLiveSession>();
  std::vector<std::shared_ptr<KRTimedMetadata>> tags;

  explicit Stream(bool reversed) {
    auto properties = std::make_shared<KRSessionProperties>();
    session->setProperties(properties);
    session->setLiveStart(platform::now());
    const auto adBreak = session->firstAdBreak();
    std::vector<std::string> order;
    for (int i = 0; i < kAdverts; ++i) {
      const std::string id = "advert-" + std::to_string(i);
      adBreak->addAdvert(makeAdvert(id));
      adBreak->setEnd(adBreak->end() + kAdvertSeconds);
      order.push_back(id);
    }
    if (reversed) std::reverse(order.begin(), order.end());

    const auto date = platform::now();
    const int midTags = static_cast<int>(kAdvertSeconds * 10) - 1;
    for (const auto& id : order) {
      tags.push_back(KRTimedMetadata::initWithMediaId(id, kSegments, 1, "S", 0, date));
      for (int i = 1; i <= midTags; ++i) {
        const std::int64_t segment = 1 + (i * kSegments) / (midTags + 1);
        tags.push_back(KRTimedMetadata::initWithMediaId(id, kSegments, segment, "M", 0, date));
      }
      tags.push_back(KRTimedMetadata::initWithMediaId(id, kSegments, kSegments, "E", 0, date));
    }
  }
};

void BM_TagInBreakOfFiftyAdverts(benchmark::State& state) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::setClock(clock);
  auto& loop = platform::RunLoop::main();
  loop.reset();
  const bool reversed = state.range(0) != 0;

  auto stream = std::make_unique<Stream>(reversed);
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == stream->tags.size()) {
      state.PauseTiming();
      stream = std::make_unique<Stream>(reversed);
      loop.runUntilIdle();
      next = 0;
      state.ResumeTiming();
    }
    clock->advance(kTagSpacing);
    stream->session->handleTimedMetaData(stream->tags[next++]);
    loop.runUntilIdle();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(reversed ? "playing advert last in the list" : "playing advert first");
  stream.reset();
  loop.reset();
  platform::setClock(nullptr);
}
BENCHMARK(BM_TagInBreakOfFiftyAdverts)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
