// The kalvora command-line tool: one subcommand per registered Command (Commands.h).

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "tools/cli/Commands.h"

namespace {

struct Subcommand {
  std::unique_ptr<kalvora::cli::Command> command;
  CLI::App* app = nullptr;
  bool json = false;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Tools for the kalvora ad-insertion library", "kalvora"};
  app.set_version_flag("--version", std::string("kalvora ") + KALVORA_VERSION);
  app.require_subcommand(1);

  std::vector<std::unique_ptr<Subcommand>> subcommands;
  for (const kalvora::cli::CommandInfo& info : kalvora::cli::registeredCommands()) {
    auto entry = std::make_unique<Subcommand>();
    entry->command = info.make();
    entry->app = app.add_subcommand(info.name, info.description);
    entry->app->add_flag("--json", entry->json, "Print machine-readable JSON");
    entry->command->configure(*entry->app);
    subcommands.push_back(std::move(entry));
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version end here with status 0; usage errors get status 2, the status the
    // commands give for bad arguments of their own.
    return app.exit(error) == 0 ? 0 : 2;
  }
  for (const auto& entry : subcommands) {
    if (!entry->app->parsed()) continue;
    kalvora::cli::Output output(entry->json);
    return entry->command->run(output);
  }
  return 1;
}
