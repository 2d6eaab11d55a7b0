#include "support/SharedData.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kalvora::testing {

std::optional<std::filesystem::path> sharedDir() {
  std::filesystem::path dir;
  if (const char* env = std::getenv("KALVORA_SHARED_DIR"); env && *env) {
    dir = env;
  } else {
    dir = KALVORA_DEFAULT_SHARED_DIR;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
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
