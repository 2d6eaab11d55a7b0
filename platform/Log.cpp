#include "kalvora/platform/Log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace kalvora::platform {

namespace {

struct LogState {
  // Recursive so that a sink which itself logs cannot deadlock; other threads still wait.
  std::recursive_mutex mutex;
  std::shared_ptr<const Log::Sink> sink;
};

LogState& state() {
  static auto* instance = new LogState();
  return *instance;
}

void writeToStderr(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void Log::setSink(Sink sink) {
  auto replacement = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.sink.swap(replacement);
}

void Log::write(std::string_view line) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // A copy of the pointer keeps the sink alive if it replaces itself while running.
  auto sink = s.sink;
  if (sink)
    (*sink)(line);
  else
    writeToStderr(line);
}

}  // namespace kalvora::platform
