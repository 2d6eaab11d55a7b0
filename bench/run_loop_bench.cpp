// Cost of the main run loop's hot paths: posting work and firing timers under a manual clock.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "kalvora/platform/Clock.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"

namespace {

using kalvora::platform::ManualClock;
using kalvora::platform::NotificationCenter;
using kalvora::platform::RunLoop;
using kalvora::platform::Timer;

// Each iteration posts a whole batch and then drains it on the same thread. Items are counted as
// iterations times batch, so the rates for 1, 100 and 10,000 closures compare per closure.
void BM_PostAndDrain(benchmark::State& state) {
  auto& loop = RunLoop::main();
  // The main loop is shared by the benchmarks in this process, so each starts by resetting it.
  loop.reset();
  const auto batch = state.range(0);
  std::int64_t ran = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < batch; ++i) loop.post([&ran] { ++ran; });
    loop.runUntilIdle();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_PostAndDrain)->Arg(1)->Arg(100)->Arg(10'000);

void BM_PostFromFourThreads(benchmark::State& state) {
  auto& loop = RunLoop::main();
  loop.reset();
  constexpr int kPerThread = 10'000;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kPerThread; ++i) loop.post([] {});
      });
    // Joining before the drain means all 40,000 closures are queued first; thread start-up and
    // joining are part of the measured time.
    for (auto& thread : threads) thread.join();
    loop.runUntilIdle();
  }
  state.SetItemsProcessed(state.iterations() * 4 * kPerThread);
}
// Wall time is used because the posting happens on threads other than the benchmark's own.
BENCHMARK(BM_PostFromFourThreads)->UseRealTime();

// One simulated second of a loop holding `range` repeating timers of 10 ms each.
void BM_AdvanceWithTimers(benchmark::State& state) {
  kalvora::platform::setClock(std::make_shared<ManualClock>());
  auto& loop = RunLoop::main();
  loop.reset();
  std::int64_t fired = 0;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    loop.scheduleTimer(0.010, true, [&fired](Timer&) { ++fired; });
  // With 8 timers, one iteration is about 8 * 1.0 / 0.010 = 800 firings.
  for (auto _ : state) loop.advanceSeconds(1.0);
  state.SetItemsProcessed(fired);
  // The repeating timers' callbacks refer to the local counter, so they must be dropped before it
  // goes out of scope.
  loop.reset();
  kalvora::platform::setClock(nullptr);
}
BENCHMARK(BM_AdvanceWithTimers)->Arg(1)->Arg(8)->Arg(64);

void BM_PostNotification(benchmark::State& state) {
  NotificationCenter center;
  // Only the elements' addresses matter, as distinct observer identities; the vector must not grow
  // once they are registered.
  std::vector<int> observers(static_cast<std::size_t>(state.range(0)));
  std::int64_t heard = 0;
  for (auto& observer : observers)
    center.addObserver(&observer, "KlBenchNotification", nullptr,
                       [&heard](const kalvora::platform::Notification&) { ++heard; });
  for (auto _ : state) center.post("KlBenchNotification", nullptr);
  benchmark::DoNotOptimize(heard);
}
BENCHMARK(BM_PostNotification)->Arg(1)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
