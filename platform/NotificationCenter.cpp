/*
 * Delivers named notifications to registered handlers, synchronously on the posting thread.
 * Registrations sit in one list guarded by a mutex, in the order they were added. A post copies
 * the matching entries under the lock and calls them after releasing it, so a handler may itself
 * add, remove or post. A flag shared between a registration and those copies lets a removal reach
 * a post already under way.
 */
#include "kalvora/platform/NotificationCenter.h"

#include <algorithm>

namespace kalvora::platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may post or remove themselves during process exit.
  static auto* center = new NotificationCenter();
  return *center;
}

void NotificationCenter::addObserver(const void* observer, std::string name, const void* sender,
                                     Handler handler) {
  // Calling an empty std::function throws, so none may enter the list.
  if (!handler) return;
  auto shared = std::make_shared<Handler>(std::move(handler));
  std::lock_guard lock(mutex_);
  registrations_.push_back(Registration{nextId_++, observer, std::move(name), sender,
                                        std::move(shared),
                                        std::make_shared<std::atomic<bool>>(false)});
}

namespace {

// Moves the matching registrations out so that their handlers (and whatever they capture) are
// destroyed after the lock is released.
template <typename Registrations, typename Match>
Registrations extract(Registrations& registrations, Match match) {
  Registrations removed;
  // The stable form keeps the surviving registrations in order, which is also the delivery order.
  auto keep = std::stable_partition(registrations.begin(), registrations.end(),
                                    [&](const auto& r) { return !match(r); });
  for (auto it = keep; it != registrations.end(); ++it) {
    // A post that has already copied this registration checks the flag just before calling the
    // handler.
    it->removed->store(true);
    removed.push_back(std::move(*it));
  }
  registrations.erase(keep, registrations.end());
  return removed;
}

}  // namespace

// The sender must match exactly: nullptr removes only registrations made for any sender, not those
// tied to one.
void NotificationCenter::removeObserver(const void* observer, std::string_view name,
                                        const void* sender) {
  // Declared before the lock so that it is destroyed after the unlock; a captured object's
  // destructor may then call back into the center.
  std::vector<Registration> removed;
  std::lock_guard lock(mutex_);
  removed = extract(registrations_, [&](const Registration& r) {
    return r.observer == observer && r.name == name && r.sender == sender;
  });
}

void NotificationCenter::removeObserver(const void* observer) {
  std::vector<Registration> removed;
  std::lock_guard lock(mutex_);
  removed = extract(registrations_, [&](const Registration& r) { return r.observer == observer; });
}

void NotificationCenter::post(std::string_view name, const void* sender, UserInfo userInfo) {
  struct Delivery {
    std::shared_ptr<Handler> handler;
    std::shared_ptr<std::atomic<bool>> removed;
  };
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r.name == name && (r.sender == nullptr || r.sender == sender))
        deliveries.push_back({r.handler, r.removed});
    }
  }
  if (deliveries.empty()) return;
  const Notification notification{std::string(name), sender, std::move(userInfo)};
  for (const auto& delivery : deliveries) {
    // Read per delivery, not once up front, because an earlier handler in this loop may have
    // removed a later one.
    if (!delivery.removed->load()) (*delivery.handler)(notification);
  }
}

std::size_t NotificationCenter::observerCount(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(registrations_.begin(), registrations_.end(),
                    [&](const Registration& r) { return r.name == name; }));
}

}  // namespace kalvora::platform
