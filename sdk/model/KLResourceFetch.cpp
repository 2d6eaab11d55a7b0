#include "model/KLResourceFetch.h"

#include <utility>

#include "platform/HTTPSession.h"

namespace kalvora {

namespace {

std::atomic<double> gResourceTimeout{KLResourceFetch::kResourceTimeout};

}  // namespace

double KLResourceFetch::resourceTimeout() { return gResourceTimeout.load(); }

void KLResourceFetch::setResourceTimeout(double seconds) { gResourceTimeout.store(seconds); }

KLResourceFetch::KLResourceFetch() : state_(std::make_shared<State>()) {}

void KLResourceFetch::start(const std::optional<platform::URL>& url) {
  if (started_.exchange(true)) return;
  if (!url) return;

  auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
  configuration.timeoutIntervalForResource = resourceTimeout();
  auto session = platform::HTTPSession::create(std::move(configuration));
  // Weak: a creative that is gone by the time the bytes arrive has nobody to hand them to.
  std::weak_ptr<State> weakState = state_;
  session->dataTask(*url, [weakState](std::optional<std::string> body,
                                      platform::HTTPResponsePtr response,
                                      platform::ErrorPtr error) {
    // An error page is not the creative's resource, so only a 2xx answer counts as data.
    if (error || !body || !response || response->statusCode < 200 || response->statusCode > 299) {
      return;
    }
    auto state = weakState.lock();
    if (!state) return;
    auto bytes = std::make_shared<const std::string>(std::move(*body));
    std::lock_guard<std::mutex> guard(state->mutex);
    state->bytes = std::move(bytes);
  });
}

std::shared_ptr<const std::string> KLResourceFetch::bytes() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->bytes;
}

void KLResourceFetch::setBytes(std::optional<std::string> bytes) {
  auto value = bytes ? std::make_shared<const std::string>(std::move(*bytes)) : nullptr;
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->bytes = std::move(value);
}

}  // namespace kalvora
