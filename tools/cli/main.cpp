// The kalvora command-line tool: one subcommand per registered Command (Commands.h).

#include <CLI/CLI.hpp>
#include <clocale>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/cli/Commands.h"
#include "tools/cli/ErrorText.h"
#include "tools/cli/HelpFormatter.h"
#include "tools/cli/UsageError.h"

int main(int argc, char** argv) {
  // Text is UTF-8 throughout; the URL library turns host names in other scripts into their
  // ASCII form only when the character type says so. Numbers keep the C locale's reading.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
  CLI::App app{"Tools for the kalvora ad-insertion library", "kalvora"};
  app.set_version_flag("--version", std::string("kalvora ") + KALVORA_VERSION);
  // At most one command; naming none is reported below. Requiring one would make CLI11 answer a
  // mistyped command with "A subcommand is required" instead of naming the word it did not know.
  app.require_subcommand(0, 1);
  app.formatter(kalvora::cli::HelpFormatter::shared());

  // The library words its errors from the host's string table; the tool is such a host.
  kalvora::cli::installErrorTexts();
  kalvora::cli::Subcommands subcommands;
  subcommands.add(app, kalvora::cli::registeredCommands());

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version end here with status 0; usage errors get status 2, the status the
    // commands give for bad arguments of their own, and the same one-line report.
    if (error.get_exit_code() == 0) return app.exit(error);
    // The parse stopped before the flags were stored, so look for --json among the arguments:
    // a script that asked for JSON gets its error as JSON like any other error.
    bool json = false;
    for (int i = 1; i < argc && !json; ++i) {
      if (std::string_view(argv[i]) == "--") break;
      json = std::string_view(argv[i]) == "--json";
    }
    kalvora::cli::Output(json).error(kalvora::cli::usageErrorMessage(app, error));
    return 2;
  }
  if (const auto status = subcommands.runChosen(false)) return *status;
  std::string names;
  for (const kalvora::cli::CommandInfo& info : kalvora::cli::registeredCommands()) {
    names += (names.empty() ? "" : ", ") + info.name;
  }
  kalvora::cli::Output(false).error("name a command (" + names + "); see kalvora --help");
  return 2;
}
