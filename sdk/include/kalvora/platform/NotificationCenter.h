// NotificationCenter: the process-wide, synchronous publish and subscribe hub.
//
// Observers register for a name and either one sender or any sender (sender nullptr). post()
// delivers synchronously on the posting thread to every matching observer, in registration
// order. Any thread may add, remove and post; an observer added or removed while a post is being
// delivered takes effect from the next post (removal also skips observers not yet called).
// Handlers run without the centre's lock, so they may add, remove and post themselves. Removal
// does not wait for a handler that another thread is running at that moment; observers that
// may be removed from one thread while another posts should capture weak references.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::platform {

using UserInfo = std::map<std::string, std::any, std::less<>>;

struct Notification {
  std::string name;
  const void* sender = nullptr;  // identity only
  UserInfo userInfo;

  // The value under a key, when present and of type T.
  template <typename T>
  const T* get(std::string_view key) const {
    auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
  }
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();
  NotificationCenter() = default;

  // observer: the identity used to remove the registration later (often `this`).
  // sender: nullptr to hear every sender.
  void addObserver(const void* observer, std::string name, const void* sender, Handler handler);
  // Removes the observer's registrations for the name and sender (sender nullptr removes only
  // registrations made for any sender).
  void removeObserver(const void* observer, std::string_view name, const void* sender);
  // Removes every registration of the observer.
  void removeObserver(const void* observer);

  void post(std::string_view name, const void* sender, UserInfo userInfo = {});

  std::size_t observerCount(std::string_view name) const;

 private:
  struct Registration {
    std::uint64_t id;
    const void* observer;
    std::string name;
    const void* sender;
    std::shared_ptr<Handler> handler;
    // Set on removal; a post already under way reads it before each call.
    std::shared_ptr<std::atomic<bool>> removed;
  };
  mutable std::mutex mutex_;
  std::vector<Registration> registrations_;
  std::uint64_t nextId_ = 1;
};

}  // namespace kalvora::platform
