/*
 * Keeps an optional URL as a parsed value or as raw text that the first get() parses once; set()
 * and setText() replace the whole State.
 */
#include "model/KLLazyURL.h"

#include <utility>

namespace kalvora {

namespace {
const std::optional<platform::URL> kAbsent;
}  // namespace

KLLazyURL& KLLazyURL::operator=(const KLLazyURL& other) {
  // Copying counts as a read: get() parses any pending text in other, so the copy starts out
  // parsed, or absent if the text is no URL.
  if (this != &other) set(other.get());
  return *this;
}

const std::optional<platform::URL>& KLLazyURL::get() const {
  if (!state_) return kAbsent;
  State& state = *state_;
  if (!state.ready.load(std::memory_order_acquire)) {
    std::call_once(state.parsing, [&state] {
      state.url = platform::URL::fromString(state.text);
      std::string().swap(state.text);
      // Stored last: a reader that sees true skips call_once and must find url complete.
      state.ready.store(true, std::memory_order_release);
    });
  }
  return state.url;
}

void KLLazyURL::set(std::optional<platform::URL> value) {
  if (!value) {
    state_.reset();
    return;
  }
  state_ = std::make_unique<State>();
  state_->url = std::move(value);
  state_->ready.store(true, std::memory_order_release);
}

void KLLazyURL::setText(std::string text) {
  // A once_flag cannot be reset, so new text needs a fresh State; references from an earlier get()
  // dangle afterwards.
  state_ = std::make_unique<State>();
  state_->text = std::move(text);
}

}  // namespace kalvora
