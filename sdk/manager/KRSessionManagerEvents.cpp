// Tracking events and click-throughs of the session manager.
#include "kalvora/KRSessionManager.h"

namespace kalvora {

// Nothing is sent here: the answer is false whatever the event, with or without the string
// argument.
bool KRSessionManager::fireTrackingEvent(KRETrackingEvent) { return false; }
bool KRSessionManager::fireTrackingEvent(KRETrackingEvent, const std::optional<std::string>&) {
  return false;
}
bool KRSessionManager::fireIconTrackingEvent(KRETrackingEvent, std::int64_t) { return false; }
// From here down the calls return without touching the session or other state, so their order does
// not matter and no session has to be loaded.
void KRSessionManager::preloadVAST() {}
// Neither argument is read, so an absent list or a null advert is accepted.
void KRSessionManager::creativesDisplayed(const std::optional<std::vector<std::string>>&,
                                          const std::shared_ptr<KLAdvert>&) {}
void KRSessionManager::fullScreenModeDidChange(bool) {}
void KRSessionManager::seekDidStart(double) {}
void KRSessionManager::seekDidEnd(double) {}
void KRSessionManager::linearEventDidOccur(const std::string&) {}
void KRSessionManager::nonlinearEventDidOccur(const std::string&, const std::string&) {}
void KRSessionManager::linearClickThroughDidOccur() {}
void KRSessionManager::nonlinearClickThroughDidOccur(const std::string&) {}
void KRSessionManager::iconClickThroughDidOccur(std::int64_t) {}
void KRSessionManager::iconViewDidOccur(std::int64_t) {}

}  // namespace kalvora
