#include "tools/cli/Commands.h"

#include <algorithm>
#include <utility>

namespace kalvora::cli {

namespace {

// A function-local list, so that registrations from other files' static initialisers find it
// constructed whatever the order of initialisation.
std::vector<CommandInfo>& registry() {
  static std::vector<CommandInfo> commands;
  return commands;
}

}  // namespace

CommandRegistration::CommandRegistration(std::string name, std::string description,
                                         std::function<std::unique_ptr<Command>()> make) {
  registry().push_back({std::move(name), std::move(description), std::move(make)});
}

std::vector<CommandInfo> registeredCommands() {
  std::vector<CommandInfo> commands = registry();
  std::sort(commands.begin(), commands.end(),
            [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; });
  return commands;
}

}  // namespace kalvora::cli
