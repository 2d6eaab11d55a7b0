/*
 * Keeps a mutex-guarded list of shared interceptors and picks one for a request by walking a
 * snapshot of that list. The lock covers only the list itself, so an interceptor can still be
 * asked, and returned, just after another thread has unregistered it.
 */
#include "platform/URLInterceptor.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kalvora::platform {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<URLInterceptor>> interceptors;  // latest last
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: interceptors may be asked at exit
  return *r;
}

}  // namespace

void URLInterceptorRegistry::registerInterceptor(std::shared_ptr<URLInterceptor> interceptor) {
  if (!interceptor) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Compares pointers, not contents; a repeated registration keeps its old place and does not move
  // ahead of later ones.
  if (std::find(r.interceptors.begin(), r.interceptors.end(), interceptor) ==
      r.interceptors.end()) {
    r.interceptors.push_back(std::move(interceptor));
  }
}

void URLInterceptorRegistry::unregisterInterceptor(
    const std::shared_ptr<URLInterceptor>& interceptor) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::erase(r.interceptors, interceptor);
}

std::shared_ptr<URLInterceptor> URLInterceptorRegistry::interceptorFor(
    const InterceptedRequest& request) {
  std::vector<std::shared_ptr<URLInterceptor>> candidates;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Copied in reverse: with A registered before B, B is asked first. The copied pointers keep
    // both alive while they are asked.
    candidates.assign(r.interceptors.rbegin(), r.interceptors.rend());
  }
  // Asked outside the lock: an interceptor may look at registries of its own.
  for (auto& interceptor : candidates) {
    if (interceptor->canInitWithRequest(request)) return interceptor;
  }
  return nullptr;
}

}  // namespace kalvora::platform
