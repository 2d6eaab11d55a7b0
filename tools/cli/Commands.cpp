/*
 * Collects commands in one process-wide list as their registrations are constructed, hands out
 * sorted copies of it, and turns such a list into CLI11 subcommands. Subcommands::add() has to
 * come before the command line is parsed and runChosen() after it, because the parse fills in the
 * entries that runChosen() reads.
 */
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

// Sorting gives a stable order, since registrations from different files arrive in no fixed
// sequence; the registry is passed by value and keeps its own.
std::vector<CommandInfo> registeredCommands() { return sortedByName(registry()); }

std::vector<CommandInfo> sortedByName(std::vector<CommandInfo> commands) {
  std::sort(commands.begin(), commands.end(),
            [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; });
  return commands;
}

void Subcommands::add(CLI::App& parent, const std::vector<CommandInfo>& commands) {
  for (const CommandInfo& info : commands) {
    auto entry = std::make_unique<Entry>();
    entry->command = info.make();
    entry->app = parent.add_subcommand(info.name, info.description);
    entry->app->add_flag("--json", entry->json, "Print machine-readable JSON");
    entry->command->configure(*entry->app);
    entries_.push_back(std::move(entry));
  }
}

std::optional<int> Subcommands::runChosen(bool json) {
  for (const auto& entry : entries_) {
    if (!entry->app->parsed()) continue;
    // Either place of the flag is enough: the caller's `json` or the one after the subcommand's
    // name.
    Output output(json || entry->json);
    return entry->command->run(output);
  }
  return std::nullopt;
}

}  // namespace kalvora::cli
