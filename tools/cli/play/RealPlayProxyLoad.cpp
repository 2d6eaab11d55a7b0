#include "tools/cli/play/RealPlayProxyLoad.h"

#include "kalvora/platform/RunLoop.h"
#include "platform/LoopbackEndpoint.h"
#include "tools/cli/LoadOutcomeObserver.h"

#include <chrono>

namespace kalvora::cli {

bool loadsThroughProxy(const StreamKind& kind, const KRSessionProperties& properties) {
  // The session manager gives an adapter for exactly these kinds when asked for the proxy.
  return properties.useProxy() && (kind.name == "live" || kind.name == "live-pause");
}

RealPlayProxyLoad loadThroughPlayer(const StreamKind& kind, const platform::URL& url,
                                    const KRSessionProperties& properties,
                                    const std::shared_ptr<orvcore::OrvPlayer>& player,
                                    const std::function<bool()>& stopWaiting) {
  RealPlayProxyLoad load;
  LoadOutcome& outcome = load.outcome;
  outcome.limit = loadWaitLimit(properties);
  const auto started = std::chrono::steady_clock::now();
  auto observer = std::make_shared<LoadOutcomeObserver>();
  outcome.adapter = kind.create(url, properties, observer);
  const auto playerURL = outcome.adapter ? outcome.adapter->playerURL() : std::nullopt;
  if (outcome.adapter) {
    ProxyLoad& proxy = outcome.proxy.emplace();
    if (playerURL) {
      proxy.playerURL = playerURL->absoluteString();
      // What the real player opens: it maps the player URL through the endpoint itself.
      proxy.opened = platform::LoopbackEndpoint::mapPlayerURL(proxy.playerURL);
    }
  }
  if (playerURL && player) {
    load.adapter = OrvKalvoraVideoPlayer::create(*playerURL);
    load.adapter->attachPlayer(player);
  }
  // Without an adapter the load fails by itself and is heard; an adapter without a player URL
  // never reports, and the wait ends at its limit.
  platform::RunLoop::main().runUntil(
      [&] { return observer->heard() || (stopWaiting && stopWaiting()); }, outcome.limit);
  outcome.finished = observer->heard();
  outcome.waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  observer->moveInto(outcome);
  return load;
}

}  // namespace kalvora::cli
