// ScenarioDirectory: where the kalvora tool finds the simulator's scenario folders.
//
// The tool carries no path of the machine it was built on: it looks beside its own executable,
// where the build tree keeps a link to the source folder, and then in the share folder of the
// prefix it was installed to. Any thread; the answer is read again on every call.
#pragma once

#include <filesystem>
#include <optional>

namespace kalvora::cli {

// The environment variable that overrides the lookup.
inline constexpr const char* kScenarioDirEnvironment = "KALVORA_SCENARIO_DIR";

// The first existing folder of: $KALVORA_SCENARIO_DIR (taken as it is, even when it does not
// exist, so that a wrong setting shows instead of a silent fallback), <exe dir>/scenarios,
// <exe dir>/../share/kalvora/scenarios. Absent when none is there.
std::optional<std::filesystem::path> scenarioDirectory();

}  // namespace kalvora::cli
