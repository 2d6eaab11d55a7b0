/*
 * Reads a whole document into a string, with one chunked reader behind both standard input and
 * paths. A path's status is checked before opening, so a missing file and a directory get messages
 * of their own. Each failure fills `error` and returns nullopt.
 */
#include "tools/cli/InputFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <istream>

namespace kalvora::cli {

namespace {

std::optional<std::string> readStream(std::istream& in, const std::string& name, std::string& error,
                                      std::size_t limit) {
  std::string content;
  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read usually comes up short and sets the fail bit, but its bytes still count and
    // are appended before the loop ends.
    const auto count = static_cast<std::size_t>(in.gcount());
    // Tested before appending, so content never outgrows the limit; exactly limit bytes still
    // pass.
    if (content.size() + count > limit) {
      error = name + " is larger than " + std::to_string(limit / (1024 * 1024)) + " MiB";
      return std::nullopt;
    }
    content.append(buffer, count);
  }
  if (in.bad()) {
    error = "cannot read " + name;
    return std::nullopt;
  }
  return content;
}

}  // namespace

std::optional<std::string> readInputFile(const std::string& path, std::string& error,
                                         std::size_t limit) {
  if (path == "-") return readStream(std::cin, "standard input", error, limit);

  std::error_code status;
  const auto type = std::filesystem::status(path, status).type();
  // Tested before the error code, which may be set for a missing path too.
  if (type == std::filesystem::file_type::not_found) {
    error = "no such file: " + path;
    return std::nullopt;
  }
  if (status) {
    error = "cannot read " + path + ": " + status.message();
    return std::nullopt;
  }
  // Pipes and process substitution (<(...), /dev/fd/N) are read like files: the size limit
  // stops one that never ends.
  if (type == std::filesystem::file_type::directory) {
    error = path + " is a directory, not a regular file or a pipe";
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return readStream(file, path, error, limit);
}

}  // namespace kalvora::cli
