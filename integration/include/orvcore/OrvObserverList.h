// OrvObserverList: a player's collection of event observers.
//
// Observers are held weakly: one that goes away simply drops out. forEach calls the observers
// alive at the call, in the order they were added, outside the list's lock, so an observer may
// add or remove observers (itself included) while it is being called; one added during the round
// is called from the next round on, one removed during it is not called again. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "orvcore/OrvPlayerEventObserver.h"

namespace orvcore {

class OrvObserverList {
 public:
  // Returns the identifier that remove takes; identifiers are never reused.
  std::int64_t add(std::weak_ptr<OrvPlayerEventObserver> observer);
  // Unknown identifiers are ignored.
  void remove(std::int64_t identifier);
  void forEach(const std::function<void(OrvPlayerEventObserver&)>& call) const;
  // Observers still alive.
  std::size_t size() const;

 private:
  bool isRegistered(std::int64_t identifier) const;

  struct Entry {
    std::int64_t identifier;
    std::weak_ptr<OrvPlayerEventObserver> observer;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::int64_t nextIdentifier_ = 1;
};

}  // namespace orvcore
