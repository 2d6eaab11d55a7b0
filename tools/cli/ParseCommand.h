// ParseCommand: "kalvora parse", the group of commands that check one document each, such as
// "kalvora parse playlist FILE" and "kalvora parse vast FILE".
//
// Each document kind lives in a file of its own and registers itself with a namespace-scope
// ParseRegistration, the way top-level commands use CommandRegistration (Commands.h):
//
//   const ParseRegistration kPlaylist{"playlist", "Parses an HLS master playlist",
//                                     [] { return std::make_unique<ParsePlaylistCommand>(); }};
//
// Every subcommand has a --json flag of its own besides that of "parse", so that the flag may
// follow the file name and shows in the subcommand's --help. Registration happens during static
// initialisation, everything else on the main thread.
#pragma once

#include "tools/cli/Commands.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvora::cli {

class ParseRegistration {
 public:
  ParseRegistration(std::string name, std::string description,
                    std::function<std::unique_ptr<Command>()> make);
};

// The registered document kinds, sorted by name.
std::vector<CommandInfo> registeredParseCommands();

}  // namespace kalvora::cli
