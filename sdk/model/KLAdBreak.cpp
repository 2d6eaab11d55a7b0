/*
 * Works out a break's activity from its adverts, passes changes on to them and finds the advert at
 * a playhead. As no flag is kept, activating a break without adverts leaves it inactive.
 */
#include "model/KLAdBreak.h"

#include <algorithm>
#include <utility>

namespace kalvora {

bool KLAdBreak::isActive() const {
  return std::any_of(advertArray_.begin(), advertArray_.end(),
                     [](const auto& advert) { return advert && advert->isActive(); });
}

void KLAdBreak::setIsActive(bool value) {
  if (value) {
    activateMedia();
  } else {
    deactivateMedia();
  }
}

// By index, reading the count each time, so an advert appended meanwhile is covered too.
void KLAdBreak::activateMedia() {
  for (std::size_t i = 0; i < advertArray_.size(); ++i) {
    if (advertArray_[i]) advertArray_[i]->setIsActive(true);
  }
}

void KLAdBreak::deactivateMedia() {
  for (std::size_t i = 0; i < advertArray_.size(); ++i) {
    if (advertArray_[i]) advertArray_[i]->setIsActive(false);
  }
}

std::shared_ptr<KLAdvert> KLAdBreak::currentAdvert(double playhead) const {
  for (const auto& advert : advertArray_) {
    // Half-open, so where one advert ends and the next starts, the next is current.
    if (advert && advert->start() <= playhead && playhead < advert->end()) return advert;
  }
  return nullptr;
}

void KLAdBreak::addAdvert(std::shared_ptr<KLAdvert> advert) {
  advertArray_.push_back(std::move(advert));
}

std::vector<std::shared_ptr<KRAdvert>> KLAdBreak::adverts() const {
  // The list is copied but the adverts are shared, so changes to an advert show through.
  return {advertArray_.begin(), advertArray_.end()};
}

}  // namespace kalvora
