/*
 * Hands each poll record to one process-wide listener, kept as a shared pointer that setListener
 * swaps and report copies under the same mutex.
 */
#include "loading/KLPollMonitor.h"

#include <memory>
#include <mutex>

namespace kalvora {

namespace {

// Allocated once and never destroyed, so a report during process exit still finds a live mutex.
std::mutex& listenerMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::shared_ptr<KLPollMonitor::Listener>& listenerSlot() {
  static auto* slot = new std::shared_ptr<KLPollMonitor::Listener>;
  return *slot;
}

}  // namespace

void KLPollMonitor::setListener(Listener listener) {
  auto next = listener ? std::make_shared<Listener>(std::move(listener)) : nullptr;
  std::lock_guard<std::mutex> guard(listenerMutex());
  listenerSlot() = std::move(next);
}

void KLPollMonitor::report(const KLPollRecord& record) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard<std::mutex> guard(listenerMutex());
    // The copy keeps the function alive through the call below, even when another thread replaces
    // it meanwhile; the old listener may thus still get a record just after its replacement.
    listener = listenerSlot();
  }
  // Called outside the lock, so a listener may replace itself.
  if (listener) (*listener)(record);
}

}  // namespace kalvora
