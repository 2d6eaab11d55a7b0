// InputFile: reads a document named on the command line, for the commands that check documents.
//
// "-" reads standard input; pipes and process substitution (<(...)) are read like files.
// Documents are read whole, up to a size limit, so that a wrong path (a device, a huge log) or a
// pipe that never ends gives a clear error instead of filling memory. Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kalvora::cli {

// Playlists and ad documents are kilobytes; the largest real ones stay far below this.
inline constexpr std::size_t kMaxInputFileBytes = 32u * 1024 * 1024;

// The whole content, or absent with `error` saying why (not found, a directory, not readable,
// too large).
std::optional<std::string> readInputFile(const std::string& path, std::string& error,
                                         std::size_t limit = kMaxInputFileBytes);

}  // namespace kalvora::cli
