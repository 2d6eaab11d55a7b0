// kalvora parse: dispatches to the document kind named after it (ParseCommand.h).

#include "tools/cli/ParseCommand.h"

#include <algorithm>
#include <utility>

namespace kalvora::cli {

namespace {

// Function-local, so that registrations from other files' static initialisers find it
// constructed whatever the order of initialisation.
std::vector<CommandInfo>& registry() {
  static std::vector<CommandInfo> commands;
  return commands;
}

class ParseCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.require_subcommand(1);
    for (const CommandInfo& info : registeredParseCommands()) {
      auto entry = std::make_unique<Entry>();
      entry->command = info.make();
      entry->app = app.add_subcommand(info.name, info.description);
      entry->app->add_flag("--json", entry->json, "Print machine-readable JSON");
      entry->command->configure(*entry->app);
      entries_.push_back(std::move(entry));
    }
  }

  int run(Output& output) override {
    for (const auto& entry : entries_) {
      if (!entry->app->parsed()) continue;
      Output chosen(output.json() || entry->json);
      return entry->command->run(chosen);
    }
    output.error("name a document kind, for example: kalvora parse playlist FILE");
    return 2;
  }

 private:
  struct Entry {
    std::unique_ptr<Command> command;
    CLI::App* app = nullptr;
    bool json = false;
  };
  std::vector<std::unique_ptr<Entry>> entries_;
};

const CommandRegistration kParse{"parse", "Parse a playlist or an ad document and show the result",
                                 [] { return std::make_unique<ParseCommand>(); }};

}  // namespace

ParseRegistration::ParseRegistration(std::string name, std::string description,
                                     std::function<std::unique_ptr<Command>()> make) {
  registry().push_back({std::move(name), std::move(description), std::move(make)});
}

std::vector<CommandInfo> registeredParseCommands() {
  std::vector<CommandInfo> commands = registry();
  std::sort(commands.begin(), commands.end(),
            [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; });
  return commands;
}

}  // namespace kalvora::cli
