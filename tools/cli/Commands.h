// Commands: the registry of the kalvora tool's subcommands.
//
// Each command lives in a file of its own and registers itself there with a namespace-scope
// CommandRegistration, so adding a command touches no other file:
//
//   class ProbeCommand final : public Command { ... };
//   const CommandRegistration kProbe{"probe", "Loads a stream and prints its URLs",
//                                    [] { return std::make_unique<ProbeCommand>(); }};
//
// main() hands the registered commands to a Subcommands, which makes one instance of each, gives
// each a CLI11 subcommand with --help and --json, lets it declare its options, and runs the one
// that was chosen; a command with subcommands of its own ("parse") does the same one level down.
// Registration happens during static initialisation, everything else on the main thread.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/Output.h"

namespace kalvora::cli {

class Command {
 public:
  virtual ~Command() = default;
  // Declares the command's options on its subcommand (name, description and --json are set).
  virtual void configure(CLI::App& app) = 0;
  // Runs the command once its options are parsed; gives the process's exit status.
  virtual int run(Output& output) = 0;
};

struct CommandInfo {
  std::string name;
  std::string description;
  std::function<std::unique_ptr<Command>()> make;
};

class CommandRegistration {
 public:
  CommandRegistration(std::string name, std::string description,
                      std::function<std::unique_ptr<Command>()> make);
};

// The registered commands, sorted by name.
std::vector<CommandInfo> registeredCommands();
std::vector<CommandInfo> sortedByName(std::vector<CommandInfo> commands);

// The commands of one level of the command line, each made once on its CLI11 subcommand.
class Subcommands {
 public:
  void add(CLI::App& parent, const std::vector<CommandInfo>& commands);
  // Runs the subcommand that the command line chose, printing JSON when `json` or its own --json
  // asks for it; absent when none was chosen.
  std::optional<int> runChosen(bool json);

 private:
  struct Entry {
    std::unique_ptr<Command> command;
    CLI::App* app = nullptr;
    bool json = false;
  };
  // Each entry keeps its address: CLI11 stores the --json flag into it.
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace kalvora::cli
