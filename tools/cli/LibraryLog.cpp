/*
 * Switches the platform log's sink between standard error, with a prefix on each line, and one
 * that drops every line.
 */
#include "tools/cli/LibraryLog.h"

#include "kalvora/platform/Log.h"

#include <iostream>
#include <string_view>

namespace kalvora::cli {

void showLibraryLog(bool show) {
  if (show) {
    platform::Log::setSink(
        [](std::string_view line) { std::cerr << "kalvora: library: " << line << std::endl; });
  } else {
    platform::Log::setSink([](std::string_view) {});
  }
}

}  // namespace kalvora::cli
