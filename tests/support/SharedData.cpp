/*
 * Finds the shared sample folder through the environment or a compiled-in default, and reads files
 * whole. A missing folder gives no path and, under CI, also a recorded test failure.
 */
#include "support/SharedData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace kalvora::testing {

namespace {

bool underCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

}  // namespace

std::optional<std::filesystem::path> sharedDir() {
  std::filesystem::path dir;
  // A variable that is set but empty counts as unset, so the default applies.
  if (const char* env = std::getenv("KALVORA_SHARED_DIR"); env && *env) {
    dir = env;
  } else {
    dir = KALVORA_DEFAULT_SHARED_DIR;
  }
  std::error_code ec;
  // With an error code the check returns false instead of throwing when the path cannot be
  // examined.
  if (!std::filesystem::is_directory(dir, ec)) {
    // Callers skip on absence; the failure recorded first makes that skip count as failed.
    if (underCI()) {
      ADD_FAILURE() << "shared sample folder " << dir
                    << " not found, and CI=true needs it: put the shared folder beside the "
                       "checkout or name it in KALVORA_SHARED_DIR";
    }
    return std::nullopt;
  }
  return std::filesystem::weakly_canonical(dir, ec);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace kalvora::testing
