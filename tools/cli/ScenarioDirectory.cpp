/*
 * Treats an empty environment variable as unset, then derives both candidates from the target of
 * Linux's /proc/self/exe link. File system errors go to an error code, so a failed lookup ends as
 * an absent path and not an exception.
 */
#include "tools/cli/ScenarioDirectory.h"

#include <cstdlib>
#include <system_error>

namespace kalvora::cli {

std::optional<std::filesystem::path> scenarioDirectory() {
  if (const char* configured = std::getenv(kScenarioDirEnvironment);
      configured && *configured != '\0') {
    return std::filesystem::path(configured);
  }
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::filesystem::path bin = executable.parent_path();
  for (const std::filesystem::path& candidate :
       {bin / "scenarios", bin.parent_path() / "share" / "kalvora" / "scenarios"}) {
    if (std::filesystem::is_directory(candidate, error)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kalvora::cli
