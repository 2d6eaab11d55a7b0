// The init proxy's costs: what every HTTP request of the library pays to ask the URL interceptors
// (with the proxy's interceptor registered and proxies alive), and one whole capture of a master
// playlist through the loopback endpoint, from the player's GET to the tags on the main thread.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kalvora/platform/LoopbackEndpoint.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KlInitProxy.h"
#include "loading/KlInitProxyDelegate.h"
#include "loading/KlInitProxyURLProtocol.h"
#include "platform/HTTPSession.h"
#include "platform/LoopbackServer.h"
#include "platform/URLInterceptor.h"

namespace {

using namespace kalvora;

class CountingDelegate final : public KlInitProxyDelegate {
 public:
  void klInitProxy(std::shared_ptr<KlInitProxy>, const KLPlaylistParser::Tags&) override {
    ++reports;
  }
  void klInitProxy(std::shared_ptr<KlInitProxy>, platform::ErrorPtr) override { ++reports; }
  int reports = 0;
};

std::vector<std::shared_ptr<KlInitProxy>> liveProxies(int count,
                                                      const std::shared_ptr<CountingDelegate>& to) {
  std::vector<std::shared_ptr<KlInitProxy>> proxies;
  for (int i = 0; i < count; ++i) {
    proxies.push_back(KlInitProxy::initWithPlaylistURL(
        *platform::URL::fromString("https://cdn.example/live/" + std::to_string(i) +
                                   "/master.m3u8"),
        to));
  }
  return proxies;
}

// The question every request of the library asks before it goes to the network.
void BM_InterceptorQuestionForAnOrdinaryRequest(benchmark::State& state) {
  KlInitProxy::loadProxy();
  KlInitProxyURLProtocol::loadProtocol();
  auto delegate = std::make_shared<CountingDelegate>();
  const auto proxies = liveProxies(static_cast<int>(state.range(0)), delegate);
  const platform::InterceptedRequest request{
      *platform::URL::fromString("https://ads.example/analytics/s;jsessionid=1?x=y"), {}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::URLInterceptorRegistry::interceptorFor(request));
  }
}
BENCHMARK(BM_InterceptorQuestionForAnOrdinaryRequest)->Arg(0)->Arg(1000);

// A player URL's question, which decodes the query and looks the proxy up.
void BM_InterceptorQuestionForAPlayerURL(benchmark::State& state) {
  KlInitProxy::loadProxy();
  KlInitProxyURLProtocol::loadProtocol();
  auto delegate = std::make_shared<CountingDelegate>();
  const auto proxies = liveProxies(1000, delegate);
  const platform::InterceptedRequest request{*proxies[500]->playerURL(), {}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::URLInterceptorRegistry::interceptorFor(request));
  }
}
BENCHMARK(BM_InterceptorQuestionForAPlayerURL);

// One capture: the player's GET at the endpoint, the upstream fetch, the rewrite, the answer and
// the report on the main thread. The upstream is a loopback server of its own.
void BM_CaptureThroughTheLoopbackEndpoint(benchmark::State& state) {
  KlInitProxy::loadProxy();
  KlInitProxyURLProtocol::loadProtocol();
  std::string master = "#EXTM3U\n#EXT-X-KALVORA-ANALYTICS-URL:\"http://ads/a\"\n";
  for (int i = 0; i < 8; ++i) {
    master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(800000 + i) + "\nv/" +
              std::to_string(i) + ".m3u8\n";
  }
  auto upstream = platform::LoopbackServer::start([&](const platform::LoopbackRequest&) {
    platform::LoopbackReply reply;
    reply.headers.emplace("Content-Type", "application/vnd.apple.mpegurl");
    reply.body = master;
    return reply;
  });
  const auto playlist = *platform::URL::fromString(
      "http://127.0.0.1:" + std::to_string(upstream->port()) + "/live/master.m3u8");
  auto player = platform::HTTPSession::create(platform::HTTPSessionConfiguration{});
  for (auto _ : state) {
    auto delegate = std::make_shared<CountingDelegate>();
    auto proxy = KlInitProxy::initWithPlaylistURL(playlist, delegate);
    const auto mapped =
        platform::LoopbackEndpoint::mapPlayerURL(proxy->playerURL()->absoluteString());
    bool answered = false;
    player->dataTask(
        *platform::URL::fromString(*mapped),
        [&](std::optional<std::string>, platform::HTTPResponsePtr, platform::ErrorPtr) {
          platform::RunLoop::main().post([&] { answered = true; });
        });
    platform::RunLoop::main().runUntil([&] { return answered && delegate->reports == 1; },
                                       std::chrono::seconds(10));
    if (delegate->reports != 1) state.SkipWithError("no capture");
  }
}
BENCHMARK(BM_CaptureThroughTheLoopbackEndpoint)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
