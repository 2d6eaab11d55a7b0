// kalvora parse: dispatches to the document kind named after it (ParseCommand.h).

#include "tools/cli/ParseCommand.h"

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
    app.require_subcommand(0, 1);  // naming none is reported by run()
    kinds_.add(app, registeredParseCommands());
  }

  int run(Output& output) override {
    if (const auto status = kinds_.runChosen(output.json())) return *status;
    output.error("name a document kind, for example: kalvora parse playlist FILE");
    return 2;
  }

 private:
  Subcommands kinds_;
};

const CommandRegistration kParse{"parse", "Parse a playlist or an ad document and show the result",
                                 [] { return std::make_unique<ParseCommand>(); }};

}  // namespace

ParseRegistration::ParseRegistration(std::string name, std::string description,
                                     std::function<std::unique_ptr<Command>()> make) {
  registry().push_back({std::move(name), std::move(description), std::move(make)});
}

std::vector<CommandInfo> registeredParseCommands() { return sortedByName(registry()); }

}  // namespace kalvora::cli
