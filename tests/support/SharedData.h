// SharedData: where the shared sample documents are, for tests that read them.
//
// The folder is taken from the environment variable KALVORA_SHARED_DIR, else from the build's
// default (the "shared" folder beside the checkout). Tests that need it call
// KALVORA_REQUIRE_SHARED_DIR(), which skips the test when the folder is absent. Under CI (the
// environment variable CI is "true") an absent folder fails every test that asks for it instead,
// so a run without the samples cannot pass with those tests quietly left out. Test threads only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kalvora::testing {

// The folder, or absent (and, under CI, a failure of the running test) when it does not exist.
std::optional<std::filesystem::path> sharedDir();
// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace kalvora::testing

#define KALVORA_REQUIRE_SHARED_DIR(var)                                 \
  auto var##_opt = ::kalvora::testing::sharedDir();                     \
  if (!var##_opt) GTEST_SKIP() << "shared sample folder not available"; \
  const std::filesystem::path var = *var##_opt
