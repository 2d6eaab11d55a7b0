// Player observation, the three timers and the poll results of the session manager.
#include "kalvora/KRSessionManager.h"

namespace kalvora {

bool KRSessionManager::setVideoPlayer(std::shared_ptr<KRVideoPlayer> player,
                                      platform::ErrorPtr* error) {
  (void)error;
  videoPlayer_ = std::move(player);
  return true;
}

void KRSessionManager::startObservingPlayer() {}
void KRSessionManager::schedulePollingForPlayheadPosition(double) {}
void KRSessionManager::schedulePollingForAdServerData(std::int64_t) {}
void KRSessionManager::schedulePollingLivePause(std::int64_t) {}
void KRSessionManager::doPollForAdServerResponse() {}
void KRSessionManager::doPollLivePause() {}

}  // namespace kalvora
