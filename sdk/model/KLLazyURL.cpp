#include "model/KLLazyURL.h"

#include <utility>

namespace kalvora {

namespace {
const std::optional<platform::URL> kAbsent;
}  // namespace

KLLazyURL& KLLazyURL::operator=(const KLLazyURL& other) {
  if (this != &other) set(other.get());
  return *this;
}

const std::optional<platform::URL>& KLLazyURL::get() const {
  if (!state_) return kAbsent;
  State& state = *state_;
  std::call_once(state.parsed, [&state] {
    state.url = platform::URL::fromString(state.text);
    std::string().swap(state.text);
  });
  return state.url;
}

void KLLazyURL::set(std::optional<platform::URL> value) {
  if (!value) {
    state_.reset();
    return;
  }
  state_ = std::make_unique<State>();
  State& state = *state_;
  std::call_once(state.parsed, [&state, &value] { state.url = std::move(value); });
}

void KLLazyURL::setText(std::string text) {
  state_ = std::make_unique<State>();
  state_->text = std::move(text);
}

}  // namespace kalvora
