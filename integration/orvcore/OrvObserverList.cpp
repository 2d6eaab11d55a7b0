#include "orvcore/OrvObserverList.h"

#include <algorithm>

namespace orvcore {

std::int64_t OrvObserverList::add(std::weak_ptr<OrvPlayerEventObserver> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Observers that went away without removing themselves would otherwise pile up for the
  // player's whole life.
  std::erase_if(entries_, [](const Entry& e) { return e.observer.expired(); });
  const std::int64_t identifier = nextIdentifier_++;
  entries_.push_back({identifier, std::move(observer)});
  return identifier;
}

void OrvObserverList::remove(std::int64_t identifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.identifier == identifier; });
}

bool OrvObserverList::isRegistered(std::int64_t identifier) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.identifier == identifier; });
}

void OrvObserverList::forEach(const std::function<void(OrvPlayerEventObserver&)>& call) const {
  // The snapshot keeps each observer alive while it is called, even if its owner lets go.
  std::vector<std::pair<std::int64_t, std::shared_ptr<OrvPlayerEventObserver>>> alive;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    alive.reserve(entries_.size());
    for (const Entry& e : entries_) {
      if (auto observer = e.observer.lock()) alive.emplace_back(e.identifier, std::move(observer));
    }
  }
  for (const auto& [identifier, observer] : alive) {
    // One removed by an earlier observer of this round has asked not to be called any more.
    if (isRegistered(identifier)) call(*observer);
  }
}

std::size_t OrvObserverList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      entries_.begin(), entries_.end(), [](const Entry& e) { return !e.observer.expired(); }));
}

}  // namespace orvcore
