// The session manager's init-proxy path: the adapter that captures the master playlist through
// the player's own request.
#include "kalvora/KRSessionManagerObserver.h"
#include "kalvora/platform/RunLoop.h"
#include "loading/KLServiceTransfer.h"
#include "manager/KLSessionAdapter.h"
#include "manager/KLSessionManager.h"

namespace kalvora {

std::shared_ptr<KRSessionAdapter> KLSessionManager::createAdapter(
    const URLArgument& url, const KRSessionProperties& properties, ObserverPtr delegate,
    std::int64_t playbackMode) {
  // Without a playlist URL there is nothing to proxy: the host hears it as it hears a load of
  // an absent URL fail, through the observer.
  if (!url) {
    auto error = KLServiceTransfer::missingURLError();
    platform::RunLoop::main().post([delegate = std::move(delegate), error] {
      if (delegate) delegate->operationDidFailWithError(error);
    });
    return nullptr;
  }
  return KLSessionAdapter::initWithMasterPlaylistURL(*url, properties, playbackMode,
                                                     std::move(delegate));
}

}  // namespace kalvora
