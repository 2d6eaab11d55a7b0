// Cost of one playhead heartbeat of a non-linear session with 50 breaks: with the playhead in
// content between breaks, and inside an advert whose due reports have all fired.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "kalvora/KRSessionProperties.h"
#include "kalvora/platform/RunLoop.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLTimelineMarker.h"
#include "reporting/KLReportsManager.h"
#include "session/KLNonLinearSession.h"

namespace {

using kalvora::KLAdBreak;
using kalvora::KLAdvert;
using kalvora::KLLinearCreative;
using kalvora::KLNonLinearSession;
using kalvora::KLTimelineMarker;

constexpr int kBreaks = 50;
constexpr double kSpacing = 600;  // a 60 s break every 10 minutes, two 30 s adverts each

// Markers without reports: firing one publishes nothing and sends nothing, so the benchmark
// measures the session and not the notification centre or the network.
std::shared_ptr<KLAdvert> makeAdvert(double start, double end) {
  auto advert = std::make_shared<KLAdvert>();
  advert->setStart(start);
  advert->setEnd(end);
  auto linear = std::make_shared<KLLinearCreative>();
  kalvora::KLTimelineMarkerList markers;
  for (int q = 0; q <= 4; ++q) {
    markers.push_back(std::make_shared<KLTimelineMarker>(start + q * (end - start) / 4));
  }
  linear->setTimeBasedTrackingEvents(markers);
  advert->setLinearCreative(linear);
  return advert;
}

std::shared_ptr<KLNonLinearSession> makeSession() {
  kalvora::platform::RunLoop::main().reset();
  auto session = std::make_shared<KLNonLinearSession>();
  session->setProperties(std::make_shared<kalvora::KRSessionProperties>());
  for (int i = 0; i < kBreaks; ++i) {
    const double start = 300 + i * kSpacing;
    auto adBreak = std::make_shared<KLAdBreak>();
    adBreak->setStart(start);
    adBreak->setEnd(start + 60);
    adBreak->addAdvert(makeAdvert(start, start + 30));
    adBreak->addAdvert(makeAdvert(start + 30, start + 60));
    session->appendAdBreak(adBreak);
  }
  session->setDuration(300 + kBreaks * kSpacing);
  return session;
}

// Between the 25th and 26th breaks: the scan of the timeline is the whole cost.
void BM_HeartbeatInContent(benchmark::State& state) {
  auto session = makeSession();
  const double playhead = 300 + 24 * kSpacing + 300;
  for (auto _ : state) session->handleHeartbeat(playhead);
}
BENCHMARK(BM_HeartbeatInContent);

// Inside the first advert of the 25th break, all its due markers already fired.
void BM_HeartbeatInsideAnAdvert(benchmark::State& state) {
  auto session = makeSession();
  const double breakStart = 300 + 24 * kSpacing;
  session->handleHeartbeat(breakStart + 0.1);
  session->handleHeartbeat(breakStart + 20);
  if (!session->isInAnAdvert()) state.SkipWithError("the advert did not start");
  for (auto _ : state) session->handleHeartbeat(breakStart + 20);
}
BENCHMARK(BM_HeartbeatInsideAnAdvert);

// The manager asks this after every slow tick.
void BM_DistanceQuery(benchmark::State& state) {
  auto session = makeSession();
  const double playhead = 300 + 24 * kSpacing + 300;
  for (auto _ : state) benchmark::DoNotOptimize(session->playheadIsCloseToActiveAdBreak(playhead));
}
BENCHMARK(BM_DistanceQuery);

}  // namespace

BENCHMARK_MAIN();
