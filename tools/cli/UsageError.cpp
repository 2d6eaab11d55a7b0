#include "tools/cli/UsageError.h"

#include <vector>

namespace kalvora::cli {

namespace {

// The command the parse reached: the deepest subcommand that took arguments.
const CLI::App* chosenCommand(const CLI::App& app) {
  const CLI::App* command = &app;
  for (;;) {
    const std::vector<const CLI::App*> chosen = command->get_subcommands({});
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : chosen) {
      if (!sub->get_name().empty() && sub->parsed()) next = sub;
    }
    if (!next) return command;
    command = next;
  }
}

std::string commandPath(const CLI::App* command) {
  std::string path;
  for (const CLI::App* each = command; each; each = each->get_parent()) {
    path = each->get_name() + (path.empty() ? "" : " " + path);
  }
  return path;
}

// The required option that was left out, for a RequiredError: CLI11 names it without its value
// text, which is what tells a user what to give.
std::string missingOptionUsage(const CLI::App& command) {
  for (const CLI::Option* option : command.get_options()) {
    if (!option->get_required() || option->count() > 0) continue;
    if (option->get_option_text().empty()) return {};
    return option->get_name() + " " + option->get_option_text();
  }
  return {};
}

}  // namespace

std::string usageErrorMessage(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App* command = chosenCommand(app);
  std::string message = error.what();
  if (dynamic_cast<const CLI::RequiredError*>(&error)) {
    const std::string usage = missingOptionUsage(*command);
    if (!usage.empty()) message += " (" + usage + ")";
  }
  return message + "; see " + commandPath(command) + " --help";
}

}  // namespace kalvora::cli
