/*
 * Keeps one process-wide string table: setTable replaces it whole under an exclusive lock, while
 * lookups share theirs and return the key itself when it has no entry.
 */
#include "kalvora/platform/LocalizedStrings.h"

#include <mutex>
#include <shared_mutex>

namespace kalvora::platform {

namespace {

struct Table {
  std::shared_mutex mutex;
  std::map<std::string, std::string, std::less<>> entries;
};

Table& table() {
  // Never deleted, so a thread still looking up strings during exit finds it alive.
  static auto* instance = new Table();
  return *instance;
}

}  // namespace

void LocalizedStrings::setTable(std::map<std::string, std::string, std::less<>> entries) {
  auto& t = table();
  {
    std::unique_lock lock(t.mutex);
    t.entries.swap(entries);
  }
  // The old table is freed here, outside the lock.
}

std::string LocalizedStrings::lookup(std::string_view key) {
  auto& t = table();
  std::shared_lock lock(t.mutex);
  auto it = t.entries.find(key);
  return it == t.entries.end() ? std::string(key) : it->second;
}

}  // namespace kalvora::platform
