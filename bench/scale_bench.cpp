// Many live sessions in one process: the heap each one takes and the cost of a tag when
// thousands of them play at once, beside the same stream played by a single session.
//
// Every session has its own properties and a break of five 36 s adverts (three minutes), built
// the way a VAST poll leaves them; their markers' reports carry no URL, so firing them publishes
// analytic events and sends no beacon. Each advert has six 6 s segments and the service tags
// every segment three times, "S" at its start, "M" in its middle and "E" at its end, so a break
// is 90 tags. The manual clock steps 3 s at a time; at each step every session gets the tags due
// then, and the main loop runs after each tag as it would between two tags in a real process
// (second argument 0), or once a step after every session's tags (1), which tells the cost of
// the loop's turns apart from the sessions' own.
//
// Heap use comes from mallinfo2 (bytes in use, the allocator's own overhead included) and is
// reported per session: once the sessions and their breaks are built, at its highest while the
// break plays, and after it has ended. It is read in an untimed pass of its own before the timed
// ones: mallinfo2 walks the allocator's free lists, which would cool the caches between steps. The
// sessions' share of it is also split into the session with its properties and the adverts of its
// break. With one session those figures mostly show which freed chunks the allocator happened to
// reuse; read them at a thousand sessions or more.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

constexpr int kAdverts = 5;
constexpr int kSegments = 6;
constexpr double kSegmentSeconds = 6;
constexpr double kAdvertSeconds = kSegments * kSegmentSeconds;
constexpr auto kStep = std::chrono::seconds(3);  // half a segment: S, M and E fall on steps

std::size_t heapInUse() { return mallinfo2().uordblks; }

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

std::shared_ptr<KLLiveSession> makeSession() {
  auto session = std::make_shared<KLLiveSession>();
  session->setProperties(std::make_shared<KRSessionProperties>());
  session->setLiveStart(platform::now());
  return session;
}

// The media identifiers the service gives the adverts; every session plays the same ones, as
// viewers of one channel do.
std::vector<std::string> mediaIds() {
  std::vector<std::string> ids;
  for (int i = 0; i < kAdverts; ++i) ids.push_back("media-" + std::to_string(1001 + i));
  return ids;
}

void fillBreak(KLLiveSession& session, const std::vector<std::string>& ids) {
  std::lock_guard<platform::RecursiveMutex> guard(session.lock());
  const auto adBreak = session.firstAdBreak();
  for (const auto& id : ids) {
    adBreak->addAdvert(makeAdvert(id));
    adBreak->setEnd(adBreak->end() + kAdvertSeconds);
  }
}

// The tags of one step, in the order the player meets them: the end of the segment that
// finishes now comes before the start of the next one.
struct Tag {
  int advert;
  std::int64_t segment;
  const char* type;
};
std::vector<std::vector<Tag>> tagsByStep() {
  const int stepsPerSegment = 2;
  const int steps = kAdverts * kSegments * stepsPerSegment + 1;
  std::vector<std::vector<Tag>> byStep(steps);
  for (int a = 0; a < kAdverts; ++a) {
    for (int s = 0; s < kSegments; ++s) {
      const int first = (a * kSegments + s) * stepsPerSegment;
      byStep[first].push_back({a, s + 1, "S"});
      byStep[first + 1].push_back({a, s + 1, "M"});
      byStep[first + 2].insert(byStep[first + 2].begin(), {a, s + 1, "E"});
    }
  }
  return byStep;
}

struct Heap {
  std::size_t built = 0;
  std::size_t peak = 0;
  std::size_t after = 0;
  std::size_t sessions = 0;  // of `built`: the sessions with their properties
};

// Builds `count` sessions, plays their break through and returns the tags handled. The timing
// covers the tags and the loop runs only; without a state (the pass that reads the heap, into
// `heap`) nothing is timed.
std::size_t playBreak(benchmark::State* state, std::size_t count, bool loopPerStep, Heap* heap) {
  auto& loop = platform::RunLoop::main();
  const auto ids = mediaIds();
  const auto steps = tagsByStep();

  if (state) state->PauseTiming();
  const std::size_t base = heapInUse();
  std::vector<std::shared_ptr<KLLiveSession>> sessions;
  sessions.reserve(count);
  for (std::size_t i = 0; i < count; ++i) sessions.push_back(makeSession());
  const std::size_t bare = heapInUse();
  for (const auto& session : sessions) fillBreak(*session, ids);
  loop.runUntilIdle();
  if (heap) {
    heap->sessions = bare - base;
    heap->built = heapInUse() - base;
    heap->peak = heap->built;
  }
  if (state) state->ResumeTiming();

  auto clock = std::static_pointer_cast<platform::ManualClock>(platform::sharedClock());
  std::size_t handled = 0;
  for (const auto& step : steps) {
    // A tag carries the time the player met it, which advert times count from.
    const auto date = platform::now();
    for (const auto& session : sessions) {
      for (const Tag& tag : step) {
        session->handleTimedMetaData(KRTimedMetadata::initWithMediaId(
            ids[tag.advert], kSegments, tag.segment, tag.type, 0, date));
        if (!loopPerStep) loop.runUntilIdle();
        ++handled;
      }
    }
    if (loopPerStep) loop.runUntilIdle();
    if (heap) heap->peak = std::max(heap->peak, heapInUse() - base);
    clock->advance(kStep);
  }

  if (state) state->PauseTiming();
  if (heap) heap->after = heapInUse() - base;
  sessions.clear();
  loop.runUntilIdle();
  if (state) state->ResumeTiming();
  return handled;
}

void BM_TagsOfAFullBreak(benchmark::State& state) {
  platform::setClock(std::make_shared<platform::ManualClock>());
  auto& loop = platform::RunLoop::main();
  loop.reset();
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool loopPerStep = state.range(1) != 0;

  Heap heap;
  playBreak(nullptr, count, loopPerStep, &heap);
  std::size_t tags = 0;
  for (auto _ : state) tags += playBreak(&state, count, loopPerStep, nullptr);
  state.SetItemsProcessed(static_cast<std::int64_t>(tags));
  state.counters["tag"] = benchmark::Counter(
      static_cast<double>(tags), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  const auto perSession = [&](std::size_t bytes) {
    return benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(count),
                              benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
  };
  state.counters["heap/session built"] = perSession(heap.built);
  state.counters["heap/session peak"] = perSession(heap.peak);
  state.counters["heap/session after"] = perSession(heap.after);
  state.counters["of which session"] = perSession(heap.sessions);
  state.counters["of which adverts"] = perSession(heap.built - heap.sessions);
  loop.reset();
  platform::setClock(nullptr);
}
BENCHMARK(BM_TagsOfAFullBreak)
    ->ArgNames({"sessions", "loopPerStep"})
    ->Args({1, 0})
    ->Args({1'000, 0})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->MinTime(3)  // a pass of 10,000 sessions takes most of a second: several, not one
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
